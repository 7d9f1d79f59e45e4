// The second editor pages end to end: a running server with its services
// agent on the editor's store. What the agent registered over IRC shows in
// the pages; what the pages add (an operator, a registered room with a
// moderator, a registered nickname) is in force once the save is loaded.
#include <QCheckBox>
#include <ctime>

#include "console/config_driver.h"
#include "console/config_sheet_window.h"
#include "console/property_sheet.h"
#include "host/server_app.h"
#include "tests/console/editor_e2e_fixture.h"
#include "tests/console/editor_fixture.h"
#include "tests/irc/irc_fixture.h"

namespace {

class Editor2EndToEnd : public IrcServerTest {
 protected:
  static std::string Says(const std::string& nick, const std::string& text) {
    return ":SERVICES!SvcAgent@127.0.0.1 PRIVMSG " + nick + " :" + text;
  }
  static std::string NextWith(LineClient& client, const std::string& marker) {
    for (;;) {
      const std::string line = Next(client);
      if (line == "<nothing>" || line.find(marker) != std::string::npos) return line;
    }
  }
};

TEST_F(Editor2EndToEnd, PagesAndTheRunningServerAgree) {
  EditorApp();
  config::ResetHost();
  MessageRecorder messages;
  StartServer([](TempRegistry& reg) {
    // Older than the save, so that the save's stamp counts as newer.
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath(), "ChatConfigTime", DWORD(std::time(nullptr) - 100)));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatChans"), "ChatAllowRegChan", 1));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatChans"), "ChatAllowUsersReg", 1));
    ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("ChatChans"), "ChatUid", "Warden"));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 1));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatClient\\Everyone"), "ChatPingFreq", 1000000));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("IRC"), "Only", 1));
  });
  {
    auto probe = Client("probe");
    ASSERT_TRUE(WaitForAgent(*probe, "Warden"));
  }
  // Registered over IRC before the editor opens.
  auto tamsin = Client("tamsin");
  tamsin->SendLine("PRIVMSG Warden :REGISTER tamsin lanternfig");
  EXPECT_NE(NextWith(*tamsin, "successfully registered"), "<nothing>");
  Join(*tamsin, "tamsin", "#club");
  tamsin->SendLine("PRIVMSG Warden :REGISTER #club modpw ownpw");
  EXPECT_NE(NextWith(*tamsin, "Registered #club"), "<nothing>");

  std::vector<std::string> listedNicks, listedRooms;
  const DialogAnswers answers = {
      {"configSheet",
       [&](QDialog& dialog) {
         auto& window = static_cast<ConfigSheetWindow&>(dialog);
         CMyPropertySheet& sheet = *static_cast<CMyPropertySheet*>(theApp.propertySheet);
         EXPECT_TRUE(window.SelectPage(&sheet.nicknames));
         listedNicks = sheet.nicknames.nickList.lines();
         Child<QPushButton>(*window.ViewOf(&sheet.nicknames), "add")->click();
         EXPECT_TRUE(window.SelectPage(&sheet.rooms));
         listedRooms = sheet.rooms.roomList.lines();
         Child<QPushButton>(*window.ViewOf(&sheet.rooms), "add")->click();
         EXPECT_TRUE(window.SelectPage(&sheet.operators));
         Child<QPushButton>(*window.ViewOf(&sheet.operators), "add")->click();
         Ok(dialog);
       }},
      {"registeredNickname",
       [&](QDialog& dialog) {
         Type(dialog, "nickname", "wren");
         Type(dialog, "password", "wrenpw");
         Ok(dialog);
       }},
      {"registeredRoom",
       [&](QDialog& dialog) {
         Type(dialog, "name", "lounge");
         Type(dialog, "topic", "Lounge talk");
         Child<QCheckBox>(dialog, "moderated")->setChecked(true);
         Child<QPushButton>(dialog, "add")->click();
         Ok(dialog);
       }},
      {"roomModerator",
       [&](QDialog& dialog) {
         Type(dialog, "nickname", "ada");
         Type(dialog, "userId", "uada");
         // As the server shows the host to others: its last part hidden.
         Type(dialog, "hostName", "127.0.0.*");
         Ok(dialog);
       }},
      {"operator",
       [&](QDialog& dialog) {
         Type(dialog, "entryName", "editop");
         Type(dialog, "password", "oppw");
         Child<QCheckBox>(dialog, "administrator")->setChecked(true);
         Child<QPushButton>(dialog, "add")->click();
         Ok(dialog);
       }},
      {"operatorHostname",
       [&](QDialog& dialog) {
         Type(dialog, "userId", "");
         Type(dialog, "hostName", "127.0.0.1");
         Ok(dialog);
       }},
  };
  EXPECT_TRUE(RunEditorAnswering(answers, false));
  EXPECT_TRUE(messages.texts.empty()) << messages.Last();
  EXPECT_EQ(listedNicks, (std::vector<std::string>{"tamsin"}));
  EXPECT_EQ(listedRooms, (std::vector<std::string>{"club"}));

  // The operator added in the editor: OPER works once the save is loaded.
  std::string answer;
  EXPECT_TRUE(LoquoriumInstance::WaitUntil(
      [&] {
        LineClient client(instance.ircPort);
        if (!SignOn(client, "opper", "Opper", &answer, 5000)) return false;
        client.SendLine("OPER editop oppw");
        return client.WaitFor(" 381 ", &answer, 3000);
      },
      30000))
      << answer;

  // The room: the agent takes it with its topic and modes, and the
  // moderator gets operator status when joining.
  auto ada = Client("ada");
  bool topic = false;
  for (int i = 0; i < 300 && !topic; ++i) {
    ada->SendLine("TOPIC #lounge");
    for (const std::string& line : Drain(*ada))
      if (line == ":irc.test 332 ada #lounge :Lounge talk") topic = true;
    if (!topic) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(topic);
  Join(*ada, "ada", "#lounge");
  EXPECT_EQ(NextWith(*ada, " MODE #lounge"), ":irc.test MODE #lounge +o ada");
  ada->SendLine("MODE #lounge");
  const std::string modes = NextWith(*ada, " 324 ");
  EXPECT_EQ(modes.rfind(":irc.test 324 ada #lounge +", 0), 0u) << modes;
  for (char letter : {'m', 'n', 't', 'r'})
    EXPECT_NE(modes.substr(modes.find('+')).find(letter), std::string::npos) << letter << " in " << modes;

  // The nickname: it needs its password at sign-on.
  auto impostor = Connect();
  impostor->SendLine("NICK wren");
  impostor->SendLine("USER x x x :x");
  EXPECT_EQ(NextWith(*impostor, " 512 "), ":irc.test 512 wren :Authorization required to use Registered Nickname wren");
  impostor->SendLine("PASS wrenpw");
  EXPECT_EQ(NextWith(*impostor, " 296 "), ":irc.test 296 wren wren :Password accepted");
  EXPECT_EQ(instance.Stop(), 0);
}

}  // namespace
