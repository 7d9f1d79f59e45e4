// Wildcard masks of the IRC server: the one matcher that kill lines, client
// classes, operator hosts, bans, silences, shuns and reserved names all rest
// on, and the routines that turn nicknames, hosts and user masks into the
// canonical nick!user@host form.
#pragma once

#include <string>
#include <string_view>

// A lower-cased pattern with "*" (any run of characters) and "?" (any one
// character). The empty pattern matches every text.
class HostMask {
 public:
  HostMask() = default;
  explicit HostMask(std::string_view pattern) { Set(pattern); }

  // Stores the pattern lower-cased (ASCII).
  void Set(std::string_view pattern);
  const std::string& GetPattern() const { return pattern; }
  bool IsEmpty() const { return pattern.empty(); }

  // Matches the text, folding its ASCII case. Runs in time proportional to
  // the pattern's length times the text's length, whatever the pattern:
  // masks come from users (SILENCE, bans) and are tested with the IRC state
  // lock held, so a pattern of many stars must not be able to stall it.
  bool Match(std::string_view text) const;

  // The pattern starts with a decimal digit: it names numeric addresses, and
  // callers match it against a user's address instead of the host name.
  bool IsNumeric() const { return !pattern.empty() && pattern[0] >= '0' && pattern[0] <= '9'; }

  std::string pattern;
};

// The longest host part NormalizeMask keeps.
constexpr std::size_t kMaskHostLimit = 64;
// The longest user part NormalizeMask keeps (when it holds more than this
// many characters other than "*" and "?").
constexpr std::size_t kMaskUserLimit = 11;

// Splits a user-typed mask into "nick!user@host": "fred" gives "fred!*@*",
// "*.example.net" gives "*!*@*.example.net", "a!b" gives "a!b@*". Empty parts
// become "*"; the nick part is cut to nickLengthLimit, the user part to 11
// and the host part to 64 characters.
std::string NormalizeMask(std::string_view mask, std::size_t nickLengthLimit);
// The same with the configured nickname limit (IrcConfig::GetNickLengthLimit).
std::string NormalizeMask(std::string_view mask);

// Rewrites a host into the wildcard that covers its neighbourhood:
// 10.1.2.3 -> 10.1.2.*, a.b.c -> *.b.c. Returns false and leaves the host
// alone when it has no such form (empty, an address without four parts, a
// name of fewer than three labels).
bool MakeHostWildcard(std::string& host);

// The host as others see it when host names are hidden:
// dial-7.isp.example -> XXXXX.isp.example, 10.20.30.40 -> 10.20.30.999;
// hosts without a wildcard form are returned unchanged.
std::string MaskHost(std::string_view host);
