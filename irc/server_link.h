// One record per server of the network tree: the configured direct links,
// which the configuration loader creates and refreshes, and the servers a
// linked peer introduced behind them. This file holds the record, its reset,
// sending on a link, the greeting a new link opens with and the walks over
// the tree; the handshake, the burst and the netsplit build on it.
//
// All records are read and written under the IRC state lock (the user
// table's lock): shared for walks, exclusive for changes.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "irc/host_mask.h"

class IrcServer;
class IrcUser;
class Message;

// Link states.
enum ServerLinkState : int {
  kLinkNotLinked = 0,
  kLinkConnecting = 1,  // an outgoing connection has sent its introduction
  kLinkLinked = 2,
};

// Which records ServerLink::Find and IrcConfig::FindServer look at.
enum ServerLinkScope : int {
  kScopeAny = 0,
  kScopeDirect = 1,  // configured direct links only
  kScopeBehind = 2,  // servers behind a link only
};
// The state argument that accepts every state.
constexpr int kAnyLinkState = 3;

// Appended to a description in SERVER lines by a server that provides
// nickname services, followed by the services agent's nick.
constexpr const char* ServicesMarker = "#%N~";

// The program version as links state it: its digits without the points,
// over "000" from the left ("1.4" is "140").
std::string LinkVersionDigits();

class ServerLink {
 public:
  // name and configured name = name; every number 0 and every pointer null
  // (the loader fills in the configuration afterwards); then Reset.
  ServerLink(const std::string& name, int hops, const std::string& description);
  // Frees only the record itself: the records of its children are deleted
  // one by one by whoever dismantles the subtree (netsplit, IrcConfig::Clear).
  virtual ~ServerLink() = default;
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // Back to "not linked": state 0, no stamp, no uplink or through-link, no
  // nicks or children (the child records are not deleted here), name =
  // configured name. The configured values (host, port, passwords, timers,
  // roles), the peer data and the counters stay.
  void Reset();

  // Queues message on the record's connection (a server behind a link: the
  // direct link's) through its server; only while linked and not closing.
  // False when nothing was queued. The caller keeps its reference.
  bool Send(Message* message);
  // The greeting of a new link, queued on the record's connection: PASS with
  // the outgoing password (and in network style 0 the capability text),
  // then SERVER with this server's name and description. Clears closing;
  // sent while the record is still connecting, so it does not go through
  // Send.
  void SendIntroduction();
  // The description; for a server that provides nickname services followed
  // by the marker and the network's services nick.
  std::string GetDescription() const;
  // Is the peer one of ours (style 0) or of another extended kind? Such
  // peers take the one-line timestamped NICK.
  bool IsExtendedPeer() const { return peerNetStyle != 1; }

  // The 364 rows of this subtree for to, the servers behind a record before
  // the record itself; mask null or empty lists all.
  void SendLinks(const HostMask* mask, IrcUser* to) const;
  // The SERVER lines of this record and everything behind it, parents
  // first, each prefixed with its uplink's name, queued on connectionId.
  void IntroduceTree(int connectionId) const;

  // The first record of this subtree (depth first, the record before its
  // children) whose name matches the mask and whose state is `state` (or
  // any, kAnyLinkState) and that lies in scope (ServerLinkScope).
  ServerLink* Find(const HostMask* mask, int scope, int state);
  // The mask's wildcard match applied to the name.
  static bool NameMatches(const HostMask* mask, const std::string& name);
  // Adds the number of servers of this subtree whose name matches the mask.
  void CountMatching(const HostMask* mask, int* count) const;

  // Seconds between automatic connect attempts.
  int GetConnectFrequency() const { return connectFrequency; }
  // Deletes the records of every server behind this one, deepest first, and
  // empties the child list.
  void DeleteChildren();

  std::time_t lastConnectTime = 0;
  int connectionId = 0;
  std::time_t linkTime = 0;
  std::time_t lastLineTime = 0;
  int state = kLinkNotLinked;
  int peerNetStyle = 0;
  bool deleteOnRemoval = false;
  bool closing = false;
  bool connectRequested = false;
  std::string name;
  std::string configuredName;
  std::string host;
  std::string description;
  std::string servicesNick;
  std::string version;
  int hops = 0;
  int port = 0;
  bool disabled = false;
  bool providesServices = false;
  ServerLink* uplink = nullptr;
  std::uint16_t peerPort = 0;
  std::string peerAddress;
  int connectFrequency = 0;
  int configuredConnectFrequency = 0;
  int pingFrequency = 0;
  std::string uplinkName;
  bool hub = false;
  int hubSlot = 0;
  bool leaf = false;
  bool backup = false;
  std::string passwordIn;
  std::string passwordOut;
  int badPasswordCount = 0;
  std::time_t configStamp = 0;
  std::vector<std::string> nicks;
  // Records of the servers introduced behind this one; not owned by the
  // container (see the destructor).
  std::list<ServerLink*> children;
  ServerLink* throughLink = nullptr;
  IrcServer* server = nullptr;
};
