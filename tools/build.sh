#!/usr/bin/env bash
# Configures and builds one configuration: tools/build.sh <build dir> [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" "${generator[@]}" "$@" >/dev/null
else
  cmake -S . -B "$dir" "$@" >/dev/null
fi
# The load limit keeps several builds at once (sanitizer configurations, other checkouts) from starving each other.
cmake --build "$dir" -j "$(nproc)" -- -l "$(( $(nproc) + 2 ))"
