/*
 * Checks how reference-counted messages are shared, queued, written and traced, first on their own
 * and then on a running server. A message starts with one reference that belongs to its builder; a
 * queue adds its own through AddUnique(), and the last Release() destroys the message, which the
 * destroyed counter makes visible. The message itself remembers the connection ids it was queued
 * for, so a second try for the same id is refused even after it has left the queue. The trace
 * tests turn on a process-wide switch and read the log to see that passwords are masked.
 */
#include "runtime/message.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "frame_fixture.h"
#include "runtime/log.h"
#include "runtime/process_settings.h"
#include "support/temp_dir.h"

namespace {

std::atomic<int> destroyed{0};

// A message that counts its destruction.
class TrackedMessage : public Message {
 public:
  explicit TrackedMessage(const std::string& text) : Message(text) {}

 protected:
  // Protected, so test code cannot delete a message or put one on the stack; Release() is the way
  // it goes.
  ~TrackedMessage() override { destroyed.fetch_add(1); }
};

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override { destroyed = 0; }
};

TEST_F(MessageTest, LastReleaseDestroys) {
  auto* m = new TrackedMessage("PING");
  EXPECT_EQ(m->GetRefCount(), 1);
  m->AddRef();
  EXPECT_FALSE(m->Release());
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(m->Release());
  EXPECT_EQ(destroyed, 1);
}

// ---------------------------------------------------------------- MessageRef

static_assert(std::is_convertible_v<MessageRef<TrackedMessage>, MessageRef<Message>>);
// A handle converts from derived to base but not back, and it does not turn into a bool by itself,
// so it cannot slip into a bool parameter.
static_assert(!std::is_convertible_v<MessageRef<Message>, MessageRef<TrackedMessage>>);
static_assert(!std::is_convertible_v<MessageRef<Message>, bool>);

TEST_F(MessageTest, MadeMessageHasOneReferenceThatTheHandleDropsAtScopeEnd) {
  ConnQueue queue(1);
  {
    auto m = MakeMessage<TrackedMessage>("PING");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetRefCount(), 1);
    EXPECT_EQ((*m).GetBaseText(), "PING");
    // AddUnique() takes a bare pointer and adds the queue's own reference, which raises the count
    // from 1 to 2 and lets the handle go out of scope first.
    EXPECT_TRUE(queue.AddUnique(m.get()));
    EXPECT_EQ(m->GetRefCount(), 2);
  }
  // The queue's own reference outlives the handle.
  EXPECT_EQ(destroyed, 0);
  ASSERT_EQ(queue.GetCount(), 1);
  EXPECT_EQ(queue.GetHead()->GetRefCount(), 1);
  EXPECT_EQ(queue.ReleaseAll(), 1);
  EXPECT_EQ(destroyed, 1);

  { auto m = MakeMessage<TrackedMessage>("dropped unused"); }
  EXPECT_EQ(destroyed, 2);
  MessageRef<> empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.get(), nullptr);
}

// Each way of handing a handle on: how many references the message has
// afterwards, whether the source still holds one, and how many messages the
// step itself destroyed. Whatever the step, the message is destroyed exactly
// once when the handles go.
TEST_F(MessageTest, HandlesTakeAReferenceOnCopyAndNoneOnMove) {
  using Source = MessageRef<TrackedMessage>;
  using Target = MessageRef<Message>;
  struct Case {
    const char* step;
    std::function<void(Source&, Target&)> run;
    int refCount;
    bool sourceHolds;
    int destroyedByStep;
  };
  // In the copy rows a temporary adds a reference and is then moved into the target, so the count
  // is 2 and not 3. Move rows leave it at 1 and empty the source. Detach() gives up the pointer
  // without releasing it and Adopt() takes it without adding, so the pair passes one reference on.
  const Case cases[] = {
      {"copy", [](Source& s, Target& t) { t = Source(s); }, 2, true, 0},
      {"copy to the base", [](Source& s, Target& t) { t = Target(s); }, 2, true, 0},
      {"copy-assign to the base", [](Source& s, Target& t) { t = s; }, 2, true, 0},
      {"move", [](Source& s, Target& t) { t = Source(std::move(s)); }, 1, false, 0},
      {"move to the base", [](Source& s, Target& t) { t = Target(std::move(s)); }, 1, false, 0},
      {"move-assign to the base", [](Source& s, Target& t) { t = std::move(s); }, 1, false, 0},
      {"self-assign",
       [](Source& s, Target&) {
         // Self-assignment on the sole reference: releasing the old message before taking the new
         // one would destroy the very message being assigned.
         Source& alias = s;
         s = alias;
       },
       1, true, 0},
      {"assign over a held message",
       [](Source& s, Target& t) {
         t = MakeMessage<TrackedMessage>("older");
         t = s;
       },
       2, true, 1},
      {"detach and adopt", [](Source& s, Target& t) { t = Target::Adopt(s.Detach()); }, 1, false, 0},
      {"copy then detach", [](Source& s, Target& t) { t = Target::Adopt(Target(s).Detach()); }, 2, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    destroyed = 0;
    {
      Source source = MakeMessage<TrackedMessage>("PING");
      TrackedMessage* raw = source.get();
      Target target;
      c.run(source, target);
      EXPECT_EQ(raw->GetRefCount(), c.refCount);
      EXPECT_EQ(static_cast<bool>(source), c.sourceHolds);
      if (c.sourceHolds) {
        EXPECT_EQ(source.get(), raw);
      }
      EXPECT_EQ(destroyed, c.destroyedByStep);
    }
    EXPECT_EQ(destroyed, c.destroyedByStep + 1);
  }
}

TEST_F(MessageTest, ReferenceCountHoldsUnderManyThreads) {
  auto* m = new TrackedMessage("shared");
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  // Each thread takes and drops references; the builder's own reference
  // keeps the message alive throughout, and exactly one release destroys it.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([m] {
      for (int i = 0; i < kRounds; ++i) {
        m->AddRef();
        EXPECT_FALSE(m->Release());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(m->GetRefCount(), 1);
  EXPECT_EQ(destroyed, 0);

  // References handed to other threads, each released there.
  for (int t = 0; t < kThreads; ++t) m->AddRef();
  std::atomic<int> lastOnes{0};
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([m, &lastOnes] {
      if (m->Release()) lastOnes.fetch_add(1);
    });
  // Nine references are out by now, eight for the threads and the builder's own. The eight were
  // taken before the threads started, since a thread must own a reference before it may drop one.
  // After this release the main thread must not touch the message, as it may already be gone.
  if (m->Release()) lastOnes.fetch_add(1);
  for (auto& t : threads) t.join();
  EXPECT_EQ(lastOnes, 1);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(MessageTest, EachConnectionIdIsMarkedOnceAcrossThreads) {
  auto* m = new TrackedMessage("JOIN #room");
  constexpr int kThreads = 8;
  constexpr int kIds = 500;
  std::atomic<int> firstMarks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int id = 1; id <= kIds; ++id)
        if (!m->MarkRecipient(id)) firstMarks.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  // MarkRecipient() returns whether the id was already marked, so of the 4000 calls exactly 500
  // return false, one for each id, however the threads race.
  EXPECT_EQ(firstMarks, kIds);
  EXPECT_EQ(m->GetRecipients().GetCount(), kIds);
  m->Release();
}

TEST_F(MessageTest, AddUniqueQueuesOncePerConnectionForTheMessagesLifetime) {
  ConnQueue queue(7);
  auto* m = new TrackedMessage("PRIVMSG #a :hi");
  EXPECT_TRUE(queue.AddUnique(m));
  EXPECT_FALSE(queue.AddUnique(m));
  EXPECT_EQ(queue.GetCount(), 1);
  EXPECT_EQ(m->GetRefCount(), 2);

  // Written and gone from the queue: the record stays, so it is still refused.
  Message* head = queue.RemoveHead();
  ASSERT_EQ(head, m);
  // RemoveHead() hands the queue's reference to the caller, who has to release it; the builder's
  // reference keeps the message alive for the next lines.
  head->Release();
  EXPECT_FALSE(queue.AddUnique(m));
  EXPECT_TRUE(queue.IsEmpty());

  // Another connection's queue takes it.
  ConnQueue other(8);
  EXPECT_TRUE(other.AddUnique(m));
  m->Release();
  EXPECT_EQ(destroyed, 0);  // the other queue still holds it
  EXPECT_EQ(other.ReleaseAll(), 1);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(MessageTest, OneMessageToAThousandConnections) {
  constexpr int kConnections = 1000;
  std::vector<std::unique_ptr<ConnQueue>> queues;
  for (int id = 1; id <= kConnections; ++id) queues.push_back(std::make_unique<ConnQueue>(id));
  auto* m = new TrackedMessage("NOTICE * :maintenance");
  // Each connection is reached along two paths, as a member of two rooms is.
  for (int pass = 0; pass < 2; ++pass)
    for (auto& q : queues) EXPECT_EQ(q->AddUnique(m), pass == 0);
  EXPECT_EQ(m->GetRefCount(), kConnections + 1);
  EXPECT_EQ(m->GetRecipients().GetCount(), kConnections);
  for (auto& q : queues) EXPECT_EQ(q->GetCount(), 1);
  m->Release();
  // Destroying the queues releases what they still hold.
  queues.clear();
  EXPECT_EQ(destroyed, 1);
}

// The queue keeps its order through growth, wrap-around, entries put back
// at the head (the rest of a partial send, a batch handed back) and being
// emptied and used again.
TEST_F(MessageTest, QueueOrderHoldsThroughGrowthWrapAndReturnedBatches) {
  ConnQueue queue(5);
  std::vector<Message*> made;
  auto make = [&](int i) {
    // AddTail() and AddHead() take over the reference they are given instead of adding one, unlike
    // AddUnique(). made keeps bare pointers, and the single release for each at the end destroys
    // it, because the removed entries are not released on the way.
    made.push_back(new TrackedMessage(std::to_string(i)));
    return made.back();
  };
  auto text = [](Message* m) { return m->GetBaseText(); };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Wrap the ring: take some off the head before it grows.
    for (int i = 0; i < 3; ++i) queue.AddTail(make(i));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(text(queue.RemoveHead()), std::to_string(i));
    for (int i = 3; i < 40; ++i) queue.AddTail(make(i));
    queue.AddHead(make(-1));  // a partial send's rest goes first
    // One left over from the first three, 37 more and the one put at the head make 39. The batch
    // then holds -1 and 2 to 16.
    EXPECT_EQ(queue.GetCount(), 39);
    Message* batch[16];
    ASSERT_EQ(queue.RemoveBatch(batch, 16), 16);
    EXPECT_EQ(text(batch[0]), "-1");
    EXPECT_EQ(text(batch[1]), "2");
    EXPECT_EQ(text(batch[15]), "16");
    // The batch's tail goes back untouched, in its order, before the rest.
    queue.ReturnBatch(batch + 4, 12);
    std::vector<std::string> rest;
    while (Message* m = queue.RemoveHead()) rest.push_back(text(m));
    // The first four of the batch, -1 and 2 to 4, stay out. 5 to 16 went back in front of 17 to
    // 39, which makes 35 in rising order.
    ASSERT_EQ(rest.size(), 35u);
    EXPECT_EQ(rest.front(), "5");
    for (std::size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i], std::to_string(static_cast<int>(i) + 5));
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.GetStatsCount(), 0);
  }
  for (Message* m : made) m->Release();
  EXPECT_EQ(destroyed, static_cast<int>(made.size()));
}

// Ids past the few kept inline go to the table, whatever their value.
TEST_F(MessageTest, RecipientSetMarksEveryIdOnceAcrossItsStorage) {
  auto* m = new TrackedMessage("x");
  // The extremes, 0 and -1 are there so that no id can double as the mark of an empty slot. 7, 23
  // and 39 share their low four bits.
  const std::vector<int> ids = {0, 1, INT32_MIN, INT32_MAX, -1, 7, 7 + 16, 7 + 32, 1000000, 2};
  for (int id : ids) EXPECT_FALSE(m->MarkRecipient(id)) << id;
  for (int id : ids) EXPECT_TRUE(m->MarkRecipient(id)) << id;
  for (int id = 100; id < 1100; ++id) EXPECT_FALSE(m->MarkRecipient(id));
  for (int id = 100; id < 1100; ++id) EXPECT_TRUE(m->MarkRecipient(id));
  EXPECT_EQ(m->GetRecipients().GetCount(), static_cast<int>(ids.size()) + 1000);
  m->Release();
}

TEST_F(MessageTest, QueueEntriesFromManyThreadsAreAllReleased) {
  ConnQueue queue(3);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&queue] {
      for (int i = 0; i < kPerThread; ++i) {
        auto* m = new TrackedMessage("x");
        EXPECT_TRUE(queue.AddUnique(m));
        // The builder's reference goes at once, so the queue holds the last one and ReleaseAll()
        // must destroy all 1600.
        m->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(queue.GetCount(), kThreads * kPerThread);
  EXPECT_EQ(queue.GetTotal(), kThreads * kPerThread);
  EXPECT_EQ(queue.ReleaseAll(), kThreads * kPerThread);
  EXPECT_EQ(destroyed, kThreads * kPerThread);
}

TEST_F(MessageTest, FormatAddsTheLineEndAndRawMessagesStayAsTheyAre) {
  auto* line = new Message("PING :server");
  std::string out;
  line->Format(nullptr, out);
  EXPECT_EQ(out, "PING :server\r\n");
  line->Release();

  const char bytes[] = "half a li\0ne";
  // The length is given because the bytes contain a zero; 12 counts it, while a string read up to
  // the zero would have 9. out is replaced, not appended to, so the earlier line is gone.
  auto* raw = new RawMessage(bytes, 12);
  raw->Format(nullptr, out);
  EXPECT_EQ(out, std::string(bytes, 12));
  raw->Release();

  auto* empty = new Message(nullptr, 5);
  EXPECT_EQ(empty->GetBaseText(), "");
  empty->Release();
}

TEST(SendTrace, ReadsTimeHashIdColonText) {
  std::tm local{};
  // tm counts years from 1900 and months from 0. With tm_isdst at -1, mktime works out daylight
  // saving itself. The fields are local time and so is the trace, so the expected clock holds in
  // any time zone.
  local.tm_year = 126;
  local.tm_mon = 11;
  local.tm_mday = 18;
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 5;
  local.tm_isdst = -1;
  std::time_t when = std::mktime(&local);
  EXPECT_EQ(FormatSendTrace(when, 7, "PING"), "12:00:05#7:SEND -> PING");
  EXPECT_EQ(FormatSendTrace(when, 12, "PASS secret"), "12:00:05#12:SEND -> PASS *");
}

TEST(SendTrace, GoesToTheLogOnlyWithTheTraceSwitch) {
  TempDir dir;
  std::string path = dir.File("trace.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  int previousFd = GetLogFd();
  // exchange() reads the old switch and turns it off in one step. The switch and the descriptor
  // are put back before the log text is checked, so a failed assertion there cannot leave later
  // tests writing into this file.
  bool previousTrace = Settings().traceLog.exchange(false);
  SetLogFd(fd);

  std::string out;
  auto* quiet = new Message("NOTICE quiet");
  quiet->Format(nullptr, out);
  quiet->Release();
  Settings().traceLog = true;
  auto* loud = new Message("PASS hunter2");
  loud->Format(nullptr, out);
  loud->Release();
  auto* raw = new RawMessage("PASS raw\r\n");
  raw->Format(nullptr, out);  // already complete bytes: never traced
  raw->Release();

  SetLogFd(previousFd);
  Settings().traceLog = previousTrace;
  ::close(fd);
  std::string log = ReadFile(path);
  EXPECT_EQ(out, "PASS raw\r\n");
  EXPECT_EQ(log.find("quiet"), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.find("raw"), std::string::npos);
  // One line: "hh:mm:ss#0:SEND -> PASS *"
  ASSERT_EQ(log.size(), 8 + std::string("#0:SEND -> PASS *\n").size()) << log;
  // The first 8 characters are the time, which the test cannot foresee. The id is 0 because
  // Format() was given a null connection.
  EXPECT_EQ(log.substr(8), "#0:SEND -> PASS *\n");
}

TEST(SendTrace, MasksPasswordsOnly) {
  struct Case {
    const char* line;
    const char* masked;
  };
  // The command is matched without regard to case, and the line's own case, spaces and colons are
  // kept. A password of several words becomes one asterisk, so OPER admin two words gives OPER
  // admin *. IDENTIFY with one word takes it as the password; with two, the second one. PASS in
  // the middle of chat text stays, because it is not in the place of a command. OPER admin has no
  // password yet and is unchanged.
  const Case cases[] = {
      {"PASS hunter2", "PASS *"},
      {"pass :hunter2", "pass :*"},
      {"PASS linkpw :TS", "PASS * :TS"},
      {"OPER admin hunter2", "OPER admin *"},
      {"OPER admin", "OPER admin"},
      {"OPER admin two words", "OPER admin *"},
      {"OPER admin :two words", "OPER admin :*"},
      {"OPER :admin two words", "OPER :admin *"},
      {"OPER  admin   :pw", "OPER  admin   :*"},
      {":src OPER :admin pw", ":src OPER :admin *"},
      {"CHALLENGE bob regpw", "CHALLENGE bob *"},
      {"challenge bob regpw Password mismatch", "challenge bob * Password mismatch"},
      {":agent challenge bob regpw Password mismatch", ":agent challenge bob * Password mismatch"},
      {"IDENTIFY bob hunter2", "IDENTIFY bob *"},
      {"IDENTIFY hunter2", "IDENTIFY *"},
      {"PRIVMSG Services :Identify bob hunter2", "PRIVMSG Services :Identify bob *"},
      {":bob NOTICE NickServ :identify hunter2", ":bob NOTICE NickServ :identify *"},
      {"PRIVMSG #room :identify yourself please", "PRIVMSG #room :identify yourself *"},
      {"PRIVMSG Warden :IDENTIFY #room pass word", "PRIVMSG Warden :IDENTIFY #room *"},
      {"PRIVMSG Warden :REGISTER bob hunter2 *@*.example", "PRIVMSG Warden :REGISTER bob * *"},
      {"PRIVMSG Warden :REGISTER #room modpw ownpw", "PRIVMSG Warden :REGISTER #room * *"},
      {"PRIVMSG Warden :GHOST bob hunter2", "PRIVMSG Warden :GHOST bob *"},
      {"PRIVMSG Warden :RESET #room ownpw :tidy", "PRIVMSG Warden :RESET #room * :tidy"},
      {"PRIVMSG Warden :SET bob PASS two words", "PRIVMSG Warden :SET bob PASS *"},
      {"PRIVMSG Warden :SET #room soppass x", "PRIVMSG Warden :SET #room soppass *"},
      {"PRIVMSG Warden :SET #room TOPIC hello", "PRIVMSG Warden :SET #room TOPIC hello"},
      {"SERVICES REGISTER bob hunter2", "SERVICES REGISTER bob *"},
      {"SERVICES :GHOST bob hunter2", "SERVICES :GHOST bob *"},
      {"PRIVMSG bob :You have successfully registered nickname: bob  with password: hunter2",
       "PRIVMSG bob :You have successfully registered nickname: bob  with password: *"},
      {"PRIVMSG bob :AOP Passwd:modpw    SOP Passwd:ownpw", "PRIVMSG bob :AOP Passwd:*    SOP Passwd:*"},
      {"PRIVMSG bob :To gain SOP access, issue /msg services IDENTIFY #club ownpw",
       "PRIVMSG bob :To gain SOP access, issue /msg services IDENTIFY #club *"},
      {":irc.test 225 bob :ownpw", ":irc.test 225 bob :*"},
      {"DELIVERREPLY bob :irc.test 228 bob tamsin :Password: hunter2",
       "DELIVERREPLY bob :irc.test 228 bob tamsin :Password: *"},
      {"DELIVERREPLY bob :irc.test 224 bob :modpw", "DELIVERREPLY bob :irc.test 224 bob :*"},
      {"PRIVMSG #room :hello PASS word", "PRIVMSG #room :hello PASS word"},
      {"PING :PASS", "PING :PASS"},
      {"", ""},
      {":prefix.only", ":prefix.only"},
      // The parser's own reading: PASSWORD is PASS, a comma ends the command
      // word, and a client's leading ':' word is its command.
      {"PASSWORD hunter2", "PASSWORD *"},
      {"PASS,hunter2", "PASS,*"},
      {", PASS hunter2", ", PASS *"},
      {":PASS hunter2", ":PASS *"},
      {":OPER admin hunter2", ":OPER admin *"},
      {":server.link PASSWORD hunter2", ":server.link PASSWORD *"},
  };
  // Some harmless text is masked as well: identify yourself please, said to a room, loses its last
  // word, just as a real password sent to a service would.
  for (const Case& c : cases) EXPECT_EQ(MaskTraceSecrets(c.line), c.masked) << c.line;
}

}  // namespace

// ---------------------------------------------------------------- on a server

namespace frame_test {
namespace {

class MessageOnServerTest : public FrameTest {
 protected:
  void TearDown() override {
    // Switched off before the base class takes its fixture down, so a test that stopped early
    // leaves no tracing behind.
    Settings().traceLog = false;
    FrameTest::TearDown();
  }
};

TEST_F(MessageOnServerTest, CountedOnTheServerOfTheThreadThatMakesAndDestroysIt) {
  EchoOptions options;
  options.defaultPort = 0;  // no listener, so no other message is made there
  EchoServer* server = Start(options);
  std::promise<std::array<int, 6>> figures;
  // The counters are picked by the thread that creates or destroys the message, so the whole
  // sequence runs on the server's thread. The figures come back through the promise and are
  // compared on the main thread.
  server->RunOnThread([&] {
    // Entries 0 and 1 are alive and created before the message, 2 and 3 the same after it, 4 is
    // alive after a release that is not the last, and 5 after the last.
    std::array<int, 6> f{};
    f[0] = server->messagesAlive.Get();
    f[1] = server->messagesCreated.Get();
    auto* m = new Message(std::string("PING"));
    f[2] = server->messagesAlive.Get();
    f[3] = server->messagesCreated.Get();
    m->AddRef();
    m->Release();
    f[4] = server->messagesAlive.Get();
    m->Release();
    f[5] = server->messagesAlive.Get();
    figures.set_value(f);
  });
  auto result = figures.get_future();
  // A bounded wait, so a server thread that does not run the task fails the test instead of
  // hanging it.
  ASSERT_EQ(result.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  std::array<int, 6> f = result.get();
  EXPECT_EQ(f[2], f[0] + 1);
  EXPECT_EQ(f[3], f[1] + 1);
  EXPECT_EQ(f[4], f[2]);      // not the last reference
  EXPECT_EQ(f[5], f[0]);      // the last one lowers messagesAlive by one
  EXPECT_EQ(server->messagesCreated.Get(), f[3]);

  // Off every server thread nothing is counted, and nothing breaks.
  auto* stray = new Message(std::string("stray"));
  stray->Release();
  EXPECT_EQ(server->messagesCreated.Get(), f[3]);
}

TEST_F(MessageOnServerTest, SentOnceToAConnectionWithItsTraceLine) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  EchoServer* server = Start();
  LineClient client(port);
  int id = ReadGreeting(client);
  ASSERT_NE(id, 0);

  Settings().traceLog = true;
  auto* m = new Message(std::string("PING :once"));
  // True both times: SendTo() reports a duplicate like a first send, so the result does not tell
  // whether something was queued.
  EXPECT_TRUE(server->SendTo(id, m));
  EXPECT_TRUE(server->SendTo(id, m));  // already queued there: nothing more
  m->Release();
  std::string line;
  ASSERT_TRUE(client.ReadLine(line));
  EXPECT_EQ(line, "PING :once");
  EXPECT_TRUE(log.WaitFor(Format("#%d:SEND -> PING :once", id)));

  // The next line the client reads is the echo, so PING came once.
  ASSERT_TRUE(client.SendLine("after"));
  ASSERT_TRUE(client.ReadLine(line));
  EXPECT_EQ(line, "after");
}

}  // namespace
}  // namespace frame_test
