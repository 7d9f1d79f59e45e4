#include "irc/host_mask.h"

#include <vector>

#include "platform/format.h"

void HostMask::Set(std::string_view text) { pattern = ToLower(text); }

namespace {

enum WalkEnd { kNoMatch, kMatch, kAfterStar };

// One walk of pattern and text side by side, from pattern position p and
// text position t, up to the first star. A walk that reaches a star stops
// with p on the literal after the star run (a "?" right after a "*" is
// absorbed by it) and t where the text stood; what remains is then a choice
// of text position, which Match decides from its table.
WalkEnd Walk(const std::string& pattern, std::string_view text, std::size_t& p, std::size_t& t) {
  const std::size_t patternLength = pattern.size();
  const std::size_t textLength = text.size();
  while (p < patternLength && t < textLength) {
    const char c = pattern[p];
    if (c == '*') {
      while (p < patternLength && (pattern[p] == '*' || pattern[p] == '?')) ++p;
      // Stars at the end of the pattern take whatever text is left.
      return p == patternLength ? kMatch : kAfterStar;
    }
    if (c != '?' && c != ToLowerChar(text[t])) break;
    ++p;
    ++t;
  }
  // Trailing stars only count once the text is used up; "?" never does.
  if (p < patternLength && pattern[p] == '*' && t == textLength) {
    while (p < patternLength && pattern[p] == '*') ++p;
    return p == patternLength ? kMatch : kNoMatch;
  }
  return (p == patternLength && t == textLength) ? kMatch : kNoMatch;
}

// Scratch space for the star table, kept per thread so that matching does
// not allocate on every call.
struct MatchScratch {
  std::vector<std::size_t> runs;    // pattern positions of the literal after each star run
  std::vector<int> runAt;           // pattern position -> index into runs, or -1
  std::vector<unsigned char> reach; // runs.size() rows of (text length + 1)
};

constexpr std::size_t kScratchKeep = 1 << 20;

}  // namespace

// The plain algorithm tries, at every star, each later text position that
// holds the next literal and recurses; that is exponential in the number of
// stars. Whether the rest of the pattern after a star run matches from a
// given text position depends only on those two positions, so the same
// answers come from a table: reach[k][i] is true when the pattern from the
// k-th star run's literal matches the text from some position >= i that
// holds that literal. Rows are filled from the last star run backwards,
// since a walk from one run only ever looks up the next.
bool HostMask::Match(std::string_view text) const {
  if (pattern.empty()) return true;
  std::size_t p = 0;
  std::size_t t = 0;
  const WalkEnd first = Walk(pattern, text, p, t);
  if (first != kAfterStar) return first == kMatch;

  thread_local MatchScratch scratch;
  const std::size_t patternLength = pattern.size();
  const std::size_t width = text.size() + 1;
  scratch.runs.clear();
  scratch.runAt.assign(patternLength + 1, -1);
  for (std::size_t i = 0; i < patternLength;) {
    if (pattern[i] != '*') {
      ++i;
      continue;
    }
    while (i < patternLength && (pattern[i] == '*' || pattern[i] == '?')) ++i;
    if (i < patternLength) {
      scratch.runAt[i] = int(scratch.runs.size());
      scratch.runs.push_back(i);
    }
  }
  const std::size_t firstRow = std::size_t(scratch.runAt[p]);
  scratch.reach.assign(scratch.runs.size() * width, 0);

  for (std::size_t row = scratch.runs.size(); row-- > firstRow;) {
    const std::size_t literal = scratch.runs[row];
    unsigned char* reach = &scratch.reach[row * width];
    for (std::size_t i = text.size(); i-- > 0;) {
      bool matched = false;
      if (ToLowerChar(text[i]) == pattern[literal]) {
        std::size_t wp = literal;
        std::size_t wt = i;
        const WalkEnd end = Walk(pattern, text, wp, wt);
        if (end == kAfterStar)
          matched = scratch.reach[std::size_t(scratch.runAt[wp]) * width + wt] != 0;
        else
          matched = end == kMatch;
      }
      reach[i] = (matched || reach[i + 1]) ? 1 : 0;
    }
  }
  const bool result = scratch.reach[firstRow * width + t] != 0;
  if (scratch.reach.capacity() > kScratchKeep) {
    scratch.reach.clear();
    scratch.reach.shrink_to_fit();
  }
  return result;
}

std::string NormalizeMask(std::string_view mask, std::size_t nickLengthLimit) {
  enum MaskPart { kNick, kUser, kHost };
  std::string parts[3];
  MaskPart current = kNick;
  std::string piece;
  bool hostTaken = false;
  for (std::size_t i = 0; i < mask.size() && !hostTaken; ++i) {
    const char c = mask[i];
    if (c == '!') {
      parts[kNick] = piece;
      piece.clear();
      current = kUser;
    } else if (c == '@') {
      parts[kUser] = piece;
      parts[kHost] = std::string(mask.substr(i + 1));
      hostTaken = true;
    } else {
      piece += c;
      // A dot can only belong to a host, so "*.example.net" is a host mask.
      if (c == '.') current = kHost;
    }
  }
  if (!hostTaken) parts[current] = piece;
  for (std::string& part : parts)
    if (part.empty()) part = "*";

  if (parts[kNick].size() > nickLengthLimit) parts[kNick].resize(nickLengthLimit);
  std::size_t userLetters = 0;
  for (char c : parts[kUser])
    if (c != '*' && c != '?') ++userLetters;
  if (userLetters > kMaskUserLimit) parts[kUser].resize(kMaskUserLimit);
  if (parts[kHost].size() > kMaskHostLimit) parts[kHost].resize(kMaskHostLimit);
  return parts[kNick] + "!" + parts[kUser] + "@" + parts[kHost];
}

bool MakeHostWildcard(std::string& host) {
  if (host.empty()) return false;
  std::vector<std::string> pieces;
  bool numeric = true;
  std::string piece;
  for (char c : host) {
    if (c == '.') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
      continue;
    }
    if (c < '0' || c > '9') numeric = false;
    piece += c;
  }
  if (!piece.empty()) pieces.push_back(piece);

  if (numeric) {
    if (pieces.size() != 4) return false;
    host = pieces[0] + "." + pieces[1] + "." + pieces[2] + ".*";
    return true;
  }
  if (pieces.size() < 3) return false;
  std::string wildcard = "*";
  for (std::size_t i = 1; i < pieces.size(); ++i) wildcard += "." + pieces[i];
  host = wildcard;
  return true;
}

std::string MaskHost(std::string_view host) {
  std::string wildcard(host);
  MakeHostWildcard(wildcard);
  const std::size_t star = wildcard.find('*');
  if (star == std::string::npos) return std::string(host);
  if (star == 0) return "XXXXX" + wildcard.substr(1);
  return wildcard.substr(0, star) + "999";
}
