// The IRC server's configuration: one process-wide object, filled from the
// registry when the IRC server thread is constructed and reloaded whenever
// the configuration time stamp in the registry grows. Besides the values read
// from the registry it holds the IRC-wide state that outlives single
// connections: the configured lists (kill lines, operators, client classes,
// server links, reserved nicks and words), the registered nicknames, the
// nickname-enforcement entries, the WHOWAS history, the shun list, the
// special-event switches, the administrators in administrator mode and the
// sound list offered to web clients.
//
// The object has no lock over its fields: readers hold the IRC state lock
// (the user table's RWLock, TableLockGuard) shared, writers exclusively; a
// load takes the user table's and then the room table's lock exclusively.
// adminsOnline alone has a lock of its own.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "irc/access_entries.h"
#include "irc/host_mask.h"
#include "irc/server_link.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"

class IrcConfig;
class IrcServer;
class RegKey;

// One WHOWAS record: fixed-width texts, each cut to its field with a
// terminating NUL. Kept newest first in IrcConfig::whowasHistory.
struct WhowasEntry {
  // 31: a nick may have 30 characters, and the NUL needs its own byte.
  char previousNick[31];
  char nick[31];
  char userName[30];
  char realName[40];
  char host[64];
  char serverName[66];
  std::time_t time;
};

// What a configuration load needs of the IRC server thread. The IRC server
// passes these to Load; a hook left empty is skipped.
struct IrcServerHooks {
  // ServerThread::Disconnect of the IRC server: closes a connection by id.
  std::function<void(int connectionId)> disconnect;
  // The hub-link rotation of the automatic connects.
  std::function<void(int slot)> setRotationSlot;
  std::function<void(int limit)> setRotationLimit;
  // After kill lines are loaded: tests the connected local users against
  // them and disconnects every match (ApplyKillLines does this for a user
  // table of IrcUser records).
  std::function<void(IrcConfig& config)> checkKillLines;
};

class IrcConfig {
 public:
  // The defaults, the two built-in classes, the agent password, both hash
  // tables.
  IrcConfig();
  virtual ~IrcConfig();
  IrcConfig(const IrcConfig&) = delete;
  IrcConfig& operator=(const IrcConfig&) = delete;

  // The first load: stores the server and its hooks, runs LoadFromRegistry,
  // then sets loaded (also when the registry could not be read).
  void Load(IrcServer* server, IrcServerHooks hooks = {});
  // Reloads when the root "ChatConfigTime" has grown past the last load's
  // (a missing stamp never reloads), and rebuilds the sound list every 300
  // seconds while a web server runs. Takes the IRC state lock itself: the
  // caller must hold no mode of it.
  void CheckReload();
  // One complete load from the registry under both table locks (exclusive).
  void LoadFromRegistry();
  // Reads the links of one of "ChatServers" / "ChatHubServers"; returns the
  // number of entries read (hub slots are 1..n of those).
  int LoadServerLinks(RegKey& root, const char* keyName, bool hub);
  // Drops the configured links that the load did not refresh.
  void DropRemovedLinks();
  // The "ChatNicks" settings and, when its stamp changed, the record scan.
  void LoadRegisteredNicks(RegKey& root);
  // Empties the configuration; the next load is a first load again.
  void Clear();

  // Queries; callers hold the IRC state lock.
  const std::string& GetServerName() const { return serverName; }
  // hostName; when empty it is first filled with the IRC server thread's
  // bound address (or the calling server thread's) and kept.
  const std::string& GetHostName();
  bool IsOwnDomain(std::string_view host);
  bool NetStyleAllows(int level) const;
  int GetNickLengthLimit() const { return netStyle == 1 ? 9 : 30; }
  bool IsReservedNick(std::string_view nick, std::string& comment) const;
  const ReservedWord* FindReservedWord(std::string_view word) const;
  ServerLink* FindServer(std::string_view name, int scope, int state) const;
  // The record of the server called exactly name, in scope and state as
  // FindServer takes them: a peer's or operator's server name is a name,
  // never a pattern.
  ServerLink* FindServerNamed(const std::string& name, int scope, int state) const;
  // This server's description followed by the services marker and the
  // network's nickname-services nick.
  std::string GetServerDescription() const;

  // The administrators in administrator mode; nicks compare exactly. Each
  // call takes adminsLock for its whole run.
  void SetAdminOnline(const std::string& nick, bool on);
  bool IsAdminOnline(std::string_view nick) const;
  // A copy taken under adminsLock, so that a reader may walk it freely.
  std::vector<std::string> GetAdminsOnline() const;
  // Replaces oldNick by newNick (exact comparison) under adminsLock.
  void RenameAdminOnline(const std::string& oldNick, const std::string& newNick);

  // Nickname enforcement; REQUIRES the IRC state lock held exclusively.
  bool AddNickEnforcement(const std::string& nick, const std::string& password,
                          bool skipFirstWarning);
  bool AddNickEnforcementNoPassword(const std::string& nick);
  bool RemoveNickEnforcement(const std::string& nick);

  const std::string& GetAgentPassword() const { return agentPassword; }
  HashTable& GetRegisteredNickTable() { return registeredNicks; }
  HashTable& GetNickEnforcementTable() { return nickEnforcement; }
  const std::string& GetAgentNick() const { return agentNick; }
  const std::string& GetServicesNick() const { return servicesNick; }

  // Builds the sound list's chunks from a folder listing (names in listing
  // order): names ending in ".au" from their first "." (any case), or
  // without a "." at all, joined with "," into chunks of about 412
  // characters.
  static std::vector<std::string> BuildSoundChunks(const std::vector<std::string>& names);
  // The names in a folder, sorted case-insensitively, without sub-folders
  // and names beginning with "."; false when the folder cannot be read.
  static bool ListSoundFolder(const std::string& folder, std::vector<std::string>& names);
  // The folder the sound list comes from: the web server's data directory
  // + "/Sounds"; false while no web server runs.
  static bool GetSoundFolder(std::string& folder);

  // Fields (see the loader for their registry values).
  std::time_t loadedConfigTime = 0;
  std::int32_t loadCount = 0;
  bool loaded = false;
  std::string serverName;
  std::string description;
  std::string path;
  std::string hostName;
  std::string bindHost;
  std::string contact;
  std::string email;
  std::int32_t port = 6667;
  std::int32_t clientCount = 5;
  bool audit = false;
  bool hideHostNames = false;
  HostMask ownDomainMask;
  IrcServer* server = nullptr;
  ClientClass agentClass;
  ClientClass defaultClass;
  // Network-wide kill lines (AKILLs) at the head, local ones at the tail.
  std::list<std::unique_ptr<KLine>> kLines;
  std::list<std::unique_ptr<OperatorDefinition>> operators;
  std::list<std::unique_ptr<ClientClass>> clientClasses;
  // Each configured link is the root of the part of the tree reached
  // through it; the servers behind it are deleted with it.
  std::list<std::unique_ptr<ServerLink>> serverLinks;
  std::list<std::unique_ptr<WhowasEntry>> whowasHistory;
  std::list<HostMask> shuns;
  std::list<std::unique_ptr<ReservedNick>> reservedNicks;
  std::list<std::unique_ptr<ReservedWord>> reservedWords;
  bool regNickRequired = false;
  std::int32_t maxRegisteredNicks = 1000;
  // RegisteredNick records by nick; sorted, guarded by the IRC state lock.
  HashTable registeredNicks{2053, true, false};
  // NickEnforcement entries by nick; sorted, guarded by the IRC state lock.
  HashTable nickEnforcement{523, true, false};
  std::int32_t pingFrequency = 90;
  bool noSpoof = true;
  std::string motd;
  std::time_t motdTime = 0;
  std::int32_t netStyle = 0;
  bool floodControl = false;
  std::int32_t floodInterval = 2;
  std::int32_t floodMaxPenalties = 5;
  std::int32_t userMaxChannels = 12;
  std::int32_t maxRegisteredRooms = 100;
  bool multipleClients = true;
  std::int32_t maxShuns = 40;
  std::int32_t maxSilences = 20;
  std::int32_t unmanagedHours = 6;
  std::int32_t maxTimeSynch = 5;
  bool allowRegisteredRooms = false;
  bool allowUserRegisteredRooms = false;
  bool showEmptyRooms = false;
  bool allowDynamicRooms = true;
  bool useRegisteredNicks = false;
  bool allowUserNickRegistration = false;
  std::time_t nickListConfigTime = 0;
  std::time_t nextSoundScan = 0;
  std::vector<std::string> soundList;
  bool specialEvent = false;
  bool eventOpen = false;
  std::string shutdownReason;
  std::string agentNick;
  std::string servicesNick;
  std::vector<std::string> adminsOnline;  // GUARDED_BY(adminsLock)
  mutable std::mutex adminsLock;
  // Held by the desktop console while it edits the registered-room keys.
  CritSec consoleLock;

  IrcServerHooks serverHooks;
  // Configured links that a load dropped while an outgoing connection to
  // them was still being made: that connection refers to the record, so it
  // is kept (out of serverLinks, so it is no longer configured) until a
  // later load finds it idle.
  std::list<std::unique_ptr<ServerLink>> retiredLinks;

 private:
  void ApplyServerNameFallback();
  void LoadIrcKey(RegKey& root);
  void LoadServerKey(RegKey& root, bool firstLoad);
  bool LoadOperators(RegKey& root);
  void LoadClientClasses(RegKey& root);
  void LoadSecurity(RegKey& root);
  void LoadKillLines(RegKey& root);
  void LoadReservedNicks(RegKey& root);
  void LoadReservedWords(RegKey& root);
  void LoadChannels(RegKey& root);
  void ScanSounds(std::time_t now);

  std::string agentPassword;
  // The time of the load in progress, taken once at its start.
  std::time_t loadNow = 0;
  std::uint64_t nickScanCount = 0;
  // Serialises CheckReload: the housekeeping and a REHASH may ask at once,
  // and the stamp and sound-scan fields it reads are not under the tables'
  // locks. Taken before them, never while holding them.
  std::mutex reloadLock;
};

// The process-wide IRC configuration.
IrcConfig& theIrcConfig();

// Whether a registry sub-key name that came from outside (a nickname, a
// typed mask) is safe to open below a configuration key: not empty, at most
// 255 characters, and free of path separators and control characters, so
// that it names exactly one key and can never reach another part of the
// registry.
bool IsSafeKeyName(std::string_view name);

// Draws a non-negative number from the system's secure random source, as
// decimal text. Used for the agent password, which grants service-agent
// rights and must not be guessable from outside the process.
std::string DrawAgentPassword();

// The kill-line pass of a load, for a user table whose entries are User
// records (IrcUser): every local user is tested against every kill line in
// list order (each match counts a hit); then each matching pair, in order,
// marks the user, when it is still there, as K-lined with the quit reason
// "K-lined" (": " and the line's reason when it has one) and closes its
// connection. REQUIRES: the IRC state lock held exclusively.
template <class User>
void ApplyKillLines(IrcConfig& config, HashTable& users,
                    const std::function<void(int connectionId)>& disconnect) {
  if (config.kLines.empty()) return;
  std::vector<std::pair<std::string, const KLine*>> hits;
  for (HashEntry* entry = users.GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    User* user = static_cast<User*>(entry);
    if (user->remote) continue;
    for (const auto& kLine : config.kLines)
      if (kLine->Matches(*user)) hits.emplace_back(user->nick, kLine.get());
  }
  for (const auto& [nick, kLine] : hits) {
    User* user = static_cast<User*>(users.Find(nick));
    if (user == nullptr) continue;
    std::string reason = "K-lined";
    if (!kLine->reason.empty()) reason += ": " + kLine->reason;
    user->kLined = true;
    user->quitReason = reason;
    if (disconnect) disconnect(user->connectionId);
  }
}
