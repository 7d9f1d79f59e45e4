// The message for the administrator that the directory answers with. The
// publisher writes new messages, the web server takes them and shows them
// once; both go through here, so that the file's life has one owner and a
// reader never sees half a message.
#pragma once

#include <string>

// Writes body as <dataDir>/Messages/New/<fileName>: to a temporary file in
// that folder, renamed into place, so the file holds the old or the whole new
// message, never a part. fileName must be one plain name (no separators, no
// NUL, not "." or ".."). Returns false, leaving nothing behind, when the
// folder is missing, the name is refused or the write fails.
bool WriteNewAdminMessage(const std::string& dataDir, const std::string& fileName,
                          const std::string& body);

// When <dataDir>/Messages/New/admin.htm exists: deletes
// <dataDir>/Messages/admin.htm and moves the new file to that name. Returns
// true when a new message was there (whether or not the move succeeded; the
// caller does not look at the move's result).
bool TakeNewAdminMessage(const std::string& dataDir);
