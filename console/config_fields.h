// The configuration editor's shared rules, free of widgets so that the
// invisible run (-init, no display) uses them without a display: the
// number exchange with the class library's texts, the sorted lists of the
// pages with their selection rules, the names an entry may take as a
// registry key, generated key names, and the editor's message seam.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/format.h"

class RegKey;

namespace config {

// ---- Numbers ---------------------------------------------------------------

// The class library's data-exchange texts.
inline constexpr const char* kEnterInteger = "Please enter an integer.";
// "Please enter an integer between %1 and %2." with the bounds filled in.
std::string EnterIntegerBetween(long long low, long long high);

// Reads an integer field as the class library's exchange does: blanks
// around it, an optional sign and decimal digits, nothing else. A number
// beyond what a 32-bit integer holds is no integer either. On failure the
// result is empty and message (when given) holds kEnterInteger.
std::optional<int> ParseInteger(const std::string& text, std::string* message = nullptr);
// The same with a range check; outside it the message is the range form.
std::optional<int> ParseIntegerInRange(const std::string& text, int low, int high, std::string* message = nullptr);

// The C library's decimal conversion: leading white space, a sign, digits,
// the rest ignored; 0 without leading digits. Saturates instead of
// overflowing.
long long LeadingNumber(const std::string& text);

// ---- Texts -----------------------------------------------------------------

std::string Trim(const std::string& text);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
// Control characters (below 32, and 127) have no place in a one-line
// setting: servers put these texts into protocol lines and log lines.
bool HasControlCharacters(const std::string& text);
// The refusal shown for one: "<what> may not contain control characters".
std::string ControlCharactersMessage(const std::string& what);

// ---- Key names ---------------------------------------------------------------

// A registry key name longer than this is refused by the registry itself.
inline constexpr std::size_t kMaxKeyName = 255;
// Whether an entry name typed by the administrator can name one sub-key:
// not empty, no "\" (which would nest keys), not "." or "..", no
// control characters, at most kMaxKeyName characters. message receives the
// refusal, with what naming the field ("The class name").
bool IsUsableKeyName(const std::string& name, const std::string& what, std::string* message);

// A new sub-key below parent named prefix + the decimal seconds; when that
// name exists, the next second's name is taken, so that a new entry never
// overwrites an older one made in the same second. Returns the name of the
// key it created (empty when none could be made); parent must be created.
std::string CreateUniqueKey(RegKey& parent, const std::string& prefix, long long seconds);
// The same for names made of two numbers ("RN%lld%lld"): the second number
// moves on while the name exists.
std::string CreateUniqueKey2(RegKey& parent, const std::string& prefix, long long first, long long second);

// ---- Sorted lists ----------------------------------------------------------

// A page's sorted list box: lines kept in case-insensitive order, as the
// class library's sorted list sorts them, with at most one selected line.
class SortedList {
 public:
  // Inserts line in order (after equal ones) and returns its index.
  int Add(const std::string& line);
  // Replaces every line at once, sorted as Add sorts them, with no line
  // selected: a page that lists thousands of entries fills its list in one
  // step instead of one insertion (and one view update) per line.
  void SetLines(std::vector<std::string> lines);
  // Removes the line at index; the selection then follows the rule after a
  // delete: the line now at that index, else the one before, else none.
  void RemoveAt(int index);
  // Removes the selected line with the rule above and returns its text;
  // empty when no line is selected.
  std::string RemoveSelected();
  // Index of the first line equal to text (exact, or without regard to
  // case); -1 when none.
  int Find(const std::string& text, bool ignoreCase = false) const;
  // The first line that begins with prefix, without regard to case (the
  // list's own search); -1 when none.
  int FindPrefix(const std::string& prefix) const;

  int Count() const { return int(lines_.size()); }
  const std::string& At(int index) const { return lines_[std::size_t(index)]; }
  const std::vector<std::string>& lines() const { return lines_; }
  void Clear();

  int selection() const { return selection_; }
  void Select(int index);  // -1 clears
  bool HasSelection() const { return selection_ >= 0; }
  std::string SelectedText() const { return HasSelection() ? At(selection_) : std::string(); }

  // Called after every change of lines or selection (a view follows it).
  std::function<void()> changed;

 private:
  void Notify() const {
    if (changed) changed();
  }
  std::vector<std::string> lines_;
  int selection_ = -1;
};

// ---- Messages --------------------------------------------------------------

enum class Icon { kStop, kExclamation, kInformation };
enum class Buttons { kOk, kOkCancel };
// Answers as the message-box constants: 1 OK, 2 Cancel.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;

// Every message of the editor goes through here. Without a handler it is a
// line for the operator (and OK); the desktop view installs message boxes,
// and tests install a recorder with scripted answers.
int Message(const std::string& text, Icon icon, Buttons buttons = Buttons::kOk);
using MessageHandler = std::function<int(const std::string& text, Icon icon, Buttons buttons)>;
// Returns the handler it replaces.
MessageHandler SetMessageHandler(MessageHandler handler);
bool HasMessageHandler();

}  // namespace config
