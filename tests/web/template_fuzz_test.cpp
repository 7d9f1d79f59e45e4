// Hostile and random template lines for the line substitution and the row
// substitutions: a fixed corpus of nasty lines and a deterministic stream of
// their mutations, with form fields, configuration texts, registry values and
// records that carry "%" and HTML. Nothing may crash, trip a sanitizer or
// hang; every result fits its buffer, and markup that the template itself
// does not hold never appears in the page. The seed is fixed, so a failure
// replays.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "irc/registered_nick.h"
#include "platform/format.h"
#include "runtime/server_registry.h"
#include "runtime/thread_context.h"
#include "support/fuzz_random.h"
#include "tests/irc/irc_state_fixture.h"
#include "web/http_connection.h"
#include "web/http_server.h"
#include "web/page_template.h"

namespace {

using fuzz::Random;

std::string Printable(const std::string& line) { return fuzz::Printable(line, 200); }

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Pieces that Mutate inserts. Some are deliberately unfinished, such as "%time%:" and "%regkey:",
// so that whatever follows them in the line becomes their argument; the last ones are markup,
// control characters and bytes outside ASCII.
const std::vector<std::string> kWords = {
    "%", "%%", "%if%", "%then%", "%else%", "%end%", "%==%", "%!=%", "%users%", "%opers%", "%rooms%", "%s%",
    "%nick%", "%name%", "%channel%", "%room%", "%topic%", "%time%:", "%time%", "%date%", "%timestamp%",
    "%started%", "%motd%", "%motdtime%", "%stats%", "%regkey:", "%regkey:ChatServer\\ChatServerName%",
    "%regkey:..\\", "%isadmin%", "%hostname%", "%httpport%", "%html%", "%pct%", "%channels%", "%ifchannels%",
    "%regusers%", "%reguser%", "%rooms%", "%url%", "%email%", "%info%", "%authority%", "%laston%", "%ison%",
    "%c", "%Y", "%%%", "<", ">", "\"", "&", "\xC3\xA9", "\xff", "\x01", "\t", " ",
};

// Lines as the file delivery hands them on: no line feed, no NUL.
std::vector<std::string> HostileCorpus() {
  // Besides nonsense words the list has lengths at 1033 and far beyond it, conditions nested a
  // thousand deep with one "%end%" too few, time formats that contain "%time%" again, registry
  // paths that climb upwards or ask for a password, and values that grow when escaped.
  std::vector<std::string> corpus = {
      "",
      "%",
      "%%",
      "%%%",
      std::string(1033, '%'),
      std::string(1033, 'x'),
      std::string(5000, '%'),
      std::string(5000, 'a') + "%users%",
      "%if%",
      "%then%",
      "%if%%if%%then%%then%",
      Repeat("%if%", 1000) + "x" + Repeat("%then%", 1000) + "y" + Repeat("%else%", 1000) + Repeat("%end%", 999),
      Repeat("%if%x%==%", 500) + Repeat("%then%", 500),
      "%time%:",
      "%time%:%",
      "%time%:%%",
      "%time%:%%time%%:%%%%time%%%%:%%%%%%%%time%%%%%%%%:%Y",
      "%time%:" + std::string(200, 'x'),
      "%time%:" + Repeat("%c", 20),
      "%time%:%E%O%q%",
      "%regkey:",
      "%regkey:%",
      "%regkey:\\%",
      "%regkey:\\\\\\%",
      "%regkey:..\\..\\..\\..\\x%",
      "%regkey:ChatOper\\boss\\ChatPasswd%",
      "%regkey:" + std::string(2000, 'k') + "\\v%",
      "%regkey:a\x01\\b%",
      "%html%%html%%html%",
      "%pct%%pct%%pct%",
      Repeat("%html%", 300),
      Repeat("%long%", 10),
      "%users%%s%%s%%users%%users%%s%",
      "%us\x01ers% %\x7f% %\xff%",
      "100% and %nosuch%",
      "%channels%%channel%%room%%topic%%users%%s%",
      "%regusers%%nick%%rooms%%url%%email%",
      "\xC3\xA9%html%\xE2\x82\xAC",
      Repeat("\xE2\x82\xAC", 400),
  };
  return corpus;
}

// Applies one to six random edits to its own copy of the line. All choices come from random, so
// the same seed and the same order of calls give the same lines; an additional draw anywhere
// changes every line after it.
std::string Mutate(Random& random, std::string line, const std::vector<std::string>& corpus) {
  const int steps = 1 + static_cast<int>(random.Below(6));
  for (int i = 0; i < steps; ++i) {
    switch (random.Below(7)) {
      case 0:
        // The "+ 1" lets the piece land behind the last character and keeps the range from being
        // empty when the line is.
        line.insert(random.Below(line.size() + 1), kWords[random.Below(kWords.size())]);
        break;
      case 1:
        // Characters are drawn from 1 to 255, because a NUL would end the line early and hide the
        // rest from the substitution. Half of the time a "%" is taken, which opens or splits
        // words.
        line.insert(random.Below(line.size() + 1), 1, random.OneIn(2) ? '%' : char(1 + random.Below(255)));
        break;
      case 2:
        if (!line.empty()) line.erase(random.Below(line.size()), 1 + random.Below(8));
        break;
      case 3:
        if (!line.empty()) {
          const std::size_t at = random.Below(line.size());
          // Doubles a stretch of up to 40 characters. substr makes a copy first, so the insertion
          // doesn't read from the string that it is moving.
          line.insert(at, line.substr(at, 1 + random.Below(40)));
        }
        break;
      case 4:
        if (!line.empty()) line[random.Below(line.size())] = char(1 + random.Below(255));
        break;
      case 5:
        // Only the first 200 characters are added, so that the lines of 5000 don't swell each
        // mutated line.
        line += corpus[random.Below(corpus.size())].substr(0, 200);
        break;
      default:
        if (!line.empty()) line.resize(random.Below(line.size()));
        break;
    }
  }
  return line;
}

// "&" is left out on purpose: escaped text is full of it, so it says nothing about a value that
// came through raw.
bool HasMarkup(const std::string& text) { return text.find_first_of("<>\"") != std::string::npos; }

// Fills every source a template word can draw on with text that holds markup or template words, so
// that RunOne notices a value that reaches the page unescaped.
class TemplateFuzzTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    ASSERT_TRUE(registry->SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", "<b>\"x\"</b>"));
    // One line of the corpus asks for exactly this value, and RunOne fails when "secret" shows up
    // in a result.
    ASSERT_TRUE(registry->SetString(TempRegistry::ConfigPath("ChatOper\\boss"), "ChatPasswd", "secret"));
    web = std::make_unique<HttpServer>();
    web->GetDefaultPort();
    // The template code finds its servers through the thread's current server and the registry of
    // servers, so both are set before a connection is used and taken back in TearDown.
    tlsCurrentServer = web.get();
    ServerRegistry::Set(ServerRegistry::kIrc, server.get());
    IrcConfig& config = theIrcConfig();
    config.serverName = "<script>";
    config.description = "%users%\"<>";
    config.motd = "%if%<i>";
    server->localUsers = 1;

    ann = AddUser("ann", {.realName = "<img src=x onerror=alert(1)>%s%"});
    ann->isOperator = ann->isAdmin = true;
    room = AddRoom("#<b>", {ann});
    room->topic = "%users%<script>\"&";
    guard.Acquire();
    // The record has the nickname of the signed-on user, so a registered row has to join the two
    // and draws on the values of both.
    record = new RegisteredNick("ann", "pw", "", "RN1", &config.GetRegisteredNickTable(), 0, 0);
    record->url = "javascript:alert('<x>')";
    record->email = "\"><script>%email%";
    // Escaped as "&lt;" these 3000 characters would grow to 12000, far past the limit of a line.
    record->info = std::string(3000, '<');
    guard.Release();
  }
  void TearDown() override {
    ServerRegistry::Set(ServerRegistry::kIrc, nullptr);
    guard.Acquire();
    theIrcConfig().GetRegisteredNickTable().Clear();
    guard.Release();
    // The thread's pointer goes back to the IRC server before the web server is destroyed, so it
    // doesn't dangle in between.
    tlsCurrentServer = server.get();
    web.reset();
    IrcStateTest::TearDown();
  }

  // Must be called for each new connection. The fields answer to "%html%", "%pct%", "%long%" and
  // "%nick%"; the three records are only borrowed from the fixture.
  void Fill(HttpConnection& connection) {
    connection.formFields["html"] = "<script>alert(\"%users%\")</script>";
    connection.formFields["pct"] = "%%%if%%then%%";
    connection.formFields["long"] = std::string(4000, '&');
    connection.formFields["nick"] = "\"onmouseover=\"";
    connection.currentChannel = room;
    connection.currentUser = ann;
    connection.currentRegNick = record;
  }

  enum Target { kLine, kRoomRow, kUserRow, kRegisteredRow };

  // Runs line through target in the smallest buffer the contract allows,
  // with a guard band behind it; false (and a failure) when a check fails.
  bool RunOne(HttpConnection& connection, Target target, const std::string& line) {
    // The buffer is 1036 bytes, or as long as the line and its NUL if that is more. An exact size
    // puts the guard band right where an overrun would begin.
    const std::size_t size = std::max<std::size_t>(1036, line.size() + 1);
    std::vector<char> buffer(size + 64, '\x5a');
    std::copy(line.begin(), line.end(), buffer.begin());
    buffer[line.size()] = '\0';
    // The row substitutions expect the lock to be held; the line substitution is called after its
    // release.
    guard.Acquire();
    if (target == kRoomRow) connection.SubstituteChannelLine(buffer.data());
    if (target == kUserRow) connection.SubstituteUserLine(buffer.data());
    if (target == kRegisteredRow) connection.SubstituteRegUserLine(buffer.data());
    guard.Release();
    if (target == kLine) connection.SubstituteLine(buffer.data());
    const std::string result(buffer.data());
    for (std::size_t i = size; i < buffer.size(); ++i) {
      if (buffer[i] != '\x5a') {
        ADD_FAILURE() << "wrote past the buffer for " << Printable(line);
        return false;
      }
    }
    if (result.size() > kTemplateLineLimit) {
      ADD_FAILURE() << result.size() << " bytes for " << Printable(line);
      return false;
    }
    // Markup in the template itself may stay, so a result can only be judged when the line had
    // none.
    if (!HasMarkup(line) && HasMarkup(result)) {
      ADD_FAILURE() << "markup from a value: " << Printable(result) << " for " << Printable(line);
      return false;
    }
    if (result.find("secret") != std::string::npos) {
      ADD_FAILURE() << "a password on the page for " << Printable(line);
      return false;
    }
    return true;
  }

  std::unique_ptr<HttpServer> web;
  IrcUser* ann = nullptr;
  IrcChannel* room = nullptr;
  RegisteredNick* record = nullptr;
};

TEST_F(TemplateFuzzTest, CorpusAndMutationsStayBoundedAndEscaped) {
  const std::vector<std::string> corpus = HostileCorpus();
  Random random(0x6c6f71756f72ULL);
  auto connection = std::make_unique<HttpConnection>();
  Fill(*connection);
  int failures = 0;
  // The whole corpus runs on one connection, so a skip state left by one line meets the next.
  for (const std::string& line : corpus)
    for (Target target : {kLine, kRoomRow, kUserRow, kRegisteredRow})
      if (!RunOne(*connection, target, line)) ++failures;
  // Stops after five failures, since a real fault would otherwise fill the log with thousands of
  // lines.
  for (int i = 0; i < 20000 && failures < 5; ++i) {
    std::string line = Mutate(random, corpus[random.Below(corpus.size())], corpus);
    // Mostly what a delivery hands over; sometimes far more.
    if (!random.OneIn(10) && line.size() > 1033) line.resize(1033);
    // Half of the lines go to the line substitution, the rest to a row. The numbers are those of
    // Target: 0 is kLine and 1 to 3 are the rows, so the order of that enum matters.
    const Target target = static_cast<Target>(random.OneIn(2) ? 0 : 1 + random.Below(3));
    if (!RunOne(*connection, target, line)) ++failures;
    // A connection serves one response; its skip state starts afresh.
    if (random.OneIn(50)) {
      // Without a fresh connection now and then, a line that left the skip state on could leave
      // the following ones with nothing to show, and they would test little.
      connection = std::make_unique<HttpConnection>();
      Fill(*connection);
      connection->administrator = random.OneIn(2);
    }
  }
}

// The page still works after the worst of it: the skip state follows the
// control words alone.
TEST_F(TemplateFuzzTest, AThousandNestedConditionsOnlySetTheSkipState) {
  HttpConnection connection;
  Fill(connection);
  const std::string line = Repeat("%if%", 1000) + "x" + Repeat("%then%", 1000) + "shown";
  std::vector<char> buffer(line.size() + 1);
  std::copy(line.begin(), line.end(), buffer.begin());
  buffer[line.size()] = '\0';
  connection.SubstituteLine(buffer.data());
  // The first "%then%" compares "x" with nothing and shows; each further one
  // compares two empty operands and hides.
  EXPECT_STREQ(buffer.data(), "");
  // The state is a flag and not a depth: after a thousand "%if%" the single "%end%" below is
  // enough to show text again.
  EXPECT_TRUE(connection.templateSkip);
  // The array is larger than its text because the result is written into it. The count comes from
  // the one local user set in SetUp, which also makes "%s%" empty.
  char next[1036] = "%end%%users% user%s%";
  connection.SubstituteLine(next);
  EXPECT_STREQ(next, "1 user");
}

}  // namespace
