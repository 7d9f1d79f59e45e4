// One way in for names that come from outside: URL paths, template macros,
// theme and sound names, the directory's answers. A name is resolved inside a
// folder or refused; nothing that passes through here can reach a file
// outside that folder, however it is spelled.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Resolves name inside folder.
// - "\" counts as "/"; empty components (leading, doubled or trailing "/")
//   are skipped.
// - A NUL byte, or a component that is "." or "..", refuses the whole name.
// - Each component is matched exactly, else case-insensitively (ASCII) among
//   the entries of the folder reached so far, as Windows file names match.
// - With mustExist false, a last component that matches nothing is kept as
//   given (a file about to be created); every earlier one must exist.
// - The result has its symbolic links resolved and must lie inside folder
//   (itself resolved), so a link pointing out of the folder is refused.
// Returns the absolute resolved path, or nothing when refused or missing.
std::optional<std::string> ResolveInside(const std::string& folder, std::string_view name,
                                         bool mustExist = true);

// The part of an absolute resolved path below an absolute resolved folder,
// with a leading "/" ("/ADMIN/X.HTM"), or nothing when path is not inside it.
// Access rules that depend on the folder a file lies in are checked on this,
// so that a link inside the folder cannot carry a request somewhere else.
std::optional<std::string> PathBelow(const std::string& folder, const std::string& path);

// The folder with its symbolic links resolved, or nothing when it is missing.
std::optional<std::string> ResolvedFolder(const std::string& folder);
