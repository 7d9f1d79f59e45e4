// The editor end to end: values edited through the pages' widgets
// (offscreen, in this process) are saved, and a running server started on
// the same store answers with them after its reload.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>

#include "console/config_driver.h"
#include "console/config_sheet_window.h"
#include "console/property_sheet.h"
#include "host/e2e_fixture.h"
#include "host/server_app.h"
#include "tests/console/editor_e2e_fixture.h"
#include "tests/console/editor_fixture.h"

namespace {

// A peer server's listening socket on a free loopback port: the edited
// link connects out to it.
class PeerListener {
 public:
  PeerListener() {
    port = FreePort();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0;
  }
  ~PeerListener() {
    if (peer_ >= 0) close(peer_);
    close(fd_);
  }
  // What the first connection sends within timeoutMs.
  std::string Receive(int timeoutMs) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) != 1) return "";
    peer_ = accept(fd_, nullptr, nullptr);
    std::string text;
    char buffer[2048];
    pollfd data{peer_, POLLIN, 0};
    while (text.find("SERVER ") == std::string::npos && poll(&data, 1, 5000) == 1) {
      const ssize_t got = read(peer_, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, std::size_t(got));
    }
    return text;
  }
  int port = 0;
  bool bound = false;

 private:
  int fd_ = -1;
  int peer_ = -1;
};

TEST(EditorEndToEnd, EditedValuesReachTheRunningServer) {
  EditorApp();
  config::ResetHost();
  MessageRecorder messages;
  LoquoriumInstance server;
  // An older stamp than the save's, so that the save counts as newer.
  ASSERT_TRUE(server.registry.SetDword(TempRegistry::ConfigPath(), "ChatConfigTime", DWORD(std::time(nullptr) - 100)));
  ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", "edited.test"));
  ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatUid", "Before"));
  // Bound to the loopback address, which the save keeps.
  ASSERT_TRUE(server.registry.SetDword(TempRegistry::ConfigPath("IRC"), "Only", 1));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForPort(server.ircPort));
  {
    LineClient before(server.ircPort);
    // No client class is configured yet: nobody is let in.
    std::string welcome;
    EXPECT_FALSE(SignOn(before, "early", "Early", &welcome, 3000)) << welcome;
  }

  PeerListener peer;
  ASSERT_TRUE(peer.bound);
  const int newPort = FreePort();
  const DialogAnswers answers = {
      {"configSheet",
       [&](QDialog& dialog) {
         auto& window = static_cast<ConfigSheetWindow&>(dialog);
         CMyPropertySheet& sheet = *static_cast<CMyPropertySheet*>(theApp.propertySheet);
         Type(window, "description", "Edited Net");
         Child<QPushButton>(window, "advanced")->click();
         EXPECT_TRUE(window.SelectPage(&sheet.client));
         Child<QPushButton>(*window.ViewOf(&sheet.client), "add")->click();
         EXPECT_TRUE(window.SelectPage(&sheet.servers));
         Child<QPushButton>(*window.ViewOf(&sheet.servers), "serverAdd")->click();
         EXPECT_TRUE(window.SelectPage(&sheet.security));
         Child<QPushButton>(*window.ViewOf(&sheet.security), "banAdd")->click();
         Ok(dialog);
       }},
      {"advancedOptions",
       [&](QDialog& dialog) {
         Type(dialog, "chatPorts", Format("%d,%d", server.ircPort, newPort));
         Ok(dialog);
       }},
      {"clientClass",
       [&](QDialog& dialog) {
         Type(dialog, "className", "Everyone");
         Child<QCheckBox>(dialog, "welcome")->setChecked(true);
         Ok(dialog);
       }},
      {"serverConnection",
       [&](QDialog& dialog) {
         Type(dialog, "connectionName", "Peer");
         Type(dialog, "serverName", "peer.test");
         Child<QCheckBox>(dialog, "allowConnectOut")->click();
         Child<QCheckBox>(dialog, "autoConnect")->click();
         Type(dialog, "hostName", "127.0.0.1");
         Type(dialog, "port", std::to_string(peer.port));
         Type(dialog, "frequency", "1");
         Type(dialog, "passwordSent", "linkout");
         Type(dialog, "passwordExpected", "linkin");
         Ok(dialog);
       }},
      {"serverBan",
       [&](QDialog& dialog) {
         Type(dialog, "userId", "banned");
         Type(dialog, "reason", "go away");
         Ok(dialog);
       }},
  };
  EXPECT_TRUE(RunEditorAnswering(answers, true));
  EXPECT_TRUE(messages.texts.empty()) << messages.Last();

  // After the reload: the class with its welcome, the description, the
  // link dialling out, the kill line.
  std::string welcome;
  ASSERT_TRUE(LoquoriumInstance::WaitUntil(
      [&] {
        LineClient client(server.ircPort);
        return SignOn(client, "later", "Later", &welcome, 5000) && welcome.find("Edited Net") != std::string::npos;
      },
      30000))
      << welcome;
  const std::string linkLines = peer.Receive(30000);
  EXPECT_NE(linkLines.find("PASS :linkout"), std::string::npos) << linkLines;
  EXPECT_NE(linkLines.find("SERVER edited.test"), std::string::npos) << linkLines;
  {
    LineClient banned(server.ircPort);
    banned.SendLine("NICK outcast");
    banned.SendLine("USER banned 0 * :Banned");
    std::string refusal;
    EXPECT_TRUE(banned.WaitFor(" 465 ", &refusal, 20000));
  }

  // The new port listens once the servers start again, as the dialog says.
  EXPECT_EQ(server.Command("1096"), "ok");
  ASSERT_TRUE(server.WaitForStatus("stopped"));
  // The button comes back with the window's next tick.
  EXPECT_TRUE(LoquoriumInstance::WaitUntil([&] { return server.Command("1096") == "ok"; }, 20000));
  EXPECT_TRUE(server.WaitForPort(newPort));
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
