#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quick when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libwebp-dev webp libzstd-dev
  libyuv-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libx264-dev ffmpeg
  libtbb-dev
  libxcb1-dev libxcb-shm0-dev libxcb-xinput-dev libxcb-randr0-dev libxcb-composite0-dev
  libxcb-render0-dev libxcb-render-util0-dev libxcb-xfixes0-dev libxcb-ewmh-dev
  libxcb-icccm4-dev libxcb-keysyms1-dev libxcb-xtest0-dev libxcb-image0-dev
  libcurl4-openssl-dev libsodium-dev libsecret-1-dev libbrotli-dev libarchive-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth openbox xfwm4 xdotool x11-utils xdg-utils
  dbus-daemon dbus-bin gnome-keyring
  python3 python3-sentry-sdk
  minisign fonts-noto-color-emoji
  clang libclang-rt-14-dev
)
# The benchmarks' table of real frames (bench/frames.sh): `deps.sh --bench`.
if [ "${1:-}" = "--bench" ]; then packages+=(xterm gtk-3-examples mate-backgrounds); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The pages need Node.js 20.19 or later (Debian 12's own nodejs is older).
if ! command -v node >/dev/null || ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a==20&&b>=19)?0:1)'; then
  echo "Node.js 20.19 or later is needed to build the pages (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi
