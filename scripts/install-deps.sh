#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those still missing,
# so a second run costs a dpkg query and nothing else.
set -euo pipefail

packages=(
  build-essential clang-15 cmake pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-image-formats-plugins
  qt6-translations-l10n
  libgl-dev libxcb1-dev
  libexiv2-dev libheif-dev
  libtesseract-dev libleptonica-dev tesseract-ocr-chi-sim tesseract-ocr-eng
  libimage-exiftool-perl libmagic-dev nlohmann-json3-dev libxml2-dev zlib1g-dev libjpeg62-turbo-dev libtiff-dev libqt6sql6-sqlite
  xvfb xauth x11-apps xdotool fonts-noto-cjk fonts-noto-color-emoji
  python3 help2man
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
