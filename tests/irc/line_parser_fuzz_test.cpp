// Hostile and random input for the line parser: a fixed corpus of nasty
// lines and a deterministic stream of their mutations, fed through the whole
// receive path (the connection's state machine, the parser, the command
// handlers). Nothing here may crash, trip a sanitizer or hang, every reply
// must be a well-formed line, and the connection (or a fresh one) must still
// answer a known command afterwards. The seed is fixed, so a failure replays.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "irc/command_table.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/connection.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "support/fuzz_random.h"
#include "support/ports.h"
#include "support/registry_fixture.h"
#include "support/server_run.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

const std::string kNotRegistered = ":irc.test 451 * :You have not registered";

// A line as a failure message can show it: control and high bytes escaped,
// long runs cut.
std::string Printable(const std::string& line) { return fuzz::Printable(line, 160); }

using fuzz::Random;

// Lines as the connection's line assembly hands them on: no CR, LF or NUL.
std::vector<std::string> HostileCorpus() {
  std::vector<std::string> corpus = {
      "",
      " ",
      "        ",
      ":",
      "::",
      ": ",
      ":: ::",
      ":prefix",
      ":prefix ",
      ":prefix :",
      ":prefix ::",
      ":a :b :c",
      ",",
      ",,,, ,,,",
      ":,",
      "JOIN",
      "JOIN ",
      "JOIN :",
      "join,#a,#b",
      "\x03JOIN #a",
      "\x03join",
      "\x03",
      "PRIVMSG",
      "PRIVMSG :",
      "PRIVMSG nickserv :identify",
      "PRIVMSG NickServ IDENTIFY secret",
      "PASS",
      "PASS :",
      "PASSWORD a b c",
      "NICK",
      "NICK :",
      "NICK %s%n%x%p",
      "USER a b c :%s%s%s%s",
      "USER :::",
      "MODE %n %n %n",
      "0",
      "000",
      "001",
      "999999999999999999999 x",
      "-1 x",
      "421 victim :relayed?",
      "001 victim :Welcome",
      "PING",
      "PONG",
      "PONG :",
      "TIMESYNCH",
      "TIMESYNCH -99999999999",
      "TIMESYNCH 99999999999999999999",
      "SQUIT",
      "SERVER",
      "SERVER a 1 :b",
      "ERROR :",
      "\xc3\xa9t\xc3\xa9 \xff\xfe\xfd",
      "\xff\xff\xff\xff",
      "\x80\x81 :\x82",
      "PRIVMSG #\xe2\x82\xac :\xf0\x9f\x98\x80",
      "\x01\x02\x04\x05\x06\x07\x08\x09\x0b\x0c\x0e\x1f\x7f",
      "\t\tJOIN\t#a",
      "A B C D E F G H I J K L M N O P Q R S T U V W X Y Z",
      "PRIVMSG 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 :21",
      "MODE #a +ooooooooooooooooooo a b c d e f g h i j k l m n o p q r s",
      std::string(4000, 'x'),
      std::string(4000, ' '),
      std::string(4000, ':'),
      std::string(4000, ','),
      "PRIVMSG x :" + std::string(3988, 'y'),
      ":" + std::string(3000, 'p') + " PRIVMSG x :y",
      ":" + std::string(600, 'p') + " " + std::string(600, 'q'),
      std::string(511, 'J') + "OIN",
      "JOIN " + std::string(507, '#'),
      "PRIVMSG x :" + std::string(501, 'z') + "%s%n",
  };
  std::string params;
  for (int i = 0; i < 40; ++i) params += Format(" p%d", i);
  corpus.push_back("PRIVMSG" + params);
  corpus.push_back(":src PRIVMSG" + params);
  return corpus;
}

std::vector<std::string> CommandWords() {
  std::vector<std::string> words;
  for (const CommandInfo* row = CommandTable(); row->word != nullptr; ++row) words.emplace_back(row->word);
  return words;
}

// Bytes that matter to a splitter, plus the rest of the byte range.
char RandomByte(Random& random) {
  static const char kInteresting[] = {' ', ':', ',', '#', '!', '@', '%', '*', '\x03', '\x01', '\x7f', '\xff', '\x80'};
  if (random.OneIn(2)) return kInteresting[random.Below(sizeof kInteresting)];
  char c;
  do c = static_cast<char>(random.Below(256));
  while (c == '\0' || c == '\r' || c == '\n');
  return c;
}

std::string RandomText(Random& random, std::size_t maxLength) {
  std::string text(random.Below(maxLength + 1), ' ');
  for (char& c : text) c = RandomByte(random);
  return text;
}

// A command word of the table with random parameters, or a corpus line with
// a few random edits.
std::string NextLine(Random& random, const std::vector<std::string>& corpus, const std::vector<std::string>& words,
                     bool linkPrefix) {
  std::string line;
  if (random.OneIn(2)) {
    std::string word = words[random.Below(words.size())];
    if (random.OneIn(4)) word = ToLower(word);
    line = word;
    const std::size_t count = random.Below(20);
    for (std::size_t i = 0; i < count; ++i) {
      line += random.OneIn(8) ? "," : " ";
      if (i + 1 == count && random.OneIn(2)) line += ":";
      line += RandomText(random, random.OneIn(10) ? 600 : 12);
    }
  } else {
    line = corpus[random.Below(corpus.size())];
    const std::size_t edits = 1 + random.Below(4);
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t at = random.Below(line.size() + 1);
      switch (random.Below(5)) {
        case 0:
          line.insert(at, 1, RandomByte(random));
          break;
        case 1:
          line.erase(at, random.Below(16));
          break;
        case 2:
          if (at < line.size()) line[at] = RandomByte(random);
          break;
        case 3:
          line.insert(at, RandomText(random, 40));
          break;
        default:
          line.insert(at, line.substr(0, random.Below(line.size() + 1)));
          break;
      }
    }
  }
  if (linkPrefix && random.OneIn(2)) line = ":" + RandomText(random, 20) + " " + line;
  if (line.size() > 4000) line.resize(4000);
  return line;
}

// A connection that keeps what it would send instead of queueing it on a
// socket.
class FuzzConnection : public IrcConnection {
 public:
  bool SendLine(const std::string& text) override {
    sent.push_back(text);
    return true;
  }
  std::vector<std::string> sent;

 protected:
  bool SocketClosed() override { return false; }
};

enum class Peer { kBare, kClient, kLink };

const char* PeerName(Peer peer) {
  switch (peer) {
    case Peer::kBare:
      return "BareConnection";
    case Peer::kClient:
      return "RegisteredClient";
    default:
      return "ServerLink";
  }
}
void PrintTo(Peer peer, std::ostream* out) { *out << PeerName(peer); }

class LineParserFuzzTest : public IrcStateTest, public ::testing::WithParamInterface<Peer> {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    AcceptLines();
    // Handlers pause for seconds (refusals, the OPER pause, a fresh nick's
    // first room MODE); random lines hit them often.
    Clock::SetScale(1000);
  }
  void TearDown() override {
    conn.reset();
    Clock::SetScale(1);
    IrcStateTest::TearDown();
  }

  // A fresh connection of the kind under test; the old one (closed by what
  // it was sent, e.g. QUIT) and what it left behind go first.
  void Reopen() {
    conn.reset();
    {
      // The rooms stay: what a session left in them is more for the next.
      guard.Acquire();
      UserTable().Clear();
      UserTable().Init();
      for (auto& link : theIrcConfig().serverLinks) link->DeleteChildren();
      theIrcConfig().serverLinks.clear();
      guard.Release();
    }
    conn = std::make_unique<FuzzConnection>();
    ASSERT_TRUE(conn->OnOpen(0));
    ASSERT_EQ(conn->stateMachine.state, 2);
    if (GetParam() == Peer::kClient) {
      conn->nick = Format("fuzzer%d", ++sessions);
      conn->registered = true;
      AddUser(conn->nick, {.connectionId = conn->GetConnectionId(), .bare = true});
    } else if (GetParam() == Peer::kLink) {
      // Through the handshake itself, as a peer of ours comes in.
      guard.Acquire();
      auto record = std::make_unique<ServerLink>("peer.test", 0, "");
      record->passwordIn = "fuzz-pw";
      theIrcConfig().serverLinks.push_back(std::move(record));
      guard.Release();
      ASSERT_TRUE(Feed("PASS :fuzz-pw XXLQ140XX"));
      ASSERT_TRUE(Feed("SERVER peer.test 1 :Peer"));
      ASSERT_TRUE(conn->registered);
      ASSERT_NE(conn->serverLink, nullptr);
    }
  }

  // Feeds one line; false when the connection asked to be closed.
  bool Feed(const std::string& line) {
    conn->sent.clear();
    const bool open = conn->OnLine(kLineReceived, line.c_str());
    for (const std::string& out : conn->sent) {
      EXPECT_LE(out.size(), 512u) << "after: " << Printable(line);
      EXPECT_EQ(out.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << "after: " << Printable(line);
    }
    return open;
  }

  // The line a known command gets from this kind of connection. Random
  // NICK and USER lines may have registered a bare one meanwhile.
  void ExpectStillAnswers() {
    if (GetParam() == Peer::kLink) {
      // A registered link is past every gate: the line reaches its handler
      // and the link stays up.
      EXPECT_TRUE(Feed(":peer.test VERSION"));
      std::string params = "VERSION";
      EXPECT_EQ(conn->ParseLine(params), 1);
      EXPECT_EQ(conn->stateMachine.event, kTokenVersion);
    } else if (!conn->registered) {
      ASSERT_TRUE(Feed("JOIN #probe"));
      EXPECT_EQ(conn->sent, std::vector<std::string>{kNotRegistered});
    } else {
      ASSERT_TRUE(Feed("PROBEWORD x"));
      EXPECT_EQ(conn->sent, std::vector<std::string>{":irc.test 421 " + conn->nick + " PROBEWORD :Unknown command"});
    }
  }

  std::unique_ptr<FuzzConnection> conn;
  int sessions = 0;
};

TEST_P(LineParserFuzzTest, CorpusAndMutationsNeverBreakTheConnection) {
  const bool link = GetParam() == Peer::kLink;
  const std::vector<std::string> corpus = HostileCorpus();
  const std::vector<std::string> words = CommandWords();
  ASSERT_EQ(words.size(), static_cast<std::size_t>(kCommandCount));

  Reopen();
  int closes = 0;
  auto feedAll = [&](const std::string& line) {
    SCOPED_TRACE(Printable(line));
    if (!Feed(line)) {
      ++closes;
      Reopen();
    }
  };
  for (const std::string& line : corpus) feedAll(line);
  for (const std::string& line : corpus) feedAll(link ? ":peer.test " + line : ":x " + line);
  // Every word of the table, bare and with a hostile parameter.
  for (const std::string& word : words) {
    feedAll(word);
    feedAll(word + " :" + std::string(600, '%'));
  }
  if (HasFatalFailure()) return;

  Random random(0x10c0u + static_cast<unsigned>(GetParam()));
  for (int i = 0; i < 3000 && !HasFatalFailure(); ++i) feedAll(NextLine(random, corpus, words, link));
  if (HasFatalFailure()) return;

  // Closing is for exit commands, not for bad input: most lines leave the
  // connection open. The one left open still answers like a new one.
  EXPECT_LT(closes, 400);
  ExpectStillAnswers();
  // The end of a fuzzed connection is handled like any other.
  conn->OnLine(closes % 2 == 0 ? kLineClosed : kLineError, nullptr);
  Reopen();
  ExpectStillAnswers();
}

INSTANTIATE_TEST_SUITE_P(Peers, LineParserFuzzTest, ::testing::Values(Peer::kBare, Peer::kClient, Peer::kLink),
                         [](const ::testing::TestParamInfo<Peer>& info) { return std::string(PeerName(info.param)); });

// The same kind of input as raw bytes over real sockets, where CR, LF, NUL
// and lines that arrive in pieces reach the connection's line assembly too.
class LineParserSocketFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = TempRegistry::ConfigPath();
    port = FreePort();
    ASSERT_TRUE(registry.SetString(root, "Hostname", "127.0.0.1"));
    ASSERT_TRUE(registry.SetDword(root, "DNS", 0));
    ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("IRC"), "Ports", Format("%d", port)));
    ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", "irc.test"));
    ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatNoSpoof", 0));
    server = new IrcServer("IRC");
    run = std::make_unique<ServerRun>(server);
    ASSERT_TRUE(run->WaitStarted());
  }
  void TearDown() override {
    if (run) {
      EXPECT_TRUE(run->Stop());
    }
  }

  TempRegistry registry;
  int port = 0;
  IrcServer* server = nullptr;
  std::unique_ptr<ServerRun> run;
};

TEST_F(LineParserSocketFuzzTest, RawHostileBytesLeaveEveryConnectionAnswering) {
  const std::vector<std::string> corpus = HostileCorpus();
  std::vector<std::string> words;
  // QUIT is the probe; a random one would end the session early, and so
  // would SERVER, whose refused handshake closes the connection.
  for (const std::string& word : CommandWords())
    if (word != "QUIT" && word != "SERVER") words.push_back(word);
  Random random(0x50c7u);
  for (int session = 0; session < 4; ++session) {
    SCOPED_TRACE(session);
    LineClient client(port);
    ASSERT_TRUE(client.Connected());
    std::string stream;
    for (int i = 0; i < 150; ++i) {
      std::string line = NextLine(random, corpus, words, false);
      if (ToUpper(line).find("QUIT") != std::string::npos || ToUpper(line).find("SERVER") != std::string::npos)
        continue;
      // Line ends of every form, stray NULs and CRs inside lines.
      static const char* const kEnds[] = {"\r\n", "\n", "\r", "\n\r", "\r\r\n"};
      if (random.OneIn(8) && !line.empty()) line[random.Below(line.size())] = random.OneIn(2) ? '\0' : '\r';
      stream += line;
      stream += kEnds[random.Below(5)];
    }
    // Sent in uneven pieces, so that lines cross reads.
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t piece = 1 + random.Below(3000);
      ASSERT_TRUE(client.SendRaw(stream.substr(at, piece)));
      at += piece;
    }
    const std::string reason = Format("probe-%d", session);
    ASSERT_TRUE(client.SendRaw("\r\nQUIT :" + reason + "\r\n"));
    std::string answer;
    ASSERT_TRUE(client.WaitFor("(" + reason + ")", &answer, 30000));
    EXPECT_EQ(answer.rfind("ERROR :Closing Link: ", 0), 0u) << answer;
    for (const std::string& seen : client.seen()) {
      EXPECT_LE(seen.size(), 512u) << seen;
      EXPECT_EQ(seen.find('\0'), std::string::npos) << seen;
    }
    EXPECT_TRUE(client.WaitClosed(30000));
  }

  // And the server still takes and answers a new client.
  LineClient last(port);
  ASSERT_TRUE(last.SendLine("JOIN #probe"));
  std::string line;
  ASSERT_TRUE(last.ReadLine(line, 30000));
  EXPECT_EQ(line, kNotRegistered);
}

}  // namespace
