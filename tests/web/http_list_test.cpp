// Which rows the room and user lists of a template produce, and in which
// order. The rows are told apart by a connection whose row substitutions
// write the record's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "irc/registered_nick.h"
#include "support/temp_dir.h"
#include "tests/irc/irc_state_fixture.h"
#include "web/http_connection.h"
#include "web/http_file.h"

namespace {

class NamingConnection : public HttpConnection {
 public:
  int SubstituteChannelLine(char* line) override { return Name(line, "room:" + currentChannel->GetName()); }
  int SubstituteUserLine(char* line) override { return Name(line, "user:" + currentUser->GetNickRef()); }
  int SubstituteRegUserLine(char* line) override { return Name(line, "reg:" + currentRegNick->nick); }
  int SubstituteLine(char* line) override { return Name(line, std::string("line:") + line); }

  // What the queue holds: row texts, and "<file>" where the file item sits.
  std::vector<std::string> TakeQueue() {
    std::vector<std::string> out;
    while (Message* m = sendQueue.RemoveHead()) {
      out.push_back(dynamic_cast<HttpFile*>(m) != nullptr ? "<file>" : *m->GetText(this));
      m->Release();
    }
    return out;
  }

 private:
  static int Name(char* line, const std::string& text) {
    // The row template (after the marker) shows what the row was made of.
    std::string row = text + "|" + line;
    std::snprintf(line, 1025, "%s", row.c_str());
    return 0;
  }
};

class HttpListTest : public IrcStateTest {
 protected:
  void TearDown() override {
    guard.Acquire();
    theIrcConfig().GetRegisteredNickTable().Clear();
    guard.Release();
    IrcStateTest::TearDown();
  }

  // The rows a one-line template gives with the form fields.
  std::vector<std::string> Rows(const std::string& line, std::vector<std::pair<std::string, std::string>> fields = {},
                                bool admin = false) {
    const std::string file = dir.File("page.htm");
    WriteFile(file, line + "\n");
    NamingConnection to;
    for (auto& [name, value] : fields) to.formFields[name] = value;
    to.administrator = admin;
    auto* item = new HttpFile(file, file);
    EXPECT_TRUE(item->IsOpen());
    EXPECT_EQ(item->Deliver(&to), 1);
    item->Release();
    std::vector<std::string> rows = to.TakeQueue();
    EXPECT_FALSE(rows.empty());
    if (!rows.empty()) {
      EXPECT_EQ(rows.back(), "<file>") << "the file follows its rows";
      rows.pop_back();
    }
    return rows;
  }

  void AddRegistered(const std::string& nick) {
    guard.Acquire();
    new RegisteredNick(nick, "pw", "", "RN" + nick, &theIrcConfig().GetRegisteredNickTable(), 0, 0);
    guard.Release();
  }

  TempDir dir;
};

using Expected = std::vector<std::string>;

TEST_F(HttpListTest, Rooms) {
  IrcUser* u[10];
  for (int i = 0; i < 10; ++i) u[i] = AddUser("u" + std::to_string(i));
  AddRoom("#a", {u[0], u[1]});
  AddRoom("#b");
  AddRoom("~c", {u[2], u[3], u[4]});
  IrcChannel* d = AddRoom("#d", {u[5], u[6], u[7], u[8], u[9]});
  AddRoom("#E", {u[0]})->privateMode = true;
  guard.Acquire();
  d->secret = true;
  guard.Release();

  EXPECT_EQ(Rows("%channels% x"), (Expected{"room:#a|%channels% x"}));
  // list=all alone still needs the empty-rooms switch (or a filter).
  EXPECT_EQ(Rows("%channels%", {{"list", "ALL"}}), (Expected{"room:#a|%channels%"}));
  theIrcConfig().showEmptyRooms = true;
  EXPECT_EQ(Rows("%channels%", {{"list", "all"}}), (Expected{"room:#a|%channels%", "room:#b|%channels%"}));
  EXPECT_EQ(Rows("%channels%"), (Expected{"room:#a|%channels%"}));
  theIrcConfig().showEmptyRooms = false;

  // A filter keeps one room; the text after "]" follows the marker.
  EXPECT_EQ(Rows("%channel[#B]% empty"), Expected{});
  EXPECT_EQ(Rows("%channel[#B]% empty", {{"list", "all"}}), (Expected{"room:#b|%channel% empty"}));
  EXPECT_EQ(Rows("%CHANNEL[#A]%"), (Expected{"room:#a|%CHANNEL%"}));
  EXPECT_EQ(Rows("%channel[#d]"), Expected{});
  EXPECT_EQ(Rows("%channel[#a"), (Expected{"room:#a|%channel"}));

  // Once when a room is listed, not at all otherwise.
  AddRoom("#0", {u[1]});
  EXPECT_EQ(Rows("%ifchannels%<h1>Rooms</h1>"), (Expected{"room:#0|%ifchannels%<h1>Rooms</h1>"}));
}

TEST_F(HttpListTest, NoRoomsNoHeading) {
  AddRoom("#empty");
  EXPECT_EQ(Rows("%ifchannels%<h1>Rooms</h1>"), Expected{});
}

TEST_F(HttpListTest, Users) {
  AddRegistered("Ann");
  AddRegistered("Bob");
  AddUser("ann");
  AddUser("carl");
  AddUser("Dave", {.registered = false});
  IrcUser* agent = AddUser("Agent");
  IrcUser* eve = AddUser("eve");
  guard.Acquire();
  agent->serviceAgent = true;
  eve->invisible = true;
  guard.Release();

  EXPECT_EQ(Rows("%regusers%"), (Expected{"reg:Ann|%regusers%", "user:carl|%regusers%"}));
  EXPECT_EQ(Rows("%regusers%", {{"list", "all"}}),
            (Expected{"reg:Ann|%regusers%", "reg:Bob|%regusers%", "user:carl|%regusers%"}));
  EXPECT_EQ(Rows("%regusers%", {}, true), (Expected{"reg:Ann|%regusers%", "user:carl|%regusers%", "user:eve|%regusers%"}));
  EXPECT_EQ(Rows("%reguser[bob]%!", {{"list", "all"}}), (Expected{"reg:Bob|%reguser%!"}));
  EXPECT_EQ(Rows("%reguser[CARL]"), (Expected{"user:carl|%reguser"}));
  EXPECT_EQ(Rows("%reguser[eve]"), Expected{});

  // An invisible user of a registered nickname is listed for administrators only.
  guard.Acquire();
  static_cast<IrcUser*>(UserTable().Find("ann"))->invisible = true;
  guard.Release();
  EXPECT_EQ(Rows("%regusers%"), (Expected{"user:carl|%regusers%"}));
  EXPECT_EQ(Rows("%regusers%", {}, true), (Expected{"reg:Ann|%regusers%", "user:carl|%regusers%", "user:eve|%regusers%"}));
}

}  // namespace
