/*
 * Turns configuration text into patterns that are ready to match, and checks operator passwords.
 * Client classes and kill lines normalise their masks once, in the constructor, with empty parts
 * widened to "*", so the Matches templates in the header test against finished patterns. Kill
 * lines and nick enforcements also take their creation time from Clock.
 */
#include "irc/access_entries.h"

#include "runtime/clock.h"

namespace {

std::string_view TrimLeft(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' ||
                                 text[start] == '\n'))
    ++start;
  // For all-blank text start equals size(), which substr accepts; the empty result then becomes
  // "*" through OrStar.
  return text.substr(start);
}

std::string_view OrStar(std::string_view text) { return text.empty() ? std::string_view("*") : text; }

}  // namespace

bool SecretEquals(std::string_view given, std::string_view expected) {
  // A length mismatch sets a bit that the later ORs cannot clear: "abc" against "abcd" fails
  // though all three compared characters agree.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  const std::size_t length = given.size() < expected.size() ? given.size() : expected.size();
  for (std::size_t i = 0; i < length; ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

ClientClass::ClientClass(const std::string& name, std::string_view userMaskText,
                         const std::string& password, std::string_view hostMaskText,
                         bool multipleClients, std::int32_t pingSeconds)
    : name(name),
      userMask(OrStar(TrimLeft(userMaskText))),
      password(password),
      hostMask(OrStar(TrimLeft(hostMaskText))),
      pingSeconds(pingSeconds),
      multipleClients(multipleClients) {}

KLine::KLine(const std::string& userHostText, const std::string& reasonText)
    : userHost(userHostText), reason(reasonText), created(Clock::Now()) {
  const std::size_t at = userHostText.find('@');
  std::string_view userPart;
  std::string_view hostPart = userHostText;
  if (at != std::string::npos) {
    userPart = std::string_view(userHostText).substr(0, at);
    hostPart = std::string_view(userHostText).substr(at + 1);
  }
  user = ToLower(OrStar(userPart));
  host = ToLower(OrStar(hostPart));
  maskText = "*!" + user + "@" + host;
  mask.Set(maskText);
}

OperatorDefinition::OperatorDefinition(const std::string& name, const std::string& password,
                                       bool global, bool admin, std::int32_t uMatch)
    : name(name), password(password), global(global), admin(admin), uMatch(uMatch) {}

bool OperatorDefinition::CheckPassword(std::string_view given) {
  if (!SecretEquals(given, password)) return false;
  useCount.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The base is constructed first and enters the table before password and created are set, so the
// exclusive hold must span the whole construction.
NickEnforcement::NickEnforcement(const std::string& nick, const std::string& password,
                                 HashTable* table)
    : HashEntry(nick, table), password(password), created(Clock::Now()) {}
