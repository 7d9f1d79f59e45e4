/*
 * Keeps the tree of server records and sends lines about it. Each record points to its children;
 * searching, counting, listing and introducing recurse through them, while DeleteChildren works
 * from a queue. Outgoing lines go through the record's server to a connection id: Send demands a
 * linked record that is not closing, SendIntroduction needs only a server, and IntroduceTree
 * writes to the connection it is given, not to the records it describes.
 */
#include "irc/server_link.h"

#include "irc/irc_config.h"
#include "irc/irc_server.h"
#include "irc/numerics.h"
#include "platform/format.h"
#include "runtime/message.h"
#include "runtime/process_info.h"

namespace {
ServerThread* ThreadOf(IrcServer* server) { return server; }
}  // namespace

std::string LinkVersionDigits() {
  // Digits overwrite the zeros from the left and stop after three, so "2.0.15" gives "201" and "3"
  // gives "300".
  std::string digits = "000";
  std::size_t at = 0;
  for (const char* c = kProgramVersion; *c != '\0' && at < digits.size(); ++c)
    if (*c >= '0' && *c <= '9') digits[at++] = *c;
  return digits;
}

ServerLink::ServerLink(const std::string& linkName, int hopCount, const std::string& text)
    : name(linkName), configuredName(linkName), description(text), hops(hopCount) {
  Reset();
  closing = false;
}

void ServerLink::Reset() {
  state = kLinkNotLinked;
  configStamp = 0;
  throughLink = nullptr;
  deleteOnRemoval = false;
  providesServices = false;
  uplinkName.clear();
  uplink = nullptr;
  nicks.clear();
  // Only the pointers go. Child records that still have to be freed must be deleted before this,
  // or they can no longer be reached from here.
  children.clear();
  name = configuredName;
}

bool ServerLink::NameMatches(const HostMask* mask, const std::string& serverName) {
  return mask == nullptr || mask->Match(serverName);
}

ServerLink* ServerLink::Find(const HostMask* mask, int scope, int wantedState) {
  if (NameMatches(mask, name) && (wantedState == kAnyLinkState || wantedState == state)) {
    if (scope == kScopeAny || (scope == kScopeDirect && throughLink == nullptr) ||
        (scope == kScopeBehind && throughLink != nullptr))
      return this;
  }
  // Direct links have no direct links below them.
  if (scope == kScopeDirect) return nullptr;
  // A record that fails the name, state or scope test does not end the search; its children are
  // still tried.
  for (ServerLink* child : children)
    if (ServerLink* found = child->Find(mask, scope, wantedState)) return found;
  return nullptr;
}

void ServerLink::CountMatching(const HostMask* mask, int* count) const {
  if (NameMatches(mask, name)) ++*count;
  for (const ServerLink* child : children) child->CountMatching(mask, count);
}

void ServerLink::DeleteChildren() {
  // Iteratively, so that a long chain of servers cannot exhaust the stack.
  std::list<ServerLink*> pending;
  pending.swap(children);
  while (!pending.empty()) {
    ServerLink* record = pending.front();
    pending.pop_front();
    // The children move to the queue before their parent is deleted, since its list dies with it.
    // With A and B here and C behind A, the order is A, B, C.
    pending.splice(pending.end(), record->children);
    delete record;
  }
}

bool ServerLink::Send(Message* message) {
  if (message == nullptr || state != kLinkLinked || closing || server == nullptr) return false;
  return ThreadOf(server)->SendTo(connectionId, message);
}

void ServerLink::SendIntroduction() {
  closing = false;
  if (server == nullptr) return;
  const IrcConfig& config = theIrcConfig();
  std::string pass = "PASS :" + passwordOut;
  if (config.netStyle == 0) pass += " XXLQ" + LinkVersionDigits() + "XX";
  const std::string introduction =
      Format("SERVER %s %i :", config.GetServerName().c_str(), 1) +
      (config.netStyle == 0 ? config.GetServerDescription() : config.description);
  for (const std::string& text : {pass, introduction})
    ThreadOf(server)->SendTo(connectionId, MakeMessage<PrefixedMessage>(text, std::string()).get());
}

std::string ServerLink::GetDescription() const {
  if (!providesServices) return description;
  return description + ServicesMarker + theIrcConfig().servicesNick;
}

void ServerLink::SendLinks(const HostMask* mask, IrcUser* to) const {
  for (const ServerLink* child : children) child->SendLinks(mask, to);
  if (mask == nullptr || mask->GetPattern().empty() || mask->Match(name))
    SendNumericReply(to, kRplLinks, name, uplinkName, hops, description);
}

void ServerLink::IntroduceTree(int connectionId) const {
  if (server == nullptr) return;
  // The receiver is one link further away, so a record at 1 hop is announced as 2.
  ThreadOf(server)->SendTo(
      connectionId,
      MakeMessage<PrefixedMessage>(Format("SERVER %s %i :%s", name.c_str(), hops + 1, GetDescription().c_str()),
                                   uplinkName)
          .get());
  for (const ServerLink* child : children) child->IntroduceTree(connectionId);
}
