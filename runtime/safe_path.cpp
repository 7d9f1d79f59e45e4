/*
 * Turns an outside name into a real path below a folder, or refuses it. ResolveInside splits the
 * name into components and walks them from the resolved root, finding each entry, resolving its
 * links and checking with PathBelow before it goes a level deeper. That check compares text only,
 * so both of its paths must already be resolved.
 */
#include "runtime/safe_path.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, so a dangling link counts as present; ResolveInside then refuses
  // it instead of taking it for a file about to be created.
  return lstat(path.c_str(), &st) == 0;
}

// The entry of dir that is called component, exactly or else without regard
// to case; empty when there is none.
std::string FindEntry(const std::string& dir, const std::string& component) {
  if (Exists(dir + "/" + component)) return component;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return {};
  while (dirent* e = readdir(d.get())) {
    // When several entries differ only in case, the first one readdir returns wins.
    if (EqualNoCase(e->d_name, component)) return e->d_name;
  }
  return {};
}

std::optional<std::string> RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

std::optional<std::string> ResolvedFolder(const std::string& folder) {
  return RealPath(folder.empty() ? std::string(".") : folder);
}

std::optional<std::string> PathBelow(const std::string& folder, const std::string& path) {
  if (path == folder) return std::string("/");
  // The closing "/" keeps "/srv/database" from passing as a path below "/srv/data"; the root
  // folder already ends in one.
  const std::string prefix = folder == "/" ? folder : folder + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return "/" + path.substr(prefix.size());
}

std::optional<std::string> ResolveInside(const std::string& folder, std::string_view name,
                                         bool mustExist) {
  const std::optional<std::string> root = ResolvedFolder(folder);
  if (!root) return std::nullopt;

  std::vector<std::string> components;
  std::string current;
  for (char c : name) {
    if (c == '\0') return std::nullopt;
    // "/a//b\c" gives the components a, b and c.
    if (c == '/' || c == '\\') {
      if (!current.empty()) components.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) components.push_back(current);
  for (const std::string& c : components) {
    // Refused before the walk starts, so even "a/../b", which would stay inside, is turned down.
    if (c == "." || c == "..") return std::nullopt;
  }

  std::string path = *root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string entry = FindEntry(path, components[i]);
    // Avoids a doubled "/" when the walk stands at the file system's root.
    const std::string base = path == "/" ? "" : path;
    if (entry.empty()) {
      if (mustExist || i + 1 != components.size()) return std::nullopt;
      path = base + "/" + components[i];
      break;
    }
    // Resolve links as we go: the next component is looked up in the folder
    // the link leads to, and that folder must still be inside the root.
    const std::optional<std::string> real = RealPath(base + "/" + entry);
    if (!real) {
      // A dangling link is as good as missing.
      return std::nullopt;
    }
    if (!PathBelow(*root, *real)) return std::nullopt;
    path = *real;
  }
  // A name without components ends here with the folder itself.
  return path;
}
