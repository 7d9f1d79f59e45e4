// The services agent for in-process tests: a running agent without a link
// whose every line is kept until the test takes it, on the IRC state of
// this process and a throw-away registry.
//
//   class RoomTest : public AgentTest {};
//   TEST_F(RoomTest, Something) {
//     AddRoomKey("RC1", {{"ChatUid", "#room"}});
//     agent->LoadChannels();
//     agent->Feed(":alice!ualice@host.example JOIN :#room");
//     EXPECT_EQ(agent->Take(), (Lines{"MODE #room +o alice 100"}));
//   }
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "runtime/message.h"
#include "services/service_agent.h"
#include "tests/irc/irc_state_fixture.h"

using Lines = std::vector<std::string>;

class CapturedAgent : public ServiceAgent {
 public:
  CapturedAgent() {
    stateMachine.owner = this;
    stateMachine.table = &ServiceAgent::Table();
    stateMachine.state = kAgentRunning;
    ownNick = "Warden";
  }
  ~CapturedAgent() override {
    for (Message* message : queued) message->Release();
  }
  bool Queue(Message* message) override {
    queued.push_back(message);
    return true;
  }
  void Wake(int) override {}
  // One line from the IRC server, as the worker hands it over.
  bool Feed(const std::string& line) { return OnLine(kLineReceived, line.c_str()); }
  // Everything sent so far, in order; empties the record.
  Lines Take() {
    Lines lines;
    for (Message* message : queued) {
      lines.push_back(*message->GetText(this));
      message->Release();
    }
    queued.clear();
    return lines;
  }
  std::vector<Message*> queued;
};

// A registry value as the configuration editor writes it.
using RegValue = std::variant<std::string, DWORD>;
using RegValues = std::map<std::string, RegValue>;

class AgentTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    registry.emplace();
    agent = std::make_unique<CapturedAgent>();
  }
  void TearDown() override {
    agent.reset();
    guard.Acquire();
    IrcConfig& config = theIrcConfig();
    for (HashTable* table : {&config.GetRegisteredNickTable(), &config.GetNickEnforcementTable()})
      while (HashEntry* entry = table->GetHead()) delete entry;
    config.servicesNick.clear();
    config.useRegisteredNicks = false;
    config.allowRegisteredRooms = false;
    ReleaseState();
    IrcStateTest::TearDown();
  }

  static void Seed(TempRegistry& reg, const std::string& path, const RegValues& values) {
    for (const auto& [name, value] : values) {
      if (const auto* text = std::get_if<std::string>(&value))
        EXPECT_TRUE(reg.SetString(path, name, *text));
      else
        EXPECT_TRUE(reg.SetDword(path, name, std::get<DWORD>(value)));
    }
  }
  static std::string RoomPath(const std::string& key) { return TempRegistry::ConfigPath("ChatChans\\" + key); }
  // A registered room key below ChatChans.
  void AddRoomKey(const std::string& key, const RegValues& values) {
    EXPECT_TRUE(registry->CreateKey(RoomPath(key)));
    Seed(*registry, RoomPath(key), values);
  }
  // An auto-op entry of a room key.
  void AddAutoOp(const std::string& room, const std::string& key, const std::string& nick, const std::string& user,
                 const std::string& host, DWORD scope) {
    Seed(*registry, RoomPath(room) + "\\ChatAutoOp\\" + key,
         {{"ChatUid", nick}, {"ChatUserid", user}, {"ChatHostName", host}, {"ChatScope", scope}});
  }
  // Gives up the test's hold of the state lock, which agent code takes
  // itself.
  void ReleaseState() {
    while (guard.GetCount() > 0) guard.Release();
  }

  std::unique_ptr<CapturedAgent> agent;
};
