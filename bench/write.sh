#!/usr/bin/env bash
# Metadata writing speed: moxafen-cli write-exif against ExifTool (one process for all files)
# and the exiv2 command line (one process for all files) writing the same fields (title,
# author, rating, copyright, make, model, lens, shooting time, GPS position) into fresh copies
# of one corpus: COUNT JPEGs of 1 to 3 megapixels carrying a Canon EXIF segment with maker note
# and thumbnail (bench/make_write_corpus). moxafen-cli also puts every new version on disk
# before renaming it over the original (flushed in batches), and the folders at the end; the
# other two do neither.
#
# Usage: bench/write.sh [COUNT (1000)] [RUNS (3)]
# moxafen-cli and exiv2 run RUNS times (median); ExifTool runs once.
# Set MOXAFEN_BENCH_KEEP=1 to keep the corpus under /tmp.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MOXAFEN_BUILD_DIR:-$here/build}
. "$here/bench/common.sh"
count=${1:-1000}
runs=${2:-3}

# Tools only this benchmark needs come from the distribution, installed when missing.
need=()
command -v exiv2 >/dev/null || need+=(exiv2)
command -v bc >/dev/null || need+=(bc)
command -v exiftool >/dev/null || need+=(libimage-exiftool-perl)
install_packages "${need[@]}"

build_targets moxafen-cli make_write_corpus

make_work write
mkdir -p "$work/cwd"
export TZ=${TZ:-Asia/Shanghai}
QT_QPA_PLATFORM=offscreen "$build/make_write_corpus" "$work/corpus" "$count" "$here/tests/data/media/Canon_40D.jpg"
corpus_mb=$(du -sm "$work/corpus" | cut -f1)

title="西湖 日落"; author="张三"; copyright="© 2024 张三"; make="Canon"; model="Galaxy Z Fold5"
lens="EF 50mm f/1.8"; time="2023:05:06 12:34:56"

fresh() { rm -rf "$work/run"; cp -r "$work/corpus" "$work/run"; sync; }
seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] }'; }

moxafen() {
  (cd "$work/cwd" && "$build/moxafen-cli" write-exif --title "$title" --author "$author" --rating 4 \
    --copyright "$copyright" --make "$make" --model "$model" --lens "$lens" --time "$time" \
    --position "39.916527,116.397128" "$work/run")
}
exiftool_run() {
  exiftool -q -overwrite_original -ImageDescription="$title" -Artist="$author" -Rating=4 \
    -Copyright="$copyright" -Make="$make" -Model="$model" -LensModel="$lens" -DateTimeOriginal="$time" \
    -GPSLatitudeRef=N -GPSLatitude=39.916527 -GPSLongitudeRef=E -GPSLongitude=116.397128 "$work/run"
}
exiv2_run() {
  exiv2 -M"set Exif.Image.ImageDescription $title" -M"set Exif.Image.Artist $author" \
    -M"set Exif.Image.Rating 4" -M"set Exif.Image.Copyright $copyright" -M"set Exif.Image.Make $make" \
    -M"set Exif.Image.Model $model" -M"set Exif.Photo.LensModel $lens" \
    -M"set Exif.Photo.DateTimeOriginal $time" -M"set Exif.GPSInfo.GPSLatitudeRef N" \
    -M"set Exif.GPSInfo.GPSLatitude 39/1 54/1 5949/100" -M"set Exif.GPSInfo.GPSLongitudeRef E" \
    -M"set Exif.GPSInfo.GPSLongitude 116/1 23/1 4966/100" mo "$work"/run/*.jpg
}

declare -a t_moxafen t_exiv2
for _ in $(seq "$runs"); do
  fresh; t_moxafen+=("$(seconds moxafen)")
  fresh; t_exiv2+=("$(seconds exiv2_run)")
done
fresh; t_exiftool=$(seconds exiftool_run)
# The last moxafen run must have written every file.
fresh; moxafen >/dev/null 2>&1
check=$(exiftool -q -q -p '$Model' "$work/run" | grep -c "$model" || true)

m=$(median "${t_moxafen[@]}"); e=$(median "${t_exiv2[@]}"); x=$(printf '%.2f' "$t_exiftool")
printf '\nWriting 9 fields into %d JPEGs (1-3 MP, %d MB), median of %d runs (ExifTool: 1 run)\n' \
  "$count" "$corpus_mb" "$runs"
printf '%-34s %10s %12s\n' "tool" "seconds" "files/s"
printf '%-34s %10s %12.0f\n' "moxafen-cli write-exif" "$m" "$(echo "$count / $m" | bc -l)"
printf '%-34s %10s %12.0f\n' "exiv2 (one process)" "$e" "$(echo "$count / $e" | bc -l)"
printf '%-34s %10s %12.0f\n' "exiftool (one process)" "$x" "$(echo "$count / $x" | bc -l)"
printf '\nmoxafen-cli vs ExifTool: %.1fx   vs exiv2: %.1fx   files written and read back: %d/%d\n' \
  "$(echo "$x / $m" | bc -l)" "$(echo "$e / $m" | bc -l)" "$check" "$count"
