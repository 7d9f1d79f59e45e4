// The editor's fixture with a configured root: a server name the General
// page accepts, so that the sheet's tabs can be left.
#pragma once

#include "tests/console/editor_fixture.h"

class Editor2Test : public EditorTest {
 protected:
  Editor2Test() {
    EXPECT_TRUE(registry.SetString(Root("ChatServer"), "ChatServerName", "irc.test.net"));
  }
};
