// Delivery to many connections from many senders at once: every receiver
// gets every line once, each sender's lines in the order they were sent,
// and never its own.
#include <map>

#include "frame_fixture.h"

namespace frame_test {
namespace {

class DeliveryTest : public FrameTest {};

TEST_F(DeliveryTest, ManySendersFanOutOnceAndInOrderToEveryone) {
  constexpr int kMembers = 24;
  constexpr int kSenders = 8;
  constexpr int kLines = 250;
  int port = FreePort();
  SetPorts(std::to_string(port));
  Start();
  std::vector<std::unique_ptr<LineClient>> members;
  for (int m = 0; m < kMembers; ++m) {
    members.push_back(std::make_unique<LineClient>(port));
    // Reading the greeting first makes sure that the server knows this member before ALL goes out,
    // and keeps HELLO from being counted as an unexpected line.
    ASSERT_NE(ReadGreeting(*members.back()), 0) << m;
  }

  struct Seen {
    int received = 0;
    int duplicates = 0;
    int outOfOrder = 0;
    int own = 0;
    int other = 0;
  };
  // Sized before the threads start; each reader writes its own element, and the checks read them
  // after the joins.
  std::vector<Seen> seen(kMembers);
  std::vector<std::thread> readers;
  for (int m = 0; m < kMembers; ++m)
    readers.emplace_back([&, m] {
      // A sender does not get its own lines: the first 8 members expect 7 * 250 = 1750, the others
      // 8 * 250 = 2000.
      const int expected = (kSenders - (m < kSenders ? 1 : 0)) * kLines;
      std::map<int, int> last;  // sender -> last sequence seen
      std::string line;
      // A missing line makes ReadLine give up, so the loss shows as a low count instead of a hang.
      while (seen[m].received < expected && members[m]->ReadLine(line, kWaitMs)) {
        int sender = -1;
        int sequence = -1;
        if (std::sscanf(line.c_str(), "FAN %d %d", &sender, &sequence) != 2) {
          ++seen[m].other;
          continue;
        }
        ++seen[m].received;
        if (sender == m) ++seen[m].own;
        auto it = last.find(sender);
        if (it != last.end() && sequence == it->second) ++seen[m].duplicates;
        else if (it != last.end() && sequence < it->second) ++seen[m].outOfOrder;
        last[sender] = sequence;
      }
    });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      // The server strips "ALL " and does not answer the sender, so the others receive "FAN 3 17".
      for (int i = 0; i < kLines; ++i) members[s]->SendLine(Format("ALL FAN %d %d", s, i));
    });
  for (auto& t : senders) t.join();
  for (auto& t : readers) t.join();

  for (int m = 0; m < kMembers; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(seen[m].received, (kSenders - (m < kSenders ? 1 : 0)) * kLines);
    EXPECT_EQ(seen[m].duplicates, 0);
    EXPECT_EQ(seen[m].outOfOrder, 0);
    EXPECT_EQ(seen[m].own, 0);
    EXPECT_EQ(seen[m].other, 0);
  }
  // Counts lines handed to a connection while it was still handling another.
  EXPECT_EQ(recorder->reentered.load(), 0);
}

}  // namespace
}  // namespace frame_test
