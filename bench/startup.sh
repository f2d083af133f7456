#!/usr/bin/env bash
# Start-up figures: time from process start to the main window shown (offscreen platform,
# median of several runs), and one location-cache save with 50,000 cached entries.
# Usage: bench/startup.sh [runs]   (builds first; run from anywhere)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MOXAFEN_BUILD_DIR:-$here/build}
. "$here/bench/common.sh"
runs=${1:-15}
build_targets bench_startup bench_config_cache

work=$(mktemp -d /tmp/moxafen-bench-startup.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

export QT_QPA_PLATFORM=offscreen
"$build/bench_startup" >/dev/null 2>&1 # warm the file cache once
times=()
for _ in $(seq "$runs"); do
  t0=$(date +%s%N)
  times+=("$("$build/bench_startup" "$t0" 2>/dev/null)")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')
best=$(printf '%s\n' "${times[@]}" | sort -n | head -1)

printf '%-44s %12s\n' "measure" "value"
printf '%-44s %9.1f ms\n' "window shown, median of $runs (goal < 500 ms)" "$(awk -v v="$median" 'BEGIN {print v / 1e6}')"
printf '%-44s %9.1f ms\n' "window shown, fastest" "$(awk -v v="$best" 'BEGIN {print v / 1e6}')"
if [ -x "$build/bench_config_cache" ]; then
  "$build/bench_config_cache"
fi
