#!/usr/bin/env bash
# Builds the server and runs it in the foreground on its embedded defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
tools/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/release/loquorium "$@"
