// The statistics text of a server thread, as the administrator pages show it.
#pragma once

#include <string>

class ServerThread;

// Appends "<name> server stats:" and the server's connection, worker and
// message counters, one group to a line, the counters indented by tabs.
void FormatServerStats(ServerThread* server, std::string& out);
