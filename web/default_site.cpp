// Placeholder until the default site lands.
#include "web/default_site.h"

void WriteDefaultSite(const std::string&) {}
