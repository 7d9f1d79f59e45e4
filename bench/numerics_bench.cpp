// Figures for numeric lines and prefixed messages: how fast a numeric line
// is formatted from its table row, and what one room message costs when it
// is built once and each of many recipients picks its text.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"

namespace {

// Runs three timed loops one after another in a single thread and prints a rate for each. The
// sizes of the texts they produce all go into one running total, which also decides the exit code,
// so the result of each timed call is used. The message loop needs a user entry, so main takes the
// user table's exclusive lock first and holds it until it returns.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  const int lines = 1000000;
  std::size_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lines; ++i)
    total += FormatNumericLine(NumericKind::kReply, 352, "irc.example.net", "alice", "#room", "user",
                               "host.example.net", "irc.example.net", "bob", "H", 0, "Bob Example")
                 .size();
  double elapsed = Seconds(start);
  std::printf("352 lines formatted: %d in %.3f s (%.0f per second, %zu bytes)\n", lines, elapsed, lines / elapsed,
              total);

  start = std::chrono::steady_clock::now();
  // The remainder walks the numbers 401 to 515 and starts over: i = 114 asks for 515 and i = 115
  // for 401 again.
  for (int i = 0; i < lines; ++i) total += LookupNumeric(NumericKind::kError, 401 + i % 115).text.size();
  elapsed = Seconds(start);
  std::printf("row lookups: %d in %.3f s (%.0f per second)\n", lines, elapsed, lines / elapsed);

  // Declared ahead of the user and still in scope at its delete, so the entry is made and
  // destroyed under the lock.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  auto* user = new IrcUser("alice", &UserTable());
  user->userName = "user";
  user->SetHost("dial-7.isp.example.net");
  const int messages = 100000;
  const int recipients = 200;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < messages; ++i) {
    auto* message = new PrefixedMessage("PRIVMSG #room :hello there, everybody", user);
    for (int r = 0; r < recipients; ++r) total += message->GetText(nullptr)->size();
    // Released only after the last recipient has read, since the text is reached through the
    // message.
    message->Release();
  }
  elapsed = Seconds(start);
  std::printf("prefixed messages: %d built, each read by %d recipients, in %.3f s (%.0f messages per second)\n",
              messages, recipients, elapsed, messages / elapsed);
  delete user;
  return total == 0 ? 1 : 0;
}
