// Rooms: one IrcChannel record per room in the process-wide room table
// (ChanTable(), key = the name in lower case), with its topic, modes, key,
// limit, ban and invitation lists, the timestamp exchanged with linked
// servers and a table of ChannelMember entries keyed by nick.
//
// Everything here runs on a connection's worker while the caller holds the
// IRC state lock (UserTable()'s lock): shared for queries and fan-out,
// exclusive for anything that changes a record. Nothing here takes a lock.
//
// Invariant: a user is a member of a room exactly when the room's member
// table holds an entry under the user's nick and the user's joinedChannels
// holds the room's name. The membership operations below keep both sides
// together; callers that take a user out by RemoveMember (exit, kick)
// remove the name from joinedChannels themselves.
//
// Kinds of room by first character: "#" network-wide; "&" this server only
// (never passed to links); "~" hidden (local, secret, not counted, silent
// joins and parts; the notice lists "~wallops", "~globops", "~srvrmsgs");
// "+" modeless (only r, no automatic operator).
//
// "Link or none" arguments are the ServerLink a line came over (or the one
// to leave out); null for local sources. Members reached through a link are
// the remote users whose connectionId is that link's connectionId.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/hash_table.h"

class IrcServer;
class IrcUser;
class Message;
class ServerLink;

// A key is cut to this many characters.
constexpr std::size_t kChannelKeyLimit = 23;
// Bucket counts of a room's member table: the larger while the special
// event (large audiences) is on.
constexpr int kMemberBuckets = 19;
constexpr int kEventMemberBuckets = 1023;
// A join-time 353 line is closed before a name that would take the line
// plus the joiner's prefix past this length.
constexpr std::size_t kNamesLineLimit = 500;

// SendToMembers modes.
constexpr int kToAllMembers = 1;      // every member, the sender included
constexpr int kToOtherMembers = 2;    // every member except the sender
constexpr int kToLocalMembers = 4;    // local members only

// The hidden notice rooms whose membership follows user modes w, g, s.
constexpr const char* kWallopsChannel = "~wallops";
constexpr const char* kGlobopsChannel = "~globops";
constexpr const char* kServerNoticeChannel = "~srvrmsgs";

// Is name a valid room name under the current network style? First
// character "#", "&", "~" or "+" ("+" only where the style allows level 2);
// at most 32 characters in style 2, 200 in style 3, 256 otherwise; no blank
// and no control-C anywhere.
bool IsValidChannelName(const std::string& name);

// Queues message to every configured link that is linked and has a
// connection, except the one whose connection id is exceptConnectionId (0
// excepts none). Does nothing while no link is up. The caller holds the IRC
// state lock and keeps its reference to message.
void SendToServerLinks(Message* message, int exceptConnectionId);

// Installs IrcUser::channelRenameHook so that nick changes reach the rooms
// (RenameMember). Called once when the IRC server starts; calling it again
// is harmless.
void InstallChannelRenameHook();

// One member of a room: an entry of the room's member table. The entry's
// name (GetName()) is the member's nick with its case kept.
class ChannelMember : public HashEntry {
 public:
  // Adds itself to table under nick; every flag clear.
  ChannelMember(const std::string& nick, HashTable* table);
  ~ChannelMember() override = default;

  // Setting the flag also clears isProtected. False when the flag had that
  // value already; otherwise stores it, rebuilds displayName, true.
  bool SetOp(bool flag);
  // The same for voice (protection untouched).
  bool SetVoice(bool flag);
  void SetProtected(bool flag) { isProtected = flag; }
  // "@" + nick for an operator, else "+" + nick when voiced, else the nick.
  void UpdateDisplayName();

  std::string displayName;
  bool isOperator = false;
  bool voice = false;
  // Set when a peer's +o for this member lost on the room timestamp; a
  // kick by such a member coming back over the same link is refused.
  bool isProtected = false;
  // Set only by the services agent: the member gave the room's SOP
  // password, and the agent's JOIN handler gave it auto-op. Both last as
  // long as the member entry (the user's stay in the room). Not the
  // timestamp rule's isProtected.
  bool sopIdentified = false;
  bool autoOp = false;
};

class IrcChannel : public HashEntry {
 public:
  // Enters itself in table under name (case kept in GetName()). Topic time
  // and limit -1, every flag clear; a "~" name is created secret and not
  // counted, any other counts in server->channelCount. The member table has
  // kEventMemberBuckets buckets while the special event is on, else
  // kMemberBuckets. server may be null (tests).
  IrcChannel(const std::string& name, HashTable* table, IrcServer* server);
  // Uncounts (not for "~"), deletes every member entry, then the member
  // table, and leaves the room table. Users' joinedChannels are not
  // touched: callers delete a room once it is empty.
  ~IrcChannel() override;

  // ---- kinds ----
  bool IsHidden() const { return IsHidden(GetName()); }
  bool IsLocalOnly() const { return IsLocalOnly(GetName()); }
  bool IsModeless() const { return IsModeless(GetName()); }
  // The same rules for any room name: "~" hidden; "&" or "~" never passed
  // to links; "+" modeless.
  static bool IsHidden(const std::string& name) { return !name.empty() && name[0] == '~'; }
  static bool IsLocalOnly(const std::string& name) { return !name.empty() && (name[0] == '&' || name[0] == '~'); }
  static bool IsModeless(const std::string& name) { return !name.empty() && name[0] == '+'; }
  // The services diagnostics room, compared exactly.
  bool IsDiagnostics() const;

  // ---- queries (nicks compare without regard to case) ----
  ChannelMember* GetMember(const std::string& nick) const;
  bool IsMember(const std::string& nick) const;
  bool IsOperator(const std::string& nick) const;
  bool IsVoiced(const std::string& nick) const;
  // Some member is a room operator or a service agent, not counting the
  // members behind link when one is given.
  bool HasOperatorOrAgent(const ServerLink* link) const;
  // True when not moderated; false for an empty nick; true for a local
  // operator-administrator; else true for a member with operator or voice.
  bool CanSpeak(const std::string& nick) const;
  // nick!user@real host against every ban mask (false without bans and for
  // a local operator-administrator).
  bool IsBanned(const IrcUser* user) const;
  // The override right of server administrators: operator and
  // administrator, local or remote.
  static bool MayOverride(const IrcUser* user);
  // Members less service agents; on the diagnostics room every member.
  std::int32_t GetVisibleMemberCount() const;
  std::int32_t GetMemberCount() const;
  const std::string& GetManagerNick() const { return managerNick; }

  // ---- invitations (nicks compare without regard to case) ----
  bool IsInvited(const std::string& nick) const;
  // Adds nick unless present; false when it was present already.
  bool AddInvitation(const std::string& nick);
  // Removes nick; false when it was not there.
  bool RemoveInvitation(const std::string& nick);

  // ---- membership ----
  // The join checks (key 475, ban 474, limit 471 for local users unless
  // they may override; invite-only 473, an invitation is consumed), then
  // the member entry, first-member operator status, agent counting and the
  // name in the user's joinedChannels. False (nothing changed but a
  // consumed invitation) when refused or already a member.
  bool AddMember(const std::string& nick, const std::string& key);
  // After a successful AddMember: the JOIN to the members and the joiner,
  // 332/333 and the 353/366 list to a local joiner, JOIN (and +o for a
  // local operator) to the links. Nothing at all for "~" rooms.
  void AnnounceJoin(IrcUser* user);
  // RemoveMember, then the name out of the user's joinedChannels. 442 to a
  // local user who is not a member (not for "~"). False when nothing
  // changed.
  bool Part(const std::string& nick);
  // "PART <room>[ :reason]" to the members, the user itself (local, not
  // "~") and the links (not "&"/"~").
  void AnnouncePart(IrcUser* user, const std::string& reason);
  // Deletes the member entry (agent counting, audit); 442 to the user when
  // it exists and is no member. The caller removes the name from the
  // user's joinedChannels.
  bool RemoveMember(const std::string& nick);
  // Re-keys user's member entry (found under user.nick, the old nick) to
  // newNick, keeping its flags; when message is given it is queued to every
  // member's connection once, never back over the user's own link. Always
  // true.
  bool RenameMember(IrcUser* user, const std::string& newNick, Message* message);
  // The KICK: rights (442, 482), protected-member refusal over the same
  // link, 441 for a non-member target, the KICK line to the members, the
  // target and the links; the target leaves the room and its
  // joinedChannels. True when the target was removed.
  bool Kick(IrcUser* kicker, IrcUser* target, const std::string& reason);

  // ---- delivery (one Message, queued at most once per connection; the
  // caller keeps its reference) ----
  // mode kToAllMembers / kToOtherMembers / kToLocalMembers; never back
  // towards the sender's link; exceptConnectionId (0: none) and the members
  // behind exceptLink are left out; members silencing sender too.
  void SendToMembers(Message* message, IrcUser* sender, int mode, int exceptConnectionId = 0,
                     const ServerLink* exceptLink = nullptr);
  // The same walk for a message from a server that came over fromLink
  // (null: from this server): mode 4 = members on this server (by server
  // name), mode 2 = not back over fromLink.
  void SendToMembersFromServer(Message* message, const ServerLink* fromLink, int mode,
                               const ServerLink* exceptLink = nullptr);
  // text prefixed by sender (PrefixedMessage), then SendToMembers.
  void SendFromUser(const std::string& text, IrcUser* sender, int mode, int exceptConnectionId = 0,
                    const ServerLink* exceptLink = nullptr);
  // PRIVMSG/NOTICE to the room: 404 to a sender that may not send (n, m,
  // bans), else SendToMembers mode 2 leaving out exceptLink. Always 0.
  int DeliverMessage(Message* message, IrcUser* sender, const ServerLink* exceptLink);

  // ---- modes (defined in irc/channel_modes.cpp) ----
  // One mode change: line = mode word and arguments; sourceName = the
  // nick or server name it came from; link = the link it came over or null.
  // Returns the applied change, empty when nothing changed.
  std::string Mode(const std::string& line, const std::string& sourceName, ServerLink* link);
  void ApplyModes(IrcUser* user, std::string& word, std::vector<std::string>& args, ServerLink* link,
                  int timestampResult);
  // 1 go on, 2 rejected (nothing to apply), 3 equal timestamps.
  int CheckModeTimestamp(std::string& word, std::vector<std::string>& args, ServerLink* link);
  static int GetModeOrder(char letter);
  static void NormalizeModes(std::string& word);
  static bool TakeModeArgument(std::string& out, std::vector<std::string>& args, bool digitsOnly);
  // The modes for 324 and the burst; the key only for members (or a null
  // viewer).
  std::string GetModeString(const IrcUser* viewer) const;
  ChannelMember* FindModeTarget(const std::string& argument, IrcUser* user, bool chase, IrcUser** found);
  bool GiveOp(std::string& arg, IrcUser* user, std::vector<std::string>& applied);
  bool TakeOp(std::string& arg, IrcUser* user, std::vector<std::string>& applied);
  bool GiveVoice(std::string& arg, IrcUser* user, std::vector<std::string>& applied);
  bool TakeVoice(std::string& arg, IrcUser* user, std::vector<std::string>& applied);
  bool SetKey(std::string& arg, IrcUser* user, std::vector<std::string>& applied);
  bool AddBan(std::string& arg, IrcUser* user, std::vector<std::string>& applied, ServerLink* link);
  bool RemoveBan(std::string& arg, IrcUser* user, std::vector<std::string>& applied);
  bool IsBanCovered(const std::string& mask) const;
  void SendBanList(IrcUser* user);

  // ---- topics (defined in irc/channel_topic.cpp) ----
  // A user's TOPIC; an empty text asks for the topic.
  void Topic(const std::string& text, IrcUser* user);
  // A topic from a link. Style 2: firstTime = topic time; style 0:
  // firstTime = the sender's creation time, secondTime its topic time.
  void SetTopicFromServer(IrcUser* user, const std::string& text, ServerLink* link, const std::string& setter,
                          std::time_t firstTime, std::time_t secondTime);

  // ---- fields, in the record's order (the name is GetName()) ----
  std::string topic;
  std::string topicSetter;
  std::time_t creationTime = 0;
  std::time_t topicTime = -1;
  std::string key;
  std::time_t channelTimestamp = 0;
  bool privateMode = false;
  bool secret = false;
  bool inviteOnly = false;
  bool topicLock = false;
  bool noOutsideMessages = false;
  bool moderated = false;
  bool registeredChannel = false;
  // Mode a (network style 0 only; set and cleared by service agents and
  // servers): while set, a server administrator signed on at another server
  // has no SOP authority over the room through the services agent.
  bool protectedRegistered = false;
  std::int32_t limit = -1;
  std::int32_t agentCount = 0;
  std::string managerNick;
  std::string managerServer;
  std::time_t agentLeftTime = 0;
  // Owned; unsorted, no lock of its own. Walk it with GetHead() /
  // GetListNext(), entries are ChannelMember.
  std::unique_ptr<HashTable> members;
  std::vector<std::string> invitations;
  // Normalised lower-case masks, and parallel to them "setter time".
  std::vector<std::string> bans;
  std::vector<std::string> banDetails;
  IrcServer* server = nullptr;

 private:
  // Queues message on user's connection unless sent already (ids in sent).
  static void QueueOnce(IrcUser* user, Message* message, std::unordered_set<int>& sent);
  // The SendToMembers walk, adding to sent, so that one announcement that
  // also goes to the actor itself reaches each connection once.
  void WalkMembers(Message* message, IrcUser* sender, int mode, int exceptConnectionId,
                   const ServerLink* exceptLink, std::unordered_set<int>& sent);
  // The join-time 332/333 and 353/366 for a local joiner.
  void SendJoinReplies(IrcUser* user);
};

// Walks the members of channel: for (ChannelMember* m = FirstMember(c); m;
// m = NextMember(m)).
ChannelMember* FirstMember(const IrcChannel* channel);
ChannelMember* NextMember(const ChannelMember* member);
