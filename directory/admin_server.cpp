#include "directory/admin_server.h"

AdminServer::AdminServer(const std::string& name) : ServerThread(name, nullptr) {}

Connection* AdminServer::CreateConnection(int) { return nullptr; }

std::uint16_t AdminServer::GetDefaultPort() { return 0; }

void AdminServer::OnStopping() { publishStopping = true; }
