// The "Security" page: server bans (ChatKills), prohibited nicknames
// (ChatSecurity\ChatRnicks) and forbidden words (ChatSecurity\ChatRwords),
// each entry written at once by its dialog, and the flood and privacy
// switches of "Advanced Security Options", held as fields for the save.
#pragma once

#include <functional>
#include <string>

#include "console/config_fields.h"
#include "console/config_page.h"

// "Server Ban", widget-free.
class CServerBanDlg {
 public:
  // OK after the view's exchange: the mask becomes a key name.
  bool OnOK();
  std::string Mask() const { return userId + "@" + hostName; }

  std::string userId = "*";
  std::string hostName = "*";
  std::string reason;
  bool global = false;  // the note "This entry is global" is shown
};

// "Prohibited Nickname", widget-free.
class CProhibitedNickDlg {
 public:
  void OnShowWindow() { initialNickname = nickname; }
  bool OnOK();

  std::string nickname;
  std::string reason;
  const config::SortedList* list = nullptr;
  std::string initialNickname;
};

// "Forbidden Word", widget-free.
class CForbiddenWordDlg {
 public:
  void OnInitDialog() { initialWord = word; }
  bool OnOK();

  std::string word;
  std::string substitution = "*BLEEP*";
  std::string warning = "Message was sent with substition text";
  bool anywhereInWord = true;
  const config::SortedList* list = nullptr;
  std::string initialWord;
};

// The seven switches of the page and of "Advanced Security Options".
struct SecuritySwitches {
  bool floodControl = true;   // ChatFloodControl
  int floodInterval = 1;      // ChatFloodInterval
  int floodPenalties = 8;     // ChatFloodMaxPenalties
  int roomsPerUser = 12;      // ChatUserMaxChannels
  bool spoofProtection = false;  // ChatNoSpoof
  bool auditing = false;      // ChatAudit
  bool hideHostNames = true;  // ChatHidingHostname
};

// "Advanced Security Options", widget-free.
class CAdvSecurityDlg {
 public:
  void OnInitDialog() { OnFloodBox(); }
  // The flood group follows "Disconnect user when flooding detected".
  void OnFloodBox() { floodControlsEnabled = values.floodControl; }

  SecuritySwitches values;
  bool floodControlsEnabled = true;
};

class CMyPropertyPage4_Hub : public ConfigPage, public SecuritySwitches {
 public:
  // Reads the seven switches from ChatSecurity.
  CMyPropertyPage4_Hub();

  void OnAddBan();
  void OnEditBan();
  void OnDeleteBan();
  void OnAddNick();
  void OnEditNick();
  void OnDeleteNick();
  void OnAddWord();
  void OnEditWord();
  void OnDeleteWord();
  void OnAdvanced();

  config::SortedList bans;
  config::SortedList nicknames;
  config::SortedList words;

  // Run the dialogs; true on OK. Set by the view (or a test).
  std::function<bool(CServerBanDlg&)> runBanDialog;
  std::function<bool(CProhibitedNickDlg&)> runNickDialog;
  std::function<bool(CForbiddenWordDlg&)> runWordDialog;
  std::function<bool(CAdvSecurityDlg&)> runAdvancedDialog;

 protected:
  void OnInitDialog() override;

 private:
  // The sub-key of ChatRnicks or ChatRwords that a line names; empty when
  // none does. keyNameFallback: an entry without ChatUid goes by its key name.
  std::string FindEntry(const char* listKey, const std::string& line, bool keyNameFallback);
  void WriteBan(const CServerBanDlg& dialog, bool added);
  // Removes the selected line of list and the entry of listKey it names.
  // emptyLines: the list shows an entry without ChatUid as an empty line.
  void DeleteSelected(config::SortedList& list, const char* listKey, bool emptyLines);
};
