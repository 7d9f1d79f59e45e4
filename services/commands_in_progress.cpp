// Commands whose handlers are still being written; each section goes as its
// file lands.
#include "services/service_agent.h"

// ---- registration and SET
void ServiceAgent::RegisterNick(const std::string&, const std::string&, const std::string&, std::time_t) {}
void ServiceAgent::DropNick(const std::string&) {}
void ServiceAgent::RegisterChannel(const std::string&, const std::string&, const std::string&) {}
void ServiceAgent::DropChannel(const std::string&) {}
void ServiceAgent::SetChannelItem(const std::string&, const std::string&, std::string&) {}
void ServiceAgent::SetNickItem(const std::string&, const std::string&, std::string&) {}
