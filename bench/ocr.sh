#!/usr/bin/env bash
# Text recognition speed: moxafen-cli ocr over COUNT rendered A4 pages (Chinese and English
# lines in a CJK font), printing and sorting, against the tesseract command line run once per
# page (as a script would), by default and with OMP_THREAD_LIMIT=1, in the same run. Peak
# memory from /usr/bin/time -v. The goal: the whole moxafen-cli run within 0.6 times the
# single-threaded command line, under 400 MB. The machine's load is printed beside the table:
# on a shared machine the figures move with it.
#
# Usage: bench/ocr.sh [COUNT (20)]     MOXAFEN_BENCH_KEEP=1 keeps the corpus under /tmp.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MOXAFEN_BUILD_DIR:-$here/build}
. "$here/bench/common.sh"
count=${1:-20}

need=()
[ -x /usr/bin/time ] || need+=(time)
command -v tesseract >/dev/null || need+=(tesseract-ocr)
install_packages "${need[@]}"

build_targets moxafen-cli make_ocr_corpus

make_work ocr
mkdir -p "$work/cwd"
echo "Rendering $count pages of 1240 x 1754 ..." >&2
"$build/make_ocr_corpus" "$work/pages" "$count"
cat "$work/pages"/* >/dev/null

# Runs a command under /usr/bin/time -v; prints "seconds peak_MB cpu_seconds" (CPU: user and
# system, which the machine's other load moves less than the wall clock).
measure() {
  local log=$work/time.log
  /usr/bin/time -v "$@" 2>"$log" >/dev/null || { cat "$log" >&2; return 1; }
  local wall peak cpu
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$log")
  awk -v w="$wall" -v p="$peak" -v c="$cpu" 'BEGIN { n = split(w, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; printf "%.2f %.0f %.2f\n", s, p / 1024, c }'
}

# The command line once per page, one page after the other; the peak is the largest process.
per_page() {
  local total=0 peak=0 cpu=0 s m c
  for page in "$work/pages"/*.png; do
    read -r s m c < <(measure env "$@" tesseract "$page" - -l chi_sim+eng)
    total=$(awk -v a="$total" -v b="$s" 'BEGIN { printf "%.2f", a + b }')
    cpu=$(awk -v a="$cpu" -v b="$c" 'BEGIN { printf "%.2f", a + b }')
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$total $peak $cpu"
}

row() { printf '%-42s %9s %9s %9s %9s\n' "$1" "$2" "$3" "$4" "$5"; }

echo >&2
echo "load before: $(uptime)"
row "tool ($count pages, $(nproc) cores)" "seconds" "x single" "CPU s" "peak MB"
read -r single single_m single_c < <(per_page OMP_THREAD_LIMIT=1)
read -r deflt deflt_m deflt_c < <(per_page)
ratio() { awk -v a="$1" -v b="$single" 'BEGIN { printf "%.2f", a / b }'; }
row "tesseract per page, OMP_THREAD_LIMIT=1" "$single" "1.00" "$single_c" "$single_m"
row "tesseract per page, default" "$deflt" "$(ratio "$deflt")" "$deflt_c" "$deflt_m"
read -r s m c < <(measure bash -c "cd '$work/cwd' && '$build/moxafen-cli' ocr '$work/pages' > '$work/lines.tsv'")
row "moxafen-cli ocr (print first lines)" "$s" "$(ratio "$s")" "$c" "$m"
read -r s m c < <(measure bash -c "cd '$work/cwd' && '$build/moxafen-cli' ocr '$work/pages' --sort-into '$work/sorted'")
row "moxafen-cli ocr --sort-into" "$s" "$(ratio "$s")" "$c" "$m"
echo "load after:  $(uptime)"
echo "goal: moxafen-cli within 0.60 x single-threaded tesseract, peak under 400 MB"
# What was read: the title line of each page, and the folders the sort made.
read_right=$(awk -F'\t' '$2 ~ /^发票 No\.2024-[0-9]+ 合计$/' "$work/lines.tsv" | wc -l)
echo "title lines read exactly: $read_right of $count; folders made: $(ls "$work/sorted" | wc -l)"
