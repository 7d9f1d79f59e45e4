/*
 * Holds the editor's rules that need no widgets. Parsers turn field texts into numbers, strictly
 * for input that can be refused and leniently for a leading number. Name checks and key creation
 * give each new entry a sub-key of its own. SortedList keeps its lines ordered and its selection
 * in range, and reports changes through one callback. Messages go to a replaceable handler guarded
 * by a mutex, or to the process's message box when none is set.
 */
#include "console/config_fields.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

#include "platform/registry_store.h"
#include "runtime/process_settings.h"
#include "runtime/reg_key.h"

namespace config {

std::string EnterIntegerBetween(long long low, long long high) {
  return Format("Please enter an integer between %lld and %lld.", low, high);
}

// Scans once from left to right: blanks, sign, digits, blanks. Whatever is left over makes the
// text invalid, so "12 a" and a lone "-" are both refused.
std::optional<int> ParseInteger(const std::string& text, std::string* message) {
  std::size_t at = 0;
  auto blank = [&](std::size_t i) { return i < text.size() && std::isspace(static_cast<unsigned char>(text[i])); };
  while (blank(at)) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t digitsFrom = at;
  long long value = 0;
  bool overflow = false;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at++] - '0');
    // The cap is one above INT_MAX because a negative number may reach that far: "-2147483648"
    // passes as INT_MIN, while "2147483648" fails the check against INT_MAX below. Anything larger
    // sets overflow, and holding value at the cap keeps a long run of digits from overflowing it.
    if (value > 1LL + INT_MAX) overflow = true, value = 1LL + INT_MAX;
  }
  const bool haveDigits = at > digitsFrom;
  while (blank(at)) ++at;
  if (negative) value = -value;
  if (!haveDigits || at != text.size() || overflow || value > INT_MAX || value < INT_MIN) {
    if (message != nullptr) *message = kEnterInteger;
    return std::nullopt;
  }
  return int(value);
}

std::optional<int> ParseIntegerInRange(const std::string& text, int low, int high, std::string* message) {
  std::optional<int> value = ParseInteger(text, message);
  // A text that is no integer skips this test and keeps the message ParseInteger gave it.
  if (value && (*value < low || *value > high)) {
    if (message != nullptr) *message = EnterIntegerBetween(low, high);
    return std::nullopt;
  }
  return value;
}

long long LeadingNumber(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // Once value reaches a tenth of LLONG_MAX, further digits are read but no longer added, so the
    // multiplication cannot overflow.
    if (value < LLONG_MAX / 10) value = value * 10 + (text[at] - '0');
    ++at;
  }
  return negative ? -value : value;
}

std::string TrimLeft(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return text.substr(at);
}

std::string TrimRight(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(0, end);
}

std::string Trim(const std::string& text) { return TrimLeft(TrimRight(text)); }

bool HasControlCharacters(const std::string& text) {
  // The bytes are taken as unsigned; as signed chars, those from 128 up would be negative and
  // count as below 32.
  for (unsigned char c : text)
    if (c < 32 || c == 127) return true;
  return false;
}

std::string ControlCharactersMessage(const std::string& what) {
  return what + " may not contain control characters";
}

// The tests run in order and the first that fails supplies the refusal, so a name with several
// problems reports one. The length is counted in bytes.
bool IsUsableKeyName(const std::string& name, const std::string& what, std::string* message) {
  std::string refusal;
  if (name.empty())
    refusal = what + " may not be empty";
  else if (name.find('\\') != std::string::npos)
    refusal = what + " may not contain \"\\\"";
  else if (name == "." || name == "..")
    refusal = what + " may not be \".\" or \"..\"";
  else if (HasControlCharacters(name))
    refusal = ControlCharactersMessage(what);
  else if (name.size() > kMaxKeyName)
    refusal = Format("%s may not be longer than %zu characters", what.c_str(), kMaxKeyName);
  if (refusal.empty()) return true;
  if (message != nullptr) *message = refusal;
  return false;
}

namespace {
// Tries names from make(0), make(1), ... until one is new.
template <typename MakeName>
std::string CreateFirstNew(RegKey& parent, MakeName make) {
  if (parent.handle == nullptr) return std::string();
  for (int attempt = 0; attempt < 100000; ++attempt) {
    const std::string name = make(attempt);
    HKEY key = nullptr;
    bool created = false;
    // Creating the key and looking at created settles in one step whether the name was free,
    // leaving no gap between a check and the creation. An error ends the search, since it is not a
    // matter of the name being taken.
    if (registry::CreateKey(parent.handle, name, false, &key, &created) != ERROR_SUCCESS) return std::string();
    registry::CloseKey(key);
    if (created) return name;
  }
  return std::string();
}
}  // namespace

// With prefix "X" and seconds 1000 the names tried are X1000, X1001 and so on.
std::string CreateUniqueKey(RegKey& parent, const std::string& prefix, long long seconds) {
  return CreateFirstNew(parent, [&](int n) { return Format("%s%lld", prefix.c_str(), seconds + n); });
}

// The numbers are joined without a separator: after prefix "RN", 12 and 7 give RN127, then RN128.
std::string CreateUniqueKey2(RegKey& parent, const std::string& prefix, long long first, long long second) {
  return CreateFirstNew(parent, [&](int n) { return Format("%s%lld%lld", prefix.c_str(), first, second + n); });
}

// ---- SortedList ------------------------------------------------------------

int SortedList::Add(const std::string& line) {
  // Passing over equal lines puts a new one behind them: adding "bee" to "ant", "Bee", "cat"
  // returns index 2.
  std::size_t at = 0;
  while (at < lines_.size() && CompareNoCase(lines_[at], line) <= 0) ++at;
  lines_.insert(lines_.begin() + long(at), line);
  // Keeps the selection on the same line when the insertion pushes that line down. With nothing
  // selected, -1 is below any index and stays.
  if (selection_ >= int(at)) ++selection_;
  Notify();
  return int(at);
}

void SortedList::SetLines(std::vector<std::string> lines) {
  // The stable sort keeps equal lines in the order given, which is the order repeated calls of Add
  // would produce.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  lines_ = std::move(lines);
  selection_ = -1;
  Notify();
}

// The selection moves to the place of the removal, whichever line was selected before. Of three
// lines, removing index 0 selects 0 and removing index 2 selects 1.
void SortedList::RemoveAt(int index) {
  if (index < 0 || index >= Count()) return;
  lines_.erase(lines_.begin() + index);
  if (index < Count())
    selection_ = index;
  else
    selection_ = index - 1;  // -1 when the list is empty now
  Notify();
}

std::string SortedList::RemoveSelected() {
  if (!HasSelection()) return std::string();
  // The text is copied first, because RemoveAt erases the line and moves the selection.
  std::string text = SelectedText();
  RemoveAt(selection_);
  return text;
}

int SortedList::Find(const std::string& text, bool ignoreCase) const {
  for (int i = 0; i < Count(); ++i)
    if (ignoreCase ? EqualsNoCase(At(i), text) : At(i) == text) return i;
  return -1;
}

// An empty prefix matches the first line, if there is one.
int SortedList::FindPrefix(const std::string& prefix) const {
  for (int i = 0; i < Count(); ++i)
    if (At(i).size() >= prefix.size() && EqualsNoCase(At(i).substr(0, prefix.size()), prefix)) return i;
  return -1;
}

void SortedList::Clear() {
  lines_.clear();
  selection_ = -1;
  Notify();
}

void SortedList::Select(int index) {
  selection_ = (index >= 0 && index < Count()) ? index : -1;
  Notify();
}

// ---- Messages --------------------------------------------------------------

namespace {
std::mutex handlerLock;
// Callers must hold handlerLock while they use the returned reference.
MessageHandler& Handler() {
  static MessageHandler handler;
  return handler;
}
}  // namespace

int Message(const std::string& text, Icon icon, Buttons buttons) {
  MessageHandler handler;
  {
    std::lock_guard<std::mutex> hold(handlerLock);
    // Copied under the lock but called after its release: the mutex is not recursive, so a handler
    // that itself calls Message or SetMessageHandler would otherwise lock it twice.
    handler = Handler();
  }
  if (handler) return handler(text, icon, buttons);
  // The process's one message box: a line for the operator, and on a
  // desktop the console's box; without anyone to ask, OK is the answer.
  const unsigned type = (buttons == Buttons::kOk ? kMbOk : kMbOkCancel) |
                        (icon == Icon::kStop          ? kMbIconStop
                         : icon == Icon::kExclamation ? kMbIconExclamation
                                                      : kMbIconInformation);
  return ShowMessageBoxOfType(text, "Loquorium", type, kIdOk);
}

// An empty handler brings back the message box. The old one is returned so that a caller can put
// it back later.
MessageHandler SetMessageHandler(MessageHandler handler) {
  std::lock_guard<std::mutex> hold(handlerLock);
  MessageHandler old = std::move(Handler());
  Handler() = std::move(handler);
  return old;
}

bool HasMessageHandler() {
  std::lock_guard<std::mutex> hold(handlerLock);
  return bool(Handler());
}

}  // namespace config
