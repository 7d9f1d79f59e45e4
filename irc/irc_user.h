// The record of one nickname on the network: a local client of this server
// or a user introduced by a linked server. An entry of the process-wide user
// table (key = the nickname); the table's lock is the IRC state lock and is
// held around everything here. The fields that a connection's own worker
// writes under the shared IRC state lock (flood control, last line) are
// atomics; the server's counters that other threads read are atomics of
// IrcServer.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "irc/host_mask.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"

class IrcConnection;
class IrcServer;
class Message;
class PrefixedMessage;

// Limits of the texts a user record keeps.
constexpr std::size_t kUserNameLimit = 11;
// The WHOWAS history keeps at most this many records, none older than
// kWhowasMaxHours whole hours.
constexpr std::size_t kWhowasLimit = 5000;
constexpr std::time_t kWhowasMaxHours = 24;

class IrcUser : public HashEntry {
 public:
  // Adds itself to table; the caller holds the table's lock exclusively.
  // The server is the current thread's IRC server, if any.
  IrcUser(const std::string& nickName, HashTable* table, int connId = 0, bool isRemote = false);
  // The same for the client or link connection the user came from:
  // connection, its id, its IRC server; remote when it is a server link.
  IrcUser(const std::string& nickName, HashTable* table, IrcConnection* from);
  // Takes the user out of the server's counters and the administrator list.
  ~IrcUser() override;

  const std::string& GetNickRef() const { return nick; }

  // Queues message (the caller keeps its reference) on the user's
  // connection by id through its server: for a local user its client
  // connection, for a remote user the link it came from. Without a server
  // the connection object is used directly; a user with neither (a remote
  // user whose link is not known) is not reachable and the line is dropped.
  bool Send(Message* message);

  // 2 x nick + user name + host + 8: the room a prefix takes in a reply.
  int GetPrefixLength() const;
  bool IsInChannel(const std::string& name) const;

  // USER's user name: cut to 11 characters, then (local users only) the
  // characters the network style forbids are removed and 455 reports them.
  void SetUserName(const std::string& name);
  void SetHost(const std::string& newHost);
  // The host others are shown: the masked one while host names are hidden.
  const std::string& GetDisplayHost() const;
  void SetSignonTime(std::time_t when) { signonTime = when; }
  std::time_t GetNickTime() const { return nickTime; }
  void SetNickTime(std::time_t when) { nickTime = when; }

  // Re-keys the user under newNick and tells its rooms, itself and the
  // other linked servers. False when the table refused the new key.
  bool ChangeNick(const std::string& newNick);
  // The user-mode engine; source is the user who asked, null for changes
  // the server makes (numerics go to the source only).
  void SetModes(const std::string& modes, IrcUser* source);
  // The letters of the set modes in the order o i w s g a c h.
  std::string GetModeLetters() const;
  // Does a silence mask of this user match sender's nick!user@real host?
  bool IsSilencing(const IrcUser* sender) const;
  // Is the user's server, or one on its way to this server, without
  // nickname services?
  bool IsServerWithoutServices() const;

  // Rooms are kept by the channel code: ChangeNick calls this for every
  // joined room with the NICK line (null for "~" rooms, whose member entry
  // takes the new nick silently). Set once at start-up.
  using ChannelRenameHook =
      std::function<void(IrcUser& user, const std::string& channel, const std::string& newNick,
                         PrefixedMessage* message)>;
  static ChannelRenameHook channelRenameHook;

  std::vector<std::string> joinedChannels;
  bool userReceived = false;
  bool registered = false;
  bool nickConflict = false;
  std::string nickConflictPassword;
  // Set by the services agent when the user proves the nick it holds
  // (IDENTIFY); it belongs to that nick, so a nick change clears it.
  bool identified = false;
  // Nicks the user registered through the services agent since signing on;
  // only the agent changes it, under the exclusive IRC state lock.
  std::int32_t nicksRegistered = 0;
  bool serviceAgent = false;
  std::time_t signonTime = 0;
  std::string nick;
  std::string userName = "unknown";
  std::string realName;
  std::string serverName;
  std::string host;
  std::string maskedHost;
  std::string address;
  bool killed = false;
  bool kLined = false;
  IrcConnection* connection = nullptr;
  int connectionId = 0;
  bool remote = false;
  int hops = 0;
  std::atomic<std::time_t> lastLineTime{0};
  bool split = false;
  std::atomic<std::time_t> lastPenaltyTime{0};
  std::atomic<std::int32_t> floodPenalties{0};
  bool isOperator = false;
  bool isAdmin = false;
  bool mayBeAdmin = false;
  bool globalOperator = false;
  bool invisible = false;
  bool serverNotices = false;
  bool wallops = false;
  bool connectionNotices = false;
  bool globops = false;
  bool away = false;
  bool audience = false;
  bool helpOp = false;
  std::string awayText;
  std::time_t nickTime = 0;
  std::atomic<std::time_t> lastCommandTime{0};
  std::atomic<std::time_t> lastActivity{0};  // written by PRIVMSG under the shared lock
  bool provisionalNick = false;
  bool eventUser = false;
  std::string passPassword;
  std::string quitReason;
  IrcUser* killedBy = nullptr;
  IrcServer* server = nullptr;
  std::list<HostMask> silenceMasks;

 private:
  // Sends message to every linked server except the one this user came
  // from.
  void SendToOtherLinks(Message* message) const;
  // The MODE echo of applied user-mode changes: to the user when local, and
  // what concerns the network to the other links.
  void AnnounceModeChanges(const std::string& changes);
};

// What of a user's mode change text goes to other servers: the first s, c
// and g are taken out (they concern this server only); the signs stay.
std::string ModeChangesForLinks(const std::string& changes);

// The nick of the newest WHOWAS record that gave up nick (any case), or "".
std::string FindNewNick(const std::string& nick);
// Follows nick changes through the WHOWAS history, at most maxSteps of
// them, to a user that is online; null when the chain ends. nick itself is
// not looked up (callers try the table first).
IrcUser* FindUserChasing(const std::string& nick, int maxSteps);
// Records that user gave up previousNick (a nick change or an exit). Drops
// records of 25 hours or more from the old end first; at kWhowasLimit the
// oldest record is reused. REQUIRES: the IRC state lock held exclusively.
void AddWhowasEntry(const std::string& previousNick, const IrcUser& user);
// The same with the time read by the caller.
void AddWhowasEntryAt(const std::string& previousNick, const IrcUser& user, std::time_t now);
