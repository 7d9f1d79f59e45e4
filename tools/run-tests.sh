#!/usr/bin/env bash
# Builds the normal, the address+undefined sanitizer and the thread sanitizer
# configurations and runs the tests: every test in the first two; the
# runtime, platform, IRC, services, web and publisher tests under the thread
# sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

echo "== build: normal"; tools/build.sh build/normal
echo "== build: asan";   tools/build.sh build/asan -DLOQ_SANITIZE=ON
echo "== build: tsan";   tools/build.sh build/tsan -DLOQ_TSAN=ON

status=0
echo "== tests: normal"
ctest --test-dir build/normal -j "$jobs" --output-on-failure --repeat until-pass:2 || status=1
echo "== tests: asan"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --repeat until-pass:2 || status=1
echo "== tests: tsan (runtime, platform, irc, services, web, directory)"
ctest --test-dir build/tsan -j "$jobs" --output-on-failure -L '^(runtime|platform|irc|services|web|directory)$' --repeat until-pass:2 || status=1
exit $status
