#!/usr/bin/env bash
# Installs every build, run and test dependency on Debian 12. Idempotent: when everything is
# present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev nlohmann-json3-dev libcurl4-openssl-dev
  libcpp-httplib-dev libssl-dev libplist-dev zlib1g-dev libfftw3-dev libfmt-dev libicu-dev
  libexpected-dev uuid-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev
  libavutil-dev libsecret-1-dev libhowardhinnant-date-dev libltc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-libav gstreamer1.0-tools pulseaudio curl
  ffmpeg age xvfb xauth xdotool openbox chromium imagemagick espeak-ng sox mediainfo jq
  procps nginx strace
  dbus dbus-x11 gnome-keyring libsecret-tools python3 python3-numpy python3-scipy python3-gi gir1.2-gtk-3.0
  wv python3-docx qpdf poppler-utils python3-reportlab python3-onnx
  libxml2-utils
  python3-pyflakes
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end packages (fonts for the page, the browser driver for tests).
if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    # No install scripts: onnxruntime-node's would fetch GPU providers from an unreachable host,
    # and only its CPU library is used.
    npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  fi
fi
