// The four process-wide server pointers ("IRC", "IRCBot", "HTTP", "Admin").
// They live here rather than in the host so that the IRC, services and web
// code can reach each other's server threads without depending on the host.
//
// A pointer is written by the host when it starts a server and cleared on the
// ending server thread just before the thread object is deleted. A bare
// Get() is therefore only good as a "does it run?" test; to use the object,
// go through WithServer(), which keeps the clearing (and so the deletion)
// waiting until the callback has returned.
#pragma once

#include <functional>
#include <string>

class ServerThread;

// What the IRC server reads of the web server's settings. The web server
// thread implements it; the host registers it with the "HTTP" pointer.
class WebServerSettings {
 public:
  virtual ~WebServerSettings() = default;
  // The folder the web server serves files from ("<Path>/Data").
  virtual std::string GetDataDirectory() const = 0;
  // The web server's default room, "lobby" until configured.
  virtual std::string GetDefaultRoom() const = 0;
};

namespace ServerRegistry {

enum Slot { kIrc = 0, kIrcBot = 1, kHttp = 2, kAdmin = 3, kSlotCount = 4 };

// "IRC", "IRCBot", "HTTP", "Admin".
const char* SlotName(Slot slot);

// Stores the server of a slot (null clears it). web is only meaningful for
// kHttp.
void Set(Slot slot, ServerThread* server, WebServerSettings* web = nullptr);

// Clears every slot that holds server; waits for running WithServer()
// callbacks on it first. Returns true when a slot held it. Called on the
// ending server thread; must not be called from inside WithServer().
bool Clear(ServerThread* server);

// The pointer as it is now; may be gone the moment it is read.
ServerThread* Get(Slot slot);
bool IsRunning(Slot slot);
// True when none of the four slots holds a server.
bool AllStopped();

// Runs fn with the slot's server when there is one and returns whether it
// ran. The server is not deleted while fn runs. fn must not take the server
// thread's own lock or its manager's lock, and must not start or stop
// servers (the ending thread holds those locks while it waits here).
bool WithServer(Slot slot, const std::function<void(ServerThread&)>& fn);

// The web server's settings, read whole; false (and the outputs unchanged)
// while no web server runs.
bool GetWebDataDirectory(std::string& folder);
bool GetWebDefaultRoom(std::string& room);

}  // namespace ServerRegistry
