#include "console/page_rooms.h"

#include <memory>

#include "runtime/reg_key.h"

CMyPropertyPage5_Chan::CMyPropertyPage5_Chan() : ConfigPage("Rooms") {
  std::unique_ptr<RegKey> chans(OpenConfigKey("ChatChans"));
  if (chans->Create(false)) {
    DWORD value = 0;
    if (chans->QueryDword("ChatAllowDynChan", &value)) allowDynamicRooms = value != 0;
    if (chans->QueryDword("ChatChanShow0", &value)) showEmptyRooms = value != 0;
    chans->QueryString("ChatUid", agentNick);
    if (chans->QueryDword("ChatAllowRegChan", &value)) allowRegisteredRooms = value != 0;
    if (chans->QueryDword("ChatAllowUsersReg", &value)) allowUsersRegister = value != 0;
    if (chans->QueryDword("ChatMaxReg", &value)) maxRegisteredRooms = int(value);
  }
  if (agentNick.empty()) agentNick = Format("SVCAGENT-%lld", (long long)config::Host().now());
  previousAgentNick = agentNick;
}
