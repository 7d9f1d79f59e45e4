// The small site that a first run puts into an empty data directory, so that
// a new installation shows something true at its web port.
#pragma once

#include <string>

// Writes the default pages into folder where they are missing; never
// replaces a file that is already there.
void WriteDefaultSite(const std::string& folder);
