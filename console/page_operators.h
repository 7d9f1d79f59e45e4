// The "Operators" page: the operator definitions under ChatOper, each with
// its password, scope and administrator flags and its host masks below
// ChatOhosts. Every definition is written by its dialog when that closes
// with OK, and every host mask when the host dialog does, so the page holds
// no values for the editor's save.
#pragma once

#include <functional>
#include <string>

#include "console/config_fields.h"
#include "console/config_page.h"

// "Operator Hostname", widget-free: one user@host mask of a definition.
class COperHostDlg {
 public:
  // OK after the view's exchange: trims and lower-cases both parts (an
  // empty one becomes "*") and refuses a mask the host list holds already,
  // other than the line being edited.
  bool OnOK();
  std::string Line() const { return userId + "@" + hostName; }

  std::string hostName;
  std::string userId;
  // The Operator dialog's host list, for the duplicate check.
  const config::SortedList* hostList = nullptr;
  // The line being edited (empty for a new mask).
  std::string editedLine;
};

// "Operator", widget-free. Host masks are written at once, below the entry
// name as currently typed (the view hands the typed fields over first).
class COperatorDlg {
 public:
  // The dialog is shown: moves an old single mask of the definition's key
  // into ChatOhosts and lists the masks.
  void OnShowWindow();
  void OnAddHost();
  void OnEditHost();
  void OnDeleteHost();
  // The checks of OK, in order; false (after the message) keeps it open.
  bool OnOK();
  // OnOK refused the entry name (the view puts the focus there).
  bool nameRefused = false;

  std::string entryName;
  std::string password;
  bool globalOperator = true;
  bool administrator = false;
  // The page's definitions, for the uniqueness check.
  const config::SortedList* definitions = nullptr;
  // An existing definition is edited (its own line is no rival).
  bool editing = false;
  // The entry name the dialog opened with.
  std::string initialEntryName;
  config::SortedList hosts;

  // Runs the host dialog; true on OK. Set by the view (or a test).
  std::function<bool(COperHostDlg&)> runHostDialog;

 private:
  // Whether host masks can be written below the typed entry name; says why
  // not otherwise.
  bool HostKeyUsable();
  // Deletes the first ChatOhosts entry whose mask is line.
  void DeleteHostKey(const std::string& line);
};

class CMyPropertyPage2a_Oper : public ConfigPage {
 public:
  CMyPropertyPage2a_Oper() : ConfigPage("Operators") {}

  void OnAdd();
  void OnEdit();
  void OnDelete();
  void OnSelChange(int index);
  // The note under the list for the selected definition.
  void ShowDetails();

  // One line per sub-key name of ChatOper.
  config::SortedList definitions;
  // "Usage: /OPER <name> <password masked>", or empty.
  std::string note;
  // Called after the note changed (the view shows it).
  std::function<void()> noteChanged;

  // Runs the Operator dialog; true on OK. Set by the view (or a test).
  std::function<bool(COperatorDlg&)> runOperatorDialog;

 protected:
  void OnInitDialog() override;

 private:
  void WriteDefinition(const COperatorDlg& dialog);
  // Removes the definition key of name with everything below it.
  void DeleteDefinitionKey(const std::string& name);
  // Host masks of from that to has not yet, and its third setting, go to
  // the renamed definition.
  void CarryOver(const std::string& from, const std::string& to);
};
