// The "Operators" page: the operator definitions under ChatOper. Every
// definition is written by its dialog when that closes with OK, so the page
// holds no values for the editor's save.
#pragma once

#include "console/config_fields.h"
#include "console/config_page.h"

class CMyPropertyPage2a_Oper : public ConfigPage {
 public:
  CMyPropertyPage2a_Oper() : ConfigPage("Operators") {}

  // One line per sub-key name of ChatOper.
  config::SortedList definitions;
};
