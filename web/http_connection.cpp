// Placeholder until the request handling lands: every request is closed.
#include "web/http_connection.h"

HttpConnection::HttpConnection() : Connection(0) {}
HttpConnection::~HttpConnection() = default;
bool HttpConnection::OnOpen(int) { return false; }
bool HttpConnection::OnLimitExceeded() { return false; }
bool HttpConnection::OnLine(int, const char*) { return false; }
void HttpConnection::SendFileHeaders(const std::string&) {}
void HttpConnection::SendStatus(const std::string&) {}
void HttpConnection::SendError(const std::string&, const std::string&) {}
void HttpConnection::ParseFormData(const std::string&) {}
bool HttpConnection::OnRequestLine(char*) { return false; }
bool HttpConnection::OnHeaderLine(char*) { return false; }
bool HttpConnection::OnBodyLine(char*) { return false; }
bool HttpConnection::OnRequest() { return false; }
void HttpConnection::ClearRequest() { formFields.clear(); }
const std::string* HttpConnection::FormField(const std::string& name) const {
  auto it = formFields.find(name);
  return it == formFields.end() ? nullptr : &it->second;
}
