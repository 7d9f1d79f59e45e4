// Commands whose handlers are still being written; each section goes as its
// file lands.
#include "services/service_agent.h"

// ---- queries and help
void ServiceAgent::CmdHelp(std::string) {}
// CmdUserMask calls this after an unknown verb; with an empty body the sender gets only the line
// that names the verb.
void ServiceAgent::ShowHelp(const std::string&, const std::string&) {}
void ServiceAgent::CmdList(const std::string&) {}
void ServiceAgent::ShowNickInfo(const std::string&) {}
void ServiceAgent::CmdUnused() {}
void ServiceAgent::CmdListChan(const std::string&) {}
void ServiceAgent::CmdPeek(const std::string&) {}
void ServiceAgent::CmdKick(const std::string&, const std::string&, const std::string&) {}


// ---- auto-op lists and maintenance
void ServiceAgent::KickOpsAfterNickConflict(const std::string&) {}
// A program may hold only one definition of a non-inline member function, so a stub has to go in
// the same change that builds in its full body. Until then the empty body neither answers nor
// changes a list.
void ServiceAgent::ListManagedChannels() {}
void ServiceAgent::AddAutoOp(const std::string&, RegKey&, std::string, bool) {}
void ServiceAgent::DeleteAutoOp(const std::string&, RegKey&, std::string, bool) {}
void ServiceAgent::CmdExplain(const std::string&, std::string) {}
void ServiceAgent::CmdUserMask(const std::string&, const std::string&, const std::string&) {}
void ServiceAgent::CmdGhost(const std::string&, const std::string&) {}
void ServiceAgent::CmdReset(const std::string&, const std::string&, const std::string&) {}
