// Nicknames: the syntax rule and the counter of provisional nicks that NICK
// and USER share.
#pragma once

#include <string>

// Letters, digits and -[\]^_`{|}, not starting with a digit or "-", not this
// server's name nor a linked server's; cuts nick to the length limit in
// place. An empty nick passes (NICK refuses it first).
bool IsValidNick(std::string& nick);

// The next provisional nick (format "%i" or "T%i"), skipping numbers whose
// nick is already in the user table so that two connections never share
// one. REQUIRES the user table held exclusively.
std::string NextProvisionalNick(const char* format);
