# Shared by the benchmark scripts; sourced once `here` (the checkout) and `build` are set.

# install_packages PACKAGE...: installs the given distribution packages (none: nothing), with
# sudo when not run as root.
install_packages() {
  [ $# -gt 0 ] || return 0
  echo "Installing benchmark tools: $*" >&2
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# build_targets TARGET...: configures $build once (RelWithDebInfo), with the benchmark programs
# (MOXAFEN_BENCH, off in ./test's build), and builds the targets.
build_targets() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXAFEN_BENCH=ON >/dev/null
  elif ! grep -q '^MOXAFEN_BENCH:BOOL=ON$' "$build/CMakeCache.txt"; then
    cmake -S "$here" -B "$build" -DMOXAFEN_BENCH=ON >/dev/null
  fi
  cmake --build "$build" --target "$@" -j "$(nproc)" >/dev/null
}

# make_work NAME: sets `work` to a fresh folder under /tmp, removed at exit unless
# MOXAFEN_BENCH_KEEP=1. The program's state (journals, locks, caches) is kept there too, so a
# benchmark starts cold and never touches the user's.
make_work() {
  work=$(mktemp -d "/tmp/moxafen-bench-$1.XXXXXX")
  export MOXAFEN_STATE_DIR="$work/state"
  if [ "${MOXAFEN_BENCH_KEEP:-0}" = 1 ]; then
    echo "keeping $work" >&2
  else
    trap 'rm -rf "$work"' EXIT
  fi
}
