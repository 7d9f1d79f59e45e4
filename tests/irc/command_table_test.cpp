/*
 * Checks the command table against the two places that depend on it: the word lookup and the state
 * table of IrcConnection. The tests look words up with FindCommand, walk the raw rows from
 * CommandTable up to the end row, and follow each row's token into the entries of state 2. A word
 * added without a handler there, or with a token that an internal event already uses, fails here.
 * The tests change none of these tables, so they can run in any order.
 */
#include "irc/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "irc/irc_connection.h"

namespace {

TEST(CommandTableTest, WordsWithTheirTokensAndWhetherHelpNamesThem) {
  struct Case {
    const char* word;
    int token;
    bool listedInHelp;
  };
  const Case cases[] = {
      {"PRIVMSG", kTokenPrivmsg, true},
      {"NICK", kTokenNick, true},
      {"USER", kTokenUser, true},
      {"JOIN", kTokenJoin, true},
      {"QUIT", kTokenQuit, true},
      {"HELP", kTokenHelp, true},
      {"STATS", kTokenStats, true},
      // Aliases run the same command and HELP names only the real word.
      {"PASS", kTokenPass, true},
      {"PASSWORD", kTokenPass, false},
      {"\x03JOIN", kTokenJoinControlC, false},
      // Words of servers and services that a person is never offered.
      {"GUEST", kTokenGuest, false},
      {"GNOTICE", kTokenGnotice, false},
      {"DELIVERREPLY", kTokenDeliverReply, false},
      {"TIMESYNCH", kTokenTimeSynch, false},
      {"KILLGHOSTS", kTokenKillGhosts, false},
      {"SPECIALEVENT", kTokenSpecialEvent, false},
      {"EVENTCLOSE", kTokenEventClose, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const CommandInfo* row = FindCommand(c.word);
    // The row is dereferenced next, so a missing word ends the whole test and the cases after it
    // are not tried.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->token, c.token);
    EXPECT_EQ(row->listedInHelp, c.listedInHelp);
  }
}

TEST(CommandTableTest, RowsUpToTheEndRowAreDistinctUpperCaseWords) {
  const CommandInfo* table = CommandTable();
  std::set<std::string> words;
  for (int i = 0; i < kCommandCount; ++i) {
    SCOPED_TRACE(i);
    // A null word before kCommandCount would mean an early end row, and the std::string below
    // cannot be built from null.
    ASSERT_NE(table[i].word, nullptr);
    const std::string word = table[i].word;
    EXPECT_TRUE(words.insert(word).second) << word << " twice";
    // Only a to z are refused, so the control byte in front of the second JOIN form passes.
    for (const char ch : word) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << word;
    // Comparing addresses, not contents, shows that no earlier row answers to the same word.
    EXPECT_EQ(FindCommand(word), &table[i]);
  }
  // STATS M and HELP stop at the end row.
  EXPECT_EQ(table[kCommandCount].word, nullptr);
  EXPECT_EQ(table[kCommandCount].token, 0);
  // The lookup walks the rows in order; the busiest word comes first.
  EXPECT_STREQ(table[0].word, "PRIVMSG");
}

TEST(CommandTableTest, LookupIsExactAndFindsTheFirstRow) {
  ASSERT_NE(FindCommand("PASSWORD"), nullptr);
  EXPECT_EQ(FindCommand("PASSWORD")->token, kTokenPass);
  EXPECT_STREQ(FindCommand("PASS")->word, "PASS");
  // J is no hex digit, so the escape ends after 03 and the word is one control byte followed by
  // JOIN.
  EXPECT_EQ(FindCommand("\x03JOIN")->token, kTokenJoinControlC);
  // The lookup does not fold case, so a lower-case word has to be raised before it gets here.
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
  // This walk stops at the null word instead of counting, so it depends on the end row.
  for (const CommandInfo* row = CommandTable(); row->word != nullptr; ++row) {
    SCOPED_TRACE(row->word);
    tokens.insert(row->token);
    const auto* entry = IrcConnection::Table::FindEntry(*running, row->token);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->handler, nullptr);
  }
  // 73 words, PASS/PASSWORD sharing one token.
  EXPECT_EQ(tokens.size(), static_cast<std::size_t>(kCommandCount - 1));
  // A command word given one of these numbers would share its entry with the internal event.
  for (int internal : {1, 2, 3, 46, 49}) {
    EXPECT_EQ(tokens.count(internal), 0u) << internal;
    EXPECT_NE(IrcConnection::Table::FindEntry(*running, internal), nullptr) << internal;
  }
  // State 1 is asked for four of the five events, 46 being left out, and must have no entry for
  // PRIVMSG.
  for (int event : {1, 2, 3, 49}) EXPECT_NE(IrcConnection::Table::FindEntry(*starting, event), nullptr) << event;
  EXPECT_EQ(IrcConnection::Table::FindEntry(*starting, kTokenPrivmsg), nullptr);
  // Both JOIN forms run the same handler.
  EXPECT_EQ(IrcConnection::Table::FindEntry(*running, kTokenJoin)->handler,
            IrcConnection::Table::FindEntry(*running, kTokenJoinControlC)->handler);
}

}  // namespace
