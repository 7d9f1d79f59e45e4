#include "irc/server_link.h"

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
    pending.splice(pending.end(), record->children);
    delete record;
  }
}
