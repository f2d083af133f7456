#!/usr/bin/env bash
# Arrange speed: moxafen-cli arrange (move; levels 年份,月份,拍摄设备; tags 年份-月份-原名;
# time from the capture date) against ExifTool moving the same files into year/month folders
# in one process, on fresh copies of two corpora built under /tmp:
#   - JPEG: small JPEGs with EXIF dates, makes and positions in China over nested folders,
#     plus PNGs, text files and files without an extension (bench/make_arrange_corpus);
#   - RAW/video: the RAW samples of tests/data/media and two videos laid out as phones write
#     them (bench/make_video_samples: an iPhone's MOV, an Android phone's MP4), copied under
#     new names.
# jhead renaming the same JPEGs in place (EXIF read plus rename, no folders) is the yardstick,
# and a bare rename of every file in place (no reading at all) the floor.
#
# A third corpus, CLASH_COUNT JPEGs of one month and one camera in one folder, is arranged
# twice: with tags 年份-月份 every file is planned to the same name and takes a counter, and
# with 年份-月份-原名 no name clashes. The goal is the clash run within 3x the other.
#
# The RAW/video corpus is arranged again with --exiftool-only (RAW and video files read through
# ExifTool, as before Exiv2 and the box reader read them), and its RAW files and its videos
# alone both ways; the two ways' --dry-run plans must be identical.
#
# The JPEG run is timed again without its journal (--no-journal), alternating with runs that
# keep one, and the undo of a run (moxafen-cli undo) is timed on its own. The goal is the run
# with its journal within 5 % of the run without.
#
# Usage: bench/arrange.sh [JPEG_COUNT (5000)] [RAW_VIDEO_COUNT (300)] [RUNS (5)] [CLASH_COUNT (20000)]
# moxafen-cli and jhead run RUNS times (median); ExifTool, which takes far longer, runs once.
# Set MOXAFEN_BENCH_KEEP=1 to keep the corpora and logs under /tmp.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MOXAFEN_BUILD_DIR:-$here/build}
. "$here/bench/common.sh"
jpeg_count=${1:-5000}
media_count=${2:-300}
runs=${3:-5}
clash_count=${4:-20000}

# Tools only this benchmark needs come from the distribution, installed when missing.
need=()
command -v jhead >/dev/null || need+=(jhead)
[ -x /usr/bin/time ] || need+=(time)
command -v exiftool >/dev/null || need+=(libimage-exiftool-perl)
install_packages "${need[@]}"

build_targets moxafen-cli make_arrange_corpus make_video_samples

make_work arrange
# A fresh store (no AMap key: no address service calls) in a working folder of our own.
mkdir -p "$work/cwd"
export TZ=${TZ:-Asia/Shanghai}

# --- Corpora ---------------------------------------------------------------------------------
"$build/make_arrange_corpus" "$work/jpeg" "$jpeg_count"
"$build/make_arrange_corpus" "$work/clash" "$clash_count" --one-month

"$build/make_video_samples" "$work/videos"
samples=("$here/tests/data/media/"{CanonRaw.cr2,DNG.dng,FujiFilm.raf,Nikon.nef} "$work/videos/"{phone.mov,phone.mp4})
mkdir -p "$work/media"
for i in $(seq 0 $((media_count - 1))); do
  sample=${samples[$((i % ${#samples[@]}))]}
  ext=${sample##*.}
  folder="$work/media/shoot_$((i % 7))"
  [ $((i % 3)) -eq 0 ] && folder="$folder/card_$((i % 2))"
  mkdir -p "$folder"
  cp "$sample" "$folder/$(printf 'DSC_%05d' "$i").$ext"
done

# --- Running ---------------------------------------------------------------------------------
# run_one CORPUS LOG CODE: fresh copy of CORPUS into $work/run, then the shell code with $run
# set to it; prints "seconds peak_rss_kb".
run_one() {
  local corpus=$1 log=$2
  shift 2
  rm -rf "$work/run"
  cp -a "$corpus" "$work/run"
  sync
  # The kernel's cache of names grows with every copy laid, and lookups slow with it: runs
  # drifted by a third within one series. As root it is emptied before each run (the files'
  # pages stay cached), so every contender starts alike.
  if [ -w /proc/sys/vm/drop_caches ]; then echo 2 >/proc/sys/vm/drop_caches; fi
  local t0 t1
  t0=$(date +%s%N)
  (cd "$work/cwd" && run="$work/run" /usr/bin/time -f '%M' -o "$work/rss" bash -c "$1" >"$log" 2>&1) || true
  t1=$(date +%s%N)
  awk -v ns=$((t1 - t0)) -v rss="$(tail -1 "$work/rss")" 'BEGIN {printf "%.4f %d\n", ns / 1e9, rss}'
}

# median_of N CORPUS LOG CODE: runs run_one N times; prints the median time and the largest RSS.
median_of() {
  local n=$1
  shift
  for _ in $(seq "$n"); do run_one "$@"; done \
    | sort -n | awk '{t[NR]=$1; if ($2 > r) r=$2} END {printf "%.4f %d\n", t[int((NR+1)/2)], r}'
}

# The contenders, as shell code run inside the fresh copy's parent ($run is the copy).
moxafen="\"$build/moxafen-cli\" arrange --levels 年份,月份,拍摄设备 --tags 年份,月份,原名 --separator - \
  --time 拍摄日期 \"\$run\""
moxafen_location="\"$build/moxafen-cli\" arrange --levels 拍摄省份,拍摄城市 --tags 位置,原名 --separator - \
  --time 拍摄日期 \"\$run\""
exiftool_move="exiftool -r -q -q -d \"\$run/%Y/%m\" '-Directory<DateTimeOriginal' \"\$run\""
jhead_rename="find \"\$run\" -type f \\( -iname '*.jpg' -o -iname '*.jpeg' \\) -print0 \
  | xargs -0 jhead -q -n%Y%m%d-%H%M%S"
# The floor of the job: one rename per file of the corpus, in place, reading nothing.
bare_rename="find \"\$run\" -type f -print0 | perl -0ne 'chomp; rename \$_, \"\$_~\" or die \"\$_: \$!\\n\"'"

# The move must have placed every JPEG with a capture time under year/month/make/图像.
check_moxafen() {
  local corpus=$1 expected=$2 log=$3
  local placed
  placed=$(find "$work/run" -path '*/[12][0-9][0-9][0-9]/[01][0-9]/*/图像/*' -type f | wc -l)
  if grep -q '\[ERROR\]' "$log"; then
    echo "moxafen-cli logged errors on $corpus:" >&2
    grep '\[ERROR\]' "$log" | head -5 >&2
    exit 1
  fi
  if [ "$placed" -lt "$expected" ]; then
    echo "moxafen-cli placed only $placed of at least $expected files on $corpus" >&2
    exit 1
  fi
}

jpeg_files=$(find "$work/jpeg" -type f | wc -l)
jpegs_only=$(find "$work/jpeg" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | wc -l)
media_files=$(find "$work/media" -type f | wc -l)

echo "corpora: $jpeg_files files ($jpegs_only JPEGs) and $media_files RAW/video files; timing..." >&2
read -r mox_t mox_rss < <(median_of "$runs" "$work/jpeg" "$work/moxafen-jpeg.log" "$moxafen")
check_moxafen jpeg $((jpegs_only * 85 / 100)) "$work/moxafen-jpeg.log"
read -r loc_t loc_rss < <(median_of "$runs" "$work/jpeg" "$work/moxafen-location.log" "$moxafen_location")
read -r jh_t jh_rss < <(median_of "$runs" "$work/jpeg" "$work/jhead.log" "$jhead_rename")
read -r floor_t floor_rss < <(median_of "$runs" "$work/jpeg" "$work/floor.log" "$bare_rename")
read -r et_t et_rss < <(run_one "$work/jpeg" "$work/exiftool-jpeg.log" "$exiftool_move")
moved_by_exiftool=$(find "$work/run" -path "$work/run/[12][0-9][0-9][0-9]/*" -type f | wc -l)

read -r mmox_t mmox_rss < <(median_of "$runs" "$work/media" "$work/moxafen-media.log" "$moxafen")
check_moxafen media 1 "$work/moxafen-media.log"
read -r met_t met_rss < <(run_one "$work/media" "$work/exiftool-media.log" "$exiftool_move")
# The same run reading RAW and video files through ExifTool alone, as before.
moxafen_exiftool_only="\"$build/moxafen-cli\" arrange --exiftool-only --levels 年份,月份,拍摄设备 \
  --tags 年份,月份,原名 --separator - --time 拍摄日期 \"\$run\""
read -r mold_t mold_rss < <(median_of 1 "$work/media" "$work/moxafen-media-old.log" "$moxafen_exiftool_only")
# The RAW files of the corpus alone, which Exiv2 now reads.
mkdir -p "$work/raw"
(cd "$work/media" && find . -type f \( -name '*.cr2' -o -name '*.dng' -o -name '*.raf' -o -name '*.nef' \) \
  -exec cp --parents {} "$work/raw" \;)
raw_files=$(find "$work/raw" -type f | wc -l)
read -r rmox_t rmox_rss < <(median_of "$runs" "$work/raw" "$work/moxafen-raw.log" "$moxafen")
read -r rold_t rold_rss < <(median_of 1 "$work/raw" "$work/moxafen-raw-old.log" "$moxafen_exiftool_only")
read -r ret_t ret_rss < <(run_one "$work/raw" "$work/exiftool-raw.log" "$exiftool_move")
# The videos alone, which the box reader now reads.
mkdir -p "$work/video"
(cd "$work/media" && find . -type f \( -name '*.mov' -o -name '*.mp4' \) -exec cp --parents {} "$work/video" \;)
video_files=$(find "$work/video" -type f | wc -l)
read -r vmox_t vmox_rss < <(median_of "$runs" "$work/video" "$work/moxafen-video.log" "$moxafen")
read -r vold_t vold_rss < <(median_of 1 "$work/video" "$work/moxafen-video-old.log" "$moxafen_exiftool_only")
read -r vet_t vet_rss < <(run_one "$work/video" "$work/exiftool-video.log" "$exiftool_move")
# Both ways of reading must give the very same plan.
plan_of() {
  (cd "$work/cwd" && "$build/moxafen-cli" arrange --dry-run "$@" --levels 年份,月份,拍摄设备 \
    --tags 年份,月份,原名 --separator - --time 拍摄日期 "$work/media" 2>/dev/null)
}
if ! diff <(plan_of) <(plan_of --exiftool-only) >"$work/plan.diff"; then
  echo "the plans differ between the fast readers and ExifTool reading RAW and video files:" >&2
  head -10 "$work/plan.diff" >&2
  exit 1
fi
planned=$(plan_of | wc -l)

clashing="\"$build/moxafen-cli\" arrange --levels 年份,月份,拍摄设备 --tags 年份,月份 --separator - \
  --time 拍摄日期 \"\$run\""
read -r clash_t clash_rss < <(median_of 3 "$work/clash" "$work/moxafen-clash.log" "$clashing")
clash_numbered=$(find "$work/run" -name '2024-05_*.jpg' | wc -l)
if grep -q '\[ERROR\]' "$work/moxafen-clash.log" || [ "$clash_numbered" -ne $((clash_count - 1)) ]; then
  echo "moxafen-cli gave $clash_numbered counter names of $((clash_count - 1)) on the clash corpus" >&2
  exit 1
fi
read -r free_t free_rss < <(median_of 3 "$work/clash" "$work/moxafen-free.log" "$moxafen")

# Journal on and off, alternating so that a drift of the machine falls on both alike.
unjournaled="\"$build/moxafen-cli\" arrange --no-journal --levels 年份,月份,拍摄设备 --tags 年份,月份,原名 \
  --separator - --time 拍摄日期 \"\$run\""
# Three times the rounds of the other rows: the difference sought is a few per cent.
for _ in $(seq $((runs * 3))); do
  run_one "$work/jpeg" "$work/moxafen-journal.log" "$moxafen" >>"$work/with-journal"
  run_one "$work/jpeg" "$work/moxafen-nojournal.log" "$unjournaled" >>"$work/without-journal"
done
median() { sort -n "$1" | awk '{t[NR]=$1} END {printf "%.4f", t[int((NR+1)/2)]}'; }
with_t=$(median "$work/with-journal")
without_t=$(median "$work/without-journal")
# The median of each round's own ratio as well: a drift within the series cancels in it.
paired=$(paste -d' ' "$work/with-journal" "$work/without-journal" \
  | awk '{print ($1 / $3 - 1) * 100}' | sort -n | awk '{r[NR]=$1} END {printf "%+.1f%%", r[int((NR+1)/2)]}')
# The undo of a run: the arranged copy of the last run is taken back, timed alone.
undo_one() {
  rm -rf "$work/run"
  cp -a "$work/jpeg" "$work/run"
  (cd "$work/cwd" && "$build/moxafen-cli" arrange --levels 年份,月份,拍摄设备 --tags 年份,月份,原名 \
    --separator - --time 拍摄日期 "$work/run" >/dev/null 2>&1)
  sync
  local t0 t1
  t0=$(date +%s%N)
  (cd "$work/cwd" && /usr/bin/time -f '%M' -o "$work/rss" "$build/moxafen-cli" undo >"$work/undo.log" 2>&1) || {
    echo "moxafen-cli undo failed:" >&2
    tail -5 "$work/undo.log" >&2
    exit 1
  }
  t1=$(date +%s%N)
  if ! diff <(cd "$work/jpeg" && find . | sort) <(cd "$work/run" && find . | sort) >/dev/null; then
    echo "the undo did not give back the JPEG corpus" >&2
    exit 1
  fi
  awk -v ns=$((t1 - t0)) -v rss="$(tail -1 "$work/rss")" 'BEGIN {printf "%.4f %d\n", ns / 1e9, rss}'
}
for _ in $(seq "$runs"); do undo_one; done >"$work/undo-times"
undo_t=$(median "$work/undo-times")
undo_rss=$(sort -n -k2 "$work/undo-times" | tail -1 | awk '{print $2}')

rate() { awk -v n="$1" -v t="$2" 'BEGIN {printf "%.0f", n / t}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1fx", b / a}'; }
mb() { awk -v k="$1" 'BEGIN {printf "%.0f MB", k / 1024}'; }

printf '\n%-30s %7s %12s %12s %8s %10s %10s %11s %11s\n' corpus files "moxafen f/s" "exiftool f/s" ratio \
  "moxafen s" "jhead s" "moxafen RSS" "exiftool RSS"
# row LABEL FILES SECONDS [EXIFTOOL_S] [JHEAD_S] [RSS_KB] [EXIFTOOL_RSS_KB]: one line of the
# table, "-" where a column has no figure.
row() {
  local files=$2 t=$3 et=${4:--} jh=${5:--} rss=${6:--} et_rss=${7:--}
  or_dash() { if [ "$1" = - ]; then echo -; else "${@:2}"; fi; }
  printf '%-30s %7d %12s %12s %8s %10.2f %10s %11s %11s\n' "$1" "$files" "$(rate "$files" "$t")" \
    "$(or_dash "$et" rate "$files" "$et")" "$(or_dash "$et" ratio "$t" "$et")" "$t" \
    "$(or_dash "$jh" printf '%.2f' "$jh")" "$(or_dash "$rss" mb "$rss")" "$(or_dash "$et_rss" mb "$et_rss")"
}
row "JPEG, year/month/make" "$jpeg_files" "$mox_t" "$et_t" "$jh_t" "$mox_rss" "$et_rss"
row "JPEG, province/city, place tag" "$jpeg_files" "$loc_t" - - "$loc_rss"
row "RAW/video, year/month/make" "$media_files" "$mmox_t" "$met_t" - "$mmox_rss" "$met_rss"
row "RAW/video, ExifTool only" "$media_files" "$mold_t" "$met_t" - "$mold_rss" "$met_rss"
row "RAW alone" "$raw_files" "$rmox_t" "$ret_t" - "$rmox_rss" "$ret_rss"
row "RAW alone, ExifTool only" "$raw_files" "$rold_t" "$ret_t" - "$rold_rss" "$ret_rss"
row "video alone" "$video_files" "$vmox_t" "$vet_t" - "$vmox_rss" "$vet_rss"
row "video alone, ExifTool only" "$video_files" "$vold_t" "$vet_t" - "$vold_rss" "$vet_rss"
row "one month, names clash" "$clash_count" "$clash_t" - - "$clash_rss"
row "one month, no clash" "$clash_count" "$free_t" - - "$free_rss"
row "JPEG run, journal kept" "$jpeg_files" "$with_t"
row "JPEG run, no journal" "$jpeg_files" "$without_t"
row "undo of the JPEG run" "$jpeg_files" "$undo_t" - - "$undo_rss"
echo
echo "journal: the run keeping it takes $(awk -v a="$with_t" -v b="$without_t" 'BEGIN {printf "%+.1f%%", (a / b - 1) * 100}')" \
  "of the run without (goal: within 5 %; medians of $((runs * 3)), alternating);" \
  "median of each round's own ratio: $paired."
echo "names that clash: $(awk -v a="$clash_t" -v b="$free_t" 'BEGIN {printf "%.1fx", a / b}') the time" \
  "of names that do not (goal: at most 3x; median of 3)."
echo "files/s = all files of the corpus / wall time (median of $runs for moxafen-cli and jhead)."
echo "jhead renames the $jpegs_only JPEGs in place (jhead -n%Y%m%d-%H%M%S, peak $(mb "$jh_rss"));"
echo "goal: moxafen-cli within 1.5x jhead ($(awk -v a="$mox_t" -v b="$jh_t" 'BEGIN {printf "%.2fx", a / b}') now)," \
  "at least 25x ExifTool's files/s, peak memory under 200 MB."
echo "floor: a bare rename of every file in place took $(printf '%.2f' "$floor_t") s" \
  "($(awk -v a="$floor_t" -v b="$jh_t" 'BEGIN {printf "%.2fx", a / b}') jhead; moxafen-cli is" \
  "$(awk -v a="$mox_t" -v b="$floor_t" 'BEGIN {printf "%.1fx", a / b}') the floor)."
echo "ExifTool moved $moved_by_exiftool JPEG-corpus files (those with DateTimeOriginal)."
echo "RAW and video files read by Exiv2 and the box reader and by ExifTool alone give the same plan ($planned transfers of the RAW/video" \
  "corpus); goal for the RAW/video row: at least 10x ExifTool."
