#!/usr/bin/env bash
# Look-alike finder speed: moxafen-cli dedupe over COUNT photo-like 12 MP JPEGs (a quarter of
# them near-duplicates of another, the planted pairs in truth.tsv) plus a few HEIC files,
# against a PIL reference (draft decode, 9 x 8 bilinear; one process and a pool of four) and
# findimagedupes, in the same run; then moxafen-cli again with its fingerprint cache warm, and
# with --bucketed (the window's search, which the command line's complete search must not
# exceed by more than 1.3 times). Peak memory from /usr/bin/time -v; recall of the planted
# pairs at similarity 90 (threshold 6).
#
# Usage: bench/dedupe.sh [COUNT (400)]     MOXAFEN_BENCH_KEEP=1 keeps the corpus under /tmp;
# MOXAFEN_BENCH_SKIP_FINDIMAGEDUPES=1 leaves out findimagedupes (about two minutes).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MOXAFEN_BUILD_DIR:-$here/build}
. "$here/bench/common.sh"
count=${1:-400}

need=()
[ -x /usr/bin/time ] || need+=(time)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
command -v findimagedupes >/dev/null || need+=(findimagedupes)
install_packages "${need[@]}"

build_targets moxafen-cli make_dedupe_corpus

make_work dedupe
mkdir -p "$work/cwd"
echo "Writing $count JPEGs of 4000 x 3000 ..." >&2
"$build/make_dedupe_corpus" "$work/photos" "$count"
# A few HEIC files: the samples, each twice under other names (planted pairs too).
for sample in IMG_5195.HEIC samplefilehub.heif; do
  ext=${sample##*.}
  cp "$here/tests/data/media/$sample" "$work/photos/heif_a_${sample%.*}.$ext"
  cp "$here/tests/data/media/$sample" "$work/photos/heif_b_${sample%.*}.$ext"
  printf '%s\t%s\n' "$work/photos/heif_a_${sample%.*}.$ext" "$work/photos/heif_b_${sample%.*}.$ext" >>"$work/truth.tsv"
done
files=$(ls "$work/photos" | wc -l)
cat "$work/photos"/* >/dev/null # every tool reads from the page cache

# Runs a command under /usr/bin/time -v; prints "seconds peak_MB".
measure() {
  local log=$work/time.log
  /usr/bin/time -v "$@" 2>"$log" >/dev/null || { cat "$log" >&2; return 1; }
  local wall peak
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  awk -v w="$wall" -v p="$peak" 'BEGIN { n = split(w, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; printf "%.2f %.0f\n", s, p / 1024 }'
}

cli() { (cd "$work/cwd" && "$build/moxafen-cli" dedupe "$work/photos" --similarity 90 --json "$@"); }
row() { printf '%-44s %9s %9s %9s\n' "$1" "$2" "$3" "$4"; }

echo >&2
row "tool ($files files)" "seconds" "peak MB" "recall"
read -r s m < <(measure bash -c "cd '$work/cwd' && '$build/moxafen-cli' dedupe '$work/photos' --similarity 90 --json > '$work/cold.json'")
row "moxafen-cli dedupe, first run (cache empty)" "$s" "$m" "$(/usr/bin/python3 "$here/bench/dedupe_reference.py" recall "$work/truth.tsv" "$work/cold.json")"
read -r s m < <(measure bash -c "cd '$work/cwd' && '$build/moxafen-cli' dedupe '$work/photos' --similarity 90 --json > '$work/warm.json'")
row "moxafen-cli dedupe, second run (cached)" "$s" "$m" "$(/usr/bin/python3 "$here/bench/dedupe_reference.py" recall "$work/truth.tsv" "$work/warm.json")"
read -r s m < <(measure bash -c "cd '$work/cwd' && '$build/moxafen-cli' dedupe '$work/photos' --similarity 90 --json --no-cache > '$work/nocache.json'")
row "moxafen-cli dedupe --no-cache" "$s" "$m" "$(/usr/bin/python3 "$here/bench/dedupe_reference.py" recall "$work/truth.tsv" "$work/nocache.json")"
complete_nocache=$s
read -r s m < <(measure bash -c "cd '$work/cwd' && '$build/moxafen-cli' dedupe '$work/photos' --similarity 90 --json --bucketed > '$work/bucketed.json'")
row "moxafen-cli dedupe --bucketed (cached)" "$s" "$m" "$(/usr/bin/python3 "$here/bench/dedupe_reference.py" recall "$work/truth.tsv" "$work/bucketed.json")"
read -r s m < <(measure bash -c "cd '$work/cwd' && '$build/moxafen-cli' dedupe '$work/photos' --similarity 90 --json --bucketed --no-cache > '$work/bucketed-nocache.json'")
row "moxafen-cli dedupe --bucketed --no-cache" "$s" "$m" "$(/usr/bin/python3 "$here/bench/dedupe_reference.py" recall "$work/truth.tsv" "$work/bucketed-nocache.json")"
row "complete (default) / bucketed, --no-cache" "$(awk -v a="$complete_nocache" -v b="$s" 'BEGIN { printf "%.2fx", a / b }')" "" ""
for workers in 1 4; do
  read -r s m < <(measure /usr/bin/python3 "$here/bench/dedupe_reference.py" hash "$work/photos" "$workers" 6 "$work/pil$workers.json")
  row "PIL draft reference, $workers process(es)" "$s" "$m" "$(/usr/bin/python3 "$here/bench/dedupe_reference.py" recall "$work/truth.tsv" "$work/pil$workers.json")"
done
if [ "${MOXAFEN_BENCH_SKIP_FINDIMAGEDUPES:-0}" != 1 ]; then
  read -r s m < <(measure findimagedupes -q -t 90% -- "$work/photos")
  row "findimagedupes -t 90%" "$s" "$m" "-"
fi
