// The desktop console: the "Loquorium Controls" window over the main
// window's controller, its tray icon, the About box, the credits and the
// splash picture, and message boxes on the screen. The executable installs
// it; a process without a display (or running as a service) never creates
// anything of it, so no display plugin is ever loaded there.
#pragma once

namespace console {

// A desktop to show windows on: an X display that answers, or a Wayland
// display that this Qt can speak to.
bool DisplayAvailable();

// Makes the application's main window a desktop window whenever start-up
// finds a display.
void InstallDesktop();

// Deletes the desktop's application object, once the main window is gone.
void EndDesktop();

// The desktop's application object, made on first use (other desktop
// windows, such as the configuration editor, share it). Null when there is
// no display.
bool EnsureApplication();

}  // namespace console
