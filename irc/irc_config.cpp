/*
 * Builds, empties and queries the process-wide IRC configuration: net style levels, the server's
 * own domain, reserved nicks and words, link records, administrators online and nickname
 * enforcement. Load stores the server and its hooks, then lets LoadFromRegistry fill the fields
 * that the queries read; Clear resets the load counter so that the next load acts as a first one.
 * GetHostName and IsOwnDomain also write, since they fill an empty field on first use and keep the
 * result.
 */
#include "irc/irc_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "irc/registered_nick.h"
#include "platform/random.h"
#include "runtime/clock.h"
#include "runtime/server_registry.h"
#include "runtime/server_thread.h"
#include "runtime/thread_context.h"

std::string DrawAgentPassword() {
  std::uint32_t value = 0;
  if (!platform::RandomBytes(&value, sizeof value)) {
    // The kernel's source is always there on the systems we run on; a
    // process without it must not go on with a guessable password.
    std::fprintf(stderr, "getrandom failed: %s\n", std::strerror(errno));
    std::abort();
  }
  // Masking off the top bit keeps the cast within 0 to 2147483647, so the text has no minus sign:
  // a drawn 0x80000005 becomes "5".
  return Format("%d", int(value & 0x7FFFFFFFu));
}

bool IsSafeKeyName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    // Where char is signed, a byte such as 0xE9 would be negative, compare below 0x20 and be
    // refused as a control character; the unsigned cast prevents that.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

IrcConfig::IrcConfig()
    : agentClass("BOTCLIDEF", "*", "", "*", true, 180),
      defaultClass("Z_DEFAULT", "*", "*", "*", true, 90),
      agentPassword(DrawAgentPassword()) {
  // agentClass is declared before agentPassword and therefore constructed first, so the drawn
  // password can only be copied into it here in the body.
  agentClass.password = agentPassword;
  registeredNicks.Init();
  nickEnforcement.Init();
}

IrcConfig::~IrcConfig() { Clear(); }

IrcConfig& theIrcConfig() {
  // Never destroyed: threads that outlive static destruction at exit may
  // still read it.
  static IrcConfig* config = new IrcConfig();
  return *config;
}

void IrcConfig::Load(IrcServer* ircServer, IrcServerHooks hooks) {
  // Both must be stored before the load runs: LoadServerLinks copies the server pointer into new
  // links, and the loaders call the hooks.
  server = ircServer;
  serverHooks = std::move(hooks);
  LoadFromRegistry();
  loaded = true;
}

void IrcConfig::Clear() {
  // The next LoadFromRegistry counts this up to 1, its test for a first load, so settings read
  // only then, such as the net style, are read again.
  loadCount = 0;
  servicesNick.clear();
  loadedConfigTime = 0;
  nickListConfigTime = 0;
  // A link's children are plain pointers, so they are deleted explicitly before the list releases
  // the link itself.
  for (auto& link : serverLinks) link->DeleteChildren();
  serverLinks.clear();
  for (auto& link : retiredLinks) link->DeleteChildren();
  retiredLinks.clear();
  kLines.clear();
  operators.clear();
  clientClasses.clear();
  shuns.clear();
  reservedNicks.clear();
  reservedWords.clear();
  whowasHistory.clear();
  registeredNicks.Clear();
  nickEnforcement.Clear();
}

// The style's own level passes in any style. Beyond that, style 0 admits 1 to 3, style 2 admits 1
// and 3, style 3 admits 1, and other styles admit nothing more. With netStyle 2, levels 1, 2 and 3
// pass and 0 fails.
bool IrcConfig::NetStyleAllows(int level) const {
  if (level == netStyle) return true;
  switch (netStyle) {
    case 0:
      return level >= 1 && level <= 3;
    case 2:
      return level == 1 || level == 3;
    case 3:
      return level == 1;
    default:
      return false;
  }
}

const std::string& IrcConfig::GetHostName() {
  if (!hostName.empty()) return hostName;
  // The IRC server's address, whichever thread asks first: the web server
  // may well ask before the IRC server ever does.
  std::string address;
  ServerRegistry::WithServer(ServerRegistry::kIrc, [&](ServerThread& ircThread) {
    if (const char* bound = ircThread.GetAddress()) address = bound;
  });
  if (address.empty() && tlsCurrentServer != nullptr)
    if (const char* bound = tlsCurrentServer->GetAddress()) address = bound;
  // When no address is known yet, hostName stays empty and the next call tries again.
  hostName = address;
  return hostName;
}

bool IrcConfig::IsOwnDomain(std::string_view host) {
  // The mask is built from the host name's last two labels: "irc.example.net" has dots at 3 and
  // 11, which gives "*.example.net". A name starting with a digit is taken for an address, and one
  // with a single dot has no parent domain; the mask then stays empty and the answer is false.
  if (ownDomainMask.IsEmpty()) {
    const std::string& own = GetHostName();
    if (!own.empty() && own[0] >= '0' && own[0] <= '9') return false;
    const std::size_t last = own.rfind('.');
    // A dot at position 0 has to stop here, because last - 1 would wrap around and the next search
    // would cover the whole name.
    if (last == std::string::npos || last == 0) return false;
    const std::size_t secondLast = own.rfind('.', last - 1);
    if (secondLast == std::string::npos) return false;
    ownDomainMask.Set("*." + own.substr(secondLast + 1));
  }
  return ownDomainMask.Match(host);
}

bool IrcConfig::IsReservedNick(std::string_view nick, std::string& comment) const {
  // comment is left as the caller passed it for this built-in name.
  if (netStyle == 0 && EqualsNoCase(nick, "SERVICES")) return true;
  const std::string lowered = ToLower(nick);
  for (const auto& reserved : reservedNicks) {
    if (reserved->Matches(lowered)) {
      comment = reserved->comment;
      return true;
    }
  }
  return false;
}

const ReservedWord* IrcConfig::FindReservedWord(std::string_view word) const {
  for (const auto& reserved : reservedWords)
    if (reserved->Matches(word)) return reserved.get();
  return nullptr;
}

ServerLink* IrcConfig::FindServer(std::string_view name, int scope, int state) const {
  const HostMask mask(name);
  for (const auto& link : serverLinks)
    if (ServerLink* found = link->Find(&mask, scope, state)) return found;
  return nullptr;
}

namespace {
ServerLink* FindNamedBelow(ServerLink* record, const std::string& name, int scope, int state) {
  // The two sides must agree: a direct search wants a record without throughLink, a search of the
  // other kind wants one that has it, and kScopeAny skips the test.
  const bool inScope = scope == kScopeAny || (scope == kScopeDirect) == (record->throughLink == nullptr);
  if (inScope && (state == kAnyLinkState || state == record->state) && EqualsNoCase(record->name, name))
    return record;
  if (scope == kScopeDirect) return nullptr;
  for (ServerLink* child : record->children)
    if (ServerLink* found = FindNamedBelow(child, name, scope, state)) return found;
  return nullptr;
}
}  // namespace

ServerLink* IrcConfig::FindServerNamed(const std::string& name, int scope, int state) const {
  for (const auto& link : serverLinks)
    if (ServerLink* found = FindNamedBelow(link.get(), name, scope, state)) return found;
  return nullptr;
}

std::string IrcConfig::GetServerDescription() const {
  return description + ServicesMarker + servicesNick;
}

void IrcConfig::SetAdminOnline(const std::string& nick, bool on) {
  std::lock_guard<std::mutex> hold(adminsLock);
  auto found = std::find(adminsOnline.begin(), adminsOnline.end(), nick);
  if (on) {
    if (found == adminsOnline.end()) adminsOnline.push_back(nick);
  } else if (found != adminsOnline.end()) {
    adminsOnline.erase(found);
  }
}

bool IrcConfig::IsAdminOnline(std::string_view nick) const {
  std::lock_guard<std::mutex> hold(adminsLock);
  return std::find(adminsOnline.begin(), adminsOnline.end(), nick) != adminsOnline.end();
}

std::vector<std::string> IrcConfig::GetAdminsOnline() const {
  std::lock_guard<std::mutex> hold(adminsLock);
  return adminsOnline;
}

void IrcConfig::RenameAdminOnline(const std::string& oldNick, const std::string& newNick) {
  std::lock_guard<std::mutex> hold(adminsLock);
  auto found = std::find(adminsOnline.begin(), adminsOnline.end(), oldNick);
  if (found != adminsOnline.end()) *found = newNick;
}

bool IrcConfig::AddNickEnforcement(const std::string& nick, const std::string& password,
                                   bool skipFirstWarning) {
  if (password.empty()) return AddNickEnforcementNoPassword(nick);
  if (nickEnforcement.Find(nick) != nullptr) return false;
  // The entry receives the table in its constructor and no pointer is kept here;
  // RemoveNickEnforcement looks it up by nick and deletes it.
  auto* entry = new NickEnforcement(nick, password, &nickEnforcement);
  entry->skipNextWarning = skipFirstWarning;
  return true;
}

bool IrcConfig::AddNickEnforcementNoPassword(const std::string& nick) {
  if (nickEnforcement.Find(nick) != nullptr) return false;
  auto* entry = new NickEnforcement(nick, "", &nickEnforcement);
  entry->noPassword = true;
  return true;
}

bool IrcConfig::RemoveNickEnforcement(const std::string& nick) {
  HashEntry* entry = nickEnforcement.Find(nick);
  if (entry == nullptr) return false;
  delete entry;
  return true;
}

std::string NormalizeMask(std::string_view mask) {
  return NormalizeMask(mask, std::size_t(theIrcConfig().GetNickLengthLimit()));
}

std::vector<std::string> IrcConfig::BuildSoundChunks(const std::vector<std::string>& names) {
  std::vector<std::string> chunks;
  std::string chunk;
  for (const std::string& name : names) {
    std::string sound;
    // The extension starts at the first dot: "bell.au" yields "bell", while "a.b.au" has the
    // extension ".b.au" and is left out. ".au" alone yields an empty name and is left out too.
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos)
      sound = name;
    else if (EqualsNoCase(std::string_view(name).substr(dot), ".au"))
      sound = name.substr(0, dot);
    if (sound.empty()) continue;
    // The length is tested before a name is added, so a chunk may exceed 412: at exactly 412, a
    // comma and an 8-letter name bring it to 421, and the name after that opens a new chunk.
    if (chunk.size() > 412) {
      chunks.push_back(chunk);
      chunk.clear();
    }
    if (!chunk.empty()) chunk += ',';
    chunk += sound;
  }
  if (!chunk.empty()) chunks.push_back(chunk);
  return chunks;
}
