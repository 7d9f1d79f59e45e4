// The console's resources by the ids the windows know them by: strings,
// icons and bitmaps. The pictures are our own PNGs compiled in from
// console.qrc; a missing id gives an empty text or a null picture.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace console {

// String resources 101, 105, 106-109 and 173.
QString LoadString(unsigned id);
// Icons 128 (application), 173 (servers stopped), 174 (servers running).
QIcon LoadIcon(unsigned id);
// Bitmaps 141 (logo) and 176 (splash picture).
QPixmap LoadBitmap(unsigned id);

// Tests replace the splash picture's resource name to see what a missing
// picture does; empty restores it.
void SetBitmapPathForTests(unsigned id, const QString& path);

}  // namespace console
