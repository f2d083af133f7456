#!/usr/bin/env bash
# The arrange page's preview against the command line's plan: the time from 预览整理 to the
# preview shown (bench_arrange_preview: the plan made, every transfer rehearsed, the table
# painted) and `moxafen-cli arrange --dry-run` over the same corpus (bench/make_arrange_corpus),
# with the same levels, tags and time source. The goal is the preview within 1.5x the dry run.
# Then a corpus of about 100,000 files (the first one hard-linked LARGE_COPIES times) is
# previewed once, and its table scrolled from top to bottom a page at a time.
#
# Usage: bench/arrange_preview.sh [JPEG_COUNT (5000)] [RUNS (5)] [LARGE_COPIES (19)]
# Set MOXAFEN_BENCH_KEEP=1 to keep the corpora under /tmp.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MOXAFEN_BUILD_DIR:-$here/build}
. "$here/bench/common.sh"
jpeg_count=${1:-5000}
runs=${2:-5}
copies=${3:-19}

build_targets moxafen-cli make_arrange_corpus bench_arrange_preview
make_work arrange-preview
export TZ=${TZ:-Asia/Shanghai}
export QT_QPA_PLATFORM=offscreen

"$build/make_arrange_corpus" "$work/jpeg" "$jpeg_count"
files=$(find "$work/jpeg" -type f | wc -l)

dry_run() {
  "$build/moxafen-cli" arrange --dry-run --levels 年份,月份,拍摄设备 --tags 年份,月份,原名 --separator - \
    --time 拍摄日期 "$1" >"$work/plan.txt" 2>"$work/plan.log"
}
# Warm the caches once, as the preview's first run does for itself.
dry_run "$work/jpeg"
times=()
for _ in $(seq "$runs"); do
  t0=$(date +%s%N)
  dry_run "$work/jpeg"
  t1=$(date +%s%N)
  times+=("$(awk -v ns=$((t1 - t0)) 'BEGIN {printf "%.4f", ns / 1e9}')")
done
dry_t=$(printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR]=$1} END {print t[int((NR+1)/2)]}')
planned=$(wc -l <"$work/plan.txt")

preview_out=$("$build/bench_arrange_preview" "$work/jpeg" "$((runs + 1))")
preview_t=$(sed -n 's/.*shown in \([0-9.]*\) s.*/\1/p' <<<"$preview_out")

echo "| $files files ($planned planned) | seconds | ratio |"
echo "|---|---|---|"
printf '| moxafen-cli arrange --dry-run (median of %d) | %.3f | 1 |\n' "$runs" "$dry_t"
printf '| 预览整理 to the preview shown (median of %d) | %.3f | %.2fx |\n' "$((runs + 1))" "$preview_t" \
  "$(awk -v a="$preview_t" -v b="$dry_t" 'BEGIN {print a / b}')"

if [ "$copies" -gt 0 ]; then
  mkdir -p "$work/large"
  for k in $(seq "$copies"); do cp -al "$work/jpeg" "$work/large/copy_$k"; done
  large_files=$(find "$work/large" -type f | wc -l)
  t0=$(date +%s%N)
  dry_run "$work/large"
  t1=$(date +%s%N)
  large_dry=$(awk -v ns=$((t1 - t0)) 'BEGIN {printf "%.3f", ns / 1e9}')
  echo
  echo "$large_files files: moxafen-cli arrange --dry-run ${large_dry} s"
  "$build/bench_arrange_preview" "$work/large" 1
fi
