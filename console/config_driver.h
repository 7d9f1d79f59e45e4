// Running the configuration editor and writing what its pages hold.
//
// The sheet-wide values (the pages' fields) are written when the sheet is
// closed with OK, in a fixed order that begins with the root stamp
// ChatConfigTime, as one store transaction: a server reading meanwhile sees
// the old configuration or the new one, never half of it. List entries are
// not written here; their dialogs write them at once.
#pragma once

#include <string>

class CMyPropertySheet;

namespace config {

// The service switch: installs or removes the service when the General
// page's "Run as a service" changed since the page was built. Returns the
// service name the save writes (row NTService).
std::string ApplyServiceSwitch(CMyPropertySheet& sheet, bool remote);

// Writes every sheet-wide value in the fixed order as one transaction.
// False (after saying so) when the store refused: nothing was changed.
bool WriteConfiguration(CMyPropertySheet& sheet, const std::string& serviceName);

// The editor: builds the sheet (which loads the configuration), then with
// invisible initialises its first page and saves at once, else shows the
// sheet modally and saves on OK. Returns true when it saved, so the caller
// tells the running servers to reload.
bool RunConfigurationEditor(bool invisible);

}  // namespace config
