#include "irc/state_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A small owner whose handlers record what they saw and return what the
// test asks of them.
struct Toy {
  std::vector<std::string> calls;
  int startResult = 0;
  StateMachine<Toy> machine;

  int OnStart(std::string& line) {
    calls.push_back("start:" + line);
    if (startResult == 0) machine.state = 2;
    return startResult;
  }
  int OnEnd(std::string&) {
    calls.push_back("end");
    return -1;
  }
  // Rewrites the line and asks for the handler of event 7.
  int OnParse(std::string& line) {
    calls.push_back("parse:" + line);
    line = "params";
    machine.event = 7;
    return 1;
  }
  int OnSeven(std::string& line) {
    calls.push_back("seven:" + line);
    return 0;
  }
  int OnLoop(std::string&) {
    calls.push_back("loop");
    return 1;
  }
};

const StateTable<Toy>& ToyTable() {
  static const StateTable<Toy> table = [] {
    StateTable<Toy> t;
    t.AddRow(1, {{1, &Toy::OnStart}, {2, &Toy::OnEnd}});
    t.AddRow(2, {{1, &Toy::OnParse}, {7, &Toy::OnSeven}, {7, &Toy::OnEnd}, {2, &Toy::OnEnd}, {9, &Toy::OnLoop}});
    // A second row of state 2 is never reached: the first row wins.
    t.AddRow(2, {{5, &Toy::OnEnd}});
    return t;
  }();
  return table;
}

TEST(StateMachineTest, StartRunsStateOneEventOneWithAnEmptyLine) {
  Toy toy;
  EXPECT_TRUE(toy.machine.Start(&toy, 0, &ToyTable()));
  EXPECT_EQ(toy.calls, std::vector<std::string>{"start:"});
  EXPECT_EQ(toy.machine.state, 2);
  EXPECT_EQ(toy.machine.argument, 0);
}

TEST(StateMachineTest, ResultsStopDispatchAgainOrClose) {
  Toy toy;
  ASSERT_TRUE(toy.machine.Start(&toy, 0, &ToyTable()));
  toy.calls.clear();
  // 1 dispatches again with the changed event and line; the first entry of
  // event 7 wins.
  EXPECT_TRUE(toy.machine.Run(1, "raw"));
  EXPECT_EQ(toy.calls, (std::vector<std::string>{"parse:raw", "seven:params"}));
  toy.calls.clear();
  EXPECT_FALSE(toy.machine.Run(2, nullptr));
  EXPECT_EQ(toy.calls, std::vector<std::string>{"end"});
}

TEST(StateMachineTest, FailedStartStaysInStateOneWhereEndEventsStillWork) {
  Toy toy;
  toy.startResult = -1;
  EXPECT_FALSE(toy.machine.Start(&toy, 0, &ToyTable()));
  EXPECT_EQ(toy.machine.state, 1);
  toy.calls.clear();
  EXPECT_FALSE(toy.machine.Run(2, nullptr));
  EXPECT_EQ(toy.calls, std::vector<std::string>{"end"});
}

TEST(StateMachineTest, EventWithoutEntryOrRunawayHandlerEndsAsDone) {
  Toy toy;
  ASSERT_TRUE(toy.machine.Start(&toy, 0, &ToyTable()));
  toy.calls.clear();
  EXPECT_TRUE(toy.machine.Run(5, "x"));  // only in the unreachable second row
  EXPECT_TRUE(toy.calls.empty());
  toy.machine.state = 3;  // no such row
  EXPECT_TRUE(toy.machine.Run(1, "x"));
  EXPECT_TRUE(toy.calls.empty());
  toy.machine.state = 2;
  EXPECT_TRUE(toy.machine.Run(9, "x"));
  EXPECT_EQ(toy.calls.size(), static_cast<std::size_t>(StateMachine<Toy>::kMaxRounds));
}

TEST(StateMachineTest, RowsAreLimitedToTheirCapacity) {
  StateTable<Toy> table;
  std::vector<StateTable<Toy>::Entry> entries(StateTable<Toy>::kMaxEntries, {1, &Toy::OnEnd});
  EXPECT_TRUE(table.AddRow(1, entries));
  entries.push_back({2, &Toy::OnEnd});
  EXPECT_FALSE(table.AddRow(2, entries));
  EXPECT_FALSE(table.AddRow(0, {}));
  ASSERT_NE(table.FindRow(1), nullptr);
  EXPECT_EQ(table.FindRow(2), nullptr);
  EXPECT_EQ(table.GetRows().back().state, 0);
}

}  // namespace
