// Placeholder until the row templates land: rows pass unchanged.
#include "web/http_connection.h"

int HttpConnection::SubstituteChannelLine(char*) { return 0; }
int HttpConnection::SubstituteUserLine(char*) { return 0; }
int HttpConnection::SubstituteRegUserLine(char*) { return 0; }
