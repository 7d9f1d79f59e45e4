// Placeholder until the page-template language lands: lines pass unchanged.
#include "web/page_template.h"

#include "web/http_connection.h"

bool MatchMacro(const std::string&, std::string&, const std::string&, std::string&) { return false; }
bool MatchTimeMacro(const std::string&, std::string&, const std::string&, std::string&, std::time_t) {
  return false;
}
std::string HtmlEscape(const std::string& text) { return text; }
bool MatchRegKeyMacro(std::string&, std::string&) { return false; }
int HttpConnection::SubstituteLine(char*) { return 0; }
