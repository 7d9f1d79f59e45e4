#!/usr/bin/env bash
# Builds the web benchmark and runs it: requests per second of the web
# server beside Debian's nginx on the same static file (see web_bench.cpp).
#   bench/web_bench.sh [--build DIR] [web_bench options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/normal
if [ "${1:-}" = "--build" ]; then build=$2; shift 2; fi
for tool in ab nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: tools/deps.sh test" >&2; exit 1; }
done
cmake --build "$build" --target loquorium web_bench >/dev/null
exec "$build/bench/web_bench" "$@"
