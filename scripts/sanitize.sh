#!/usr/bin/env bash
# Builds and tests under a sanitizer, each in a build folder of its own:
#   scripts/sanitize.sh address   AddressSanitizer with UndefinedBehaviorSanitizer, every test
#   scripts/sanitize.sh thread    ThreadSanitizer, the tests of the workers with threads of
#                                 their own: arrange and undo, transfer, look-alikes, metadata
#                                 writing, text recognition and the command line (Qt itself is
#                                 not built for it: a developer's tool)
# Further arguments go to ctest. Exits non-zero on any failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-address}
shift || true
./scripts/install-deps.sh

case "$kind" in
  address)
    dir=${MOXAFEN_ASAN_BUILD_DIR:-build-asan}
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    # Qt and the media libraries keep some memory until exit on purpose: leaks are not ours
    # to judge here; memory errors and undefined behaviour are. libxkbcommon-x11 (met when a
    # test starts the program on a real X display) hands strndup a buffer without its end.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:intercept_strndup=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    tests=()
    ;;
  thread)
    dir=${MOXAFEN_TSAN_BUILD_DIR:-build-tsan}
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    # QProcess forks from a program with threads: ExifTool's session and the command line
    # tests do, and the child only execs. Qt is not built for ThreadSanitizer: its locks (the
    # meta-type registry, the event queues) are invisible, so what its own library does with
    # memory is not judged; our code and Qt's inlined headers are.
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:ignore_noninstrumented_modules=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/scripts/tsan.supp}
    tests=(-R "tst_arrange_worker|tst_arrange_undo|tst_file_transfer|tst_cli|tst_exiftool_session|tst_duplicates$|tst_write_exif|tst_ocr")
    ;;
  *)
    echo "usage: scripts/sanitize.sh address|thread [ctest arguments]" >&2
    exit 2
    ;;
esac

if [ ! -f "$dir/CMakeCache.txt" ]; then
  # The sanitizer runs stay with GCC's sanitizers, whose reports these suppressions and options
  # were written against.
  CXX=${CXX:-g++} cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DMOXAFEN_WERROR="${MOXAFEN_WERROR:-OFF}" >/dev/null
fi
cmake --build "$dir" -j "$(nproc)"
cd "$dir"
ctest --output-on-failure -j "$(nproc)" "${tests[@]}" "$@"
