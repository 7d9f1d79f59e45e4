// The configuration editor belongs to the desktop console, which the host
// never depends on: the console installs its editor here at start-up, and
// CServerApp::RunConfiguration calls it.
#pragma once

// Runs the editor (invisible: build the sheet and save at once, with no
// window and no display); true when it saved the configuration.
using ConfigurationEditor = bool (*)(bool invisible);

void SetConfigurationEditor(ConfigurationEditor editor);
ConfigurationEditor GetConfigurationEditor();

// Whether a display is there to show windows on ($DISPLAY or
// $WAYLAND_DISPLAY set and not empty).
bool HasDisplay();
