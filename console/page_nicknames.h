// The "Nicknames" page: the nickname-service settings of ChatNicks, held as
// fields for the editor's save, and the registered nicknames, written at
// once by their dialog. Shown only in network style 0; its values are
// saved in any case.
#pragma once

#include <functional>
#include <string>

#include "console/config_fields.h"
#include "console/config_page.h"

class RegKey;

// "Registered Nickname", widget-free.
class CRegNickDlg {
 public:
  // Which control an OK refusal points at.
  enum class Focus { kNone, kNickname, kPassword, kOther };

  // The dialog is shown; only the first show remembers the nickname.
  void OnShowWindow();
  // The boxes after a click (the view passes the box's new state).
  void OnOperator(bool on);
  void OnAdministrator(bool on);
  // How the boxes show the flags: "Operator" only without "Administrator".
  bool OperatorShown() const { return operatorFlag && !administratorFlag; }
  bool AdministratorShown() const { return administratorFlag; }
  // The checks of OK, then the nickname's own stamp; false (after the
  // message) keeps the dialog open with the focus at focus.
  bool OnOK();
  Focus focus = Focus::kNone;

  std::string nickname;
  std::string password;
  std::string realName;
  std::string email;
  std::string info;
  std::string url;
  bool shown = false;
  // The page's list, for the uniqueness check.
  const config::SortedList* nickList = nullptr;
  std::string initialNickname;
  // The nickname's key below ChatNicks.
  std::string keyName;
  bool operatorFlag = false;
  bool administratorFlag = false;
};

class CMyPropertyPage6_Nick : public ConfigPage {
 public:
  // Reads the settings from ChatNicks, which it creates when missing.
  CMyPropertyPage6_Nick();

  // ChatUseRegNicks: 1 this server provides the services, 0 another does.
  bool useRegisteredNicks = false;
  bool allowUsersRegister = true;     // ChatAllowUsersReg
  int maxNicks = 1000;                // ChatMaxNicks
  bool registeredNickRequired = false;  // ChatRegNickRequired
  // ChatUseRegNicks when the page was initialised, to see a change on OK.
  bool initialUseRegisteredNicks = false;

  config::SortedList nickList;

  void OnLocalServices() { useRegisteredNicks = true; }
  void OnHubServices() { useRegisteredNicks = false; }
  void OnAdd();
  void OnEdit();
  void OnDelete();
  // The page's part of the sheet's OK: the restart notice and the stamp of
  // ChatNicks.
  bool OnOK() override;

  // Runs the Registered Nickname dialog; true on OK. Set by the view (or a
  // test).
  std::function<bool(CRegNickDlg&)> runNickDialog;

 protected:
  void OnInitDialog() override;

 private:
  // The key below ChatNicks whose ChatUid is nick; empty when none.
  static std::string FindNickKey(RegKey& nicks, const std::string& nick);
};
