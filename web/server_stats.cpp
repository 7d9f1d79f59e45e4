#include "web/server_stats.h"

#include "platform/format.h"
#include "runtime/server_thread.h"

void FormatServerStats(ServerThread* server, std::string& out) {
  if (server == nullptr) return;
  ServerStats stats;
  server->GetStats(&stats);
  // The counters are not in the order GetStats keeps them: each line pairs
  // a value now with its total or peak.
  out += Format(
      "%s server stats:\n\tConnections\n\t\tCurrent: %i\tTotal: %i\n\tThreads\n\t\tWaiting: %i\tTotal: %i\n"
      "\t\tRunning: %i\tMax: %i\n\tMessages\n\t\tCurrent: %i\tTotal: %i\n",
      server->GetName().c_str(), stats.connectionsNow, stats.connectionsTotal, stats.idleWorkers,
      stats.workersStarted, stats.busyWorkers, stats.peakWorkers, stats.messagesAlive, stats.messagesCreated);
}
