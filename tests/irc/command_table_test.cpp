#include "irc/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "irc/irc_connection.h"

namespace {

struct Row {
  const char* word;
  int token;
  bool help;
};

// The command words in table order, with their tokens and HELP flags.
const Row kExpected[kCommandCount] = {
    {"PRIVMSG", 7, true},       {"PONG", 24, true},        {"USER", 16, true},          {"NICK", 19, true},
    {"GUEST", 67, false},       {"TOPIC", 9, true},        {"MODE", 15, true},          {"JOIN", 4, true},
    {"\x03JOIN", 5, false},     {"SERVER", 30, true},      {"PART", 6, true},           {"LUSERS", 36, true},
    {"SQUIT", 42, true},        {"CHANINFO", 64, true},    {"LIST", 8, true},           {"NAMES", 20, true},
    {"TOUR", 73, true},         {"SETOPER", 74, true},     {"WHOIS", 10, true},         {"PROFILE", 72, true},
    {"WHOWAS", 28, true},       {"PASS", 18, true},        {"PASSWORD", 18, false},     {"WHO", 11, true},
    {"AWAY", 12, true},         {"INVITE", 21, true},      {"KNOCK", 75, true},         {"KICK", 13, true},
    {"KILL", 14, true},         {"MOTD", 23, true},        {"ISON", 29, true},          {"DELIVERREPLY", 76, false},
    {"NOTICE", 22, true},       {"ERROR", 31, true},       {"ADMIN", 37, true},         {"INFO", 44, true},
    {"PING", 32, true},         {"OPER", 27, true},        {"VERSION", 38, true},       {"STATS", 33, true},
    {"SUMMON", 17, true},       {"WALLOPS", 40, true},     {"GLOBOPS", 58, true},       {"GNOTICE", 59, false},
    {"USERS", 26, true},        {"LINKS", 54, true},       {"TIME", 25, true},          {"KLINE", 34, true},
    {"UNKLINE", 35, true},      {"AKILL", 50, true},       {"RAKILL", 51, true},        {"CLEARAKILLS", 43, true},
    {"REHASH", 53, true},       {"USERHOST", 45, true},    {"TRACE", 55, true},         {"CONNECT", 47, true},
    {"HELP", 39, true},         {"QUIT", 48, true},        {"DIE", 41, true},           {"ADMINOPER", 52, true},
    {"CREDITS", 56, true},      {"SHUN", 57, true},        {"SILENCE", 66, true},       {"CLEANDEAD", 68, true},
    {"TIMESYNCH", 69, false},   {"CHALLENGE", 70, false},  {"SETNICKSERV", 71, false},  {"KILLGHOSTS", 77, false},
    {"SERVICES", 65, true},     {"SPECIALEVENT", 60, false}, {"EVENTUSER", 61, false},  {"EVENTOPEN", 62, false},
    {"EVENTCLOSE", 63, false},
};

TEST(CommandTableTest, RowsInOrderWithTokensAndHelpFlags) {
  const CommandInfo* table = CommandTable();
  for (int i = 0; i < kCommandCount; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(table[i].word, nullptr);
    EXPECT_STREQ(table[i].word, kExpected[i].word);
    EXPECT_EQ(table[i].token, kExpected[i].token);
    EXPECT_EQ(table[i].listedInHelp, kExpected[i].help);
  }
  EXPECT_EQ(table[kCommandCount].word, nullptr);
  EXPECT_EQ(table[kCommandCount].token, 0);
}

TEST(CommandTableTest, LookupIsExactAndFindsTheFirstRow) {
  ASSERT_NE(FindCommand("PASSWORD"), nullptr);
  EXPECT_EQ(FindCommand("PASSWORD")->token, kTokenPass);
  EXPECT_STREQ(FindCommand("PASS")->word, "PASS");
  EXPECT_EQ(FindCommand("\x03JOIN")->token, kTokenJoinControlC);
  EXPECT_EQ(FindCommand("privmsg"), nullptr);
  EXPECT_EQ(FindCommand(""), nullptr);
  EXPECT_EQ(FindCommand("PRIVMSGX"), nullptr);
}

TEST(CommandTableTest, EveryTokenHasAnEntryInTheRunningStateAndInternalEventsAreFree) {
  const IrcConnection::Table& table = IrcConnection::GetStateTable();
  const auto* running = table.FindRow(2);
  const auto* starting = table.FindRow(1);
  ASSERT_NE(running, nullptr);
  ASSERT_NE(starting, nullptr);
  std::set<int> tokens;
  for (const CommandInfo* row = CommandTable(); row->word != nullptr; ++row) {
    SCOPED_TRACE(row->word);
    tokens.insert(row->token);
    const auto* entry = IrcConnection::Table::FindEntry(*running, row->token);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->handler, nullptr);
  }
  // 73 words, PASS/PASSWORD sharing one token.
  EXPECT_EQ(tokens.size(), static_cast<std::size_t>(kCommandCount - 1));
  for (int internal : {1, 2, 3, 46, 49}) {
    EXPECT_EQ(tokens.count(internal), 0u) << internal;
    EXPECT_NE(IrcConnection::Table::FindEntry(*running, internal), nullptr) << internal;
  }
  for (int event : {1, 2, 3, 49}) EXPECT_NE(IrcConnection::Table::FindEntry(*starting, event), nullptr) << event;
  EXPECT_EQ(IrcConnection::Table::FindEntry(*starting, kTokenPrivmsg), nullptr);
  // Both JOIN forms run the same handler.
  EXPECT_EQ(IrcConnection::Table::FindEntry(*running, kTokenJoin)->handler,
            IrcConnection::Table::FindEntry(*running, kTokenJoinControlC)->handler);
}

}  // namespace
