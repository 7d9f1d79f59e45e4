#include "runtime/process_info.h"

#include <cstring>
#include <mutex>

namespace {
// The revision keyword text the build number is cut from.
constexpr const char kRevisionKeyword[] = "$Revision: 10 $";
}  // namespace

const char* GetBuildString() {
  // Three blanks mean "not computed yet"; the once-flag makes the first
  // computation safe when several servers ask at the same moment.
  static char build[3] = {' ', ' ', ' '};
  static std::once_flag computed;
  std::call_once(computed, [] {
    // The characters from position 11 up to two before the end.
    const std::size_t length = std::strlen(kRevisionKeyword);
    std::size_t count = length > 13 ? length - 13 : 0;
    if (count > sizeof build - 1) count = sizeof build - 1;
    std::memcpy(build, kRevisionKeyword + 11, count);
    build[count] = '\0';
  });
  return build;
}
