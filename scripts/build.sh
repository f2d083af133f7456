#!/usr/bin/env bash
# Configures the build folder once, then builds incrementally.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${MOXAFEN_BUILD_DIR:-build}
werror=${MOXAFEN_WERROR:-OFF}
if [ ! -f "$build_dir/CMakeCache.txt" ] || ! grep -q "^MOXAFEN_WERROR:BOOL=$werror\$" "$build_dir/CMakeCache.txt"; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXAFEN_WERROR="$werror" >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)"
