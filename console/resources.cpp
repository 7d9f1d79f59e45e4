/*
 * Maps numeric ids to texts, icons and pictures. The texts are compiled into the switch, while the
 * two picture loaders first make sure that Qt's resource data is registered, since they open it by
 * ":/console/" paths. Bitmaps alone pass through a table of replaced paths, which is consulted on
 * each load.
 */
#include "console/resources.h"

#include <map>

#include "host/controls_dlg.h"

// Outside any namespace, as Qt's resource initialiser must be; referencing it
// also keeps the pictures in the link, the library being a static one.
static void InitConsoleResources() { Q_INIT_RESOURCE(console); }

namespace console {
namespace {

void EnsureResources() {
  // A local static is initialised once, on the first call, so later calls cost next to nothing and
  // registration does not depend on the order of static initialisers.
  static const bool done = [] {
    InitConsoleResources();
    return true;
  }();
  (void)done;
}

// The map is created on first use and returned by reference, so the loader and the setter share
// one table.
std::map<unsigned, QString>& BitmapOverrides() {
  static std::map<unsigned, QString> overrides;
  return overrides;
}

}  // namespace

QString LoadString(unsigned id) {
  switch (id) {
    case 101:
      return QStringLiteral("&About Loquorium...");
    case 105:
      return QString::fromUtf8(kQuitQuestion);
    case 106:
      return QStringLiteral(
          "Loquorium Chat Server\n \nA chat network of your own:\nrooms, registered nicknames\nand web pages\n"
          "from one program.\n \n");
    case 107:
      return QStringLiteral(
          "Design and programming\n \nThe Loquorium team\n \nChat protocol\n \nafter the public IRC\nprotocol "
          "documents\n \n");
    case 108:
      return QStringLiteral(
          "Built with\n \nQt Widgets\nSQLite\nGoogleTest\n \nPictures drawn for\nthis program\n \n");
    case 109:
      return QStringLiteral("Thanks to everyone\nwho chats, tests\nand reports problems.\n \nEnjoy the chat!");
    case kIdTrayIcon:
      return QString::fromUtf8(kTrayNotRunning);
    default:
      return QString();
  }
}

QIcon LoadIcon(unsigned id) {
  EnsureResources();
  QIcon icon;
  switch (id) {
    case 128:
      // One icon holds three sizes, and Qt picks the one that suits the size being drawn.
      for (const char* size : {"16", "32", "64"}) icon.addFile(QStringLiteral(":/console/icon128-%1.png").arg(size));
      return icon;
    case kIconStopped:
    case kIconRunning:
      // The id is part of the file name: 173 gives ":/console/icon173.png".
      icon.addFile(QStringLiteral(":/console/icon%1.png").arg(id));
      return icon;
    default:
      return icon;
  }
}

QPixmap LoadBitmap(unsigned id) {
  EnsureResources();
  const auto overridden = BitmapOverrides().find(id);
  // Replacements come before the id check, so they work for an id without a built-in picture too.
  // A path that cannot be loaded gives a null pixmap.
  if (overridden != BitmapOverrides().end()) return QPixmap(overridden->second);
  if (id != 141 && id != 176) return QPixmap();
  return QPixmap(QStringLiteral(":/console/bitmap%1.png").arg(id));
}

void SetBitmapPathForTests(unsigned id, const QString& path) {
  // Erasing the entry, rather than storing an empty path, lets the lookup fall through to the
  // built-in picture.
  if (path.isEmpty())
    BitmapOverrides().erase(id);
  else
    BitmapOverrides()[id] = path;
}

}  // namespace console
