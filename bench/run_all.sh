#!/usr/bin/env bash
# Every benchmark pair side by side, in one run, on a private X server:
# lossless WebP effort over real frames, the picker's previews on 8 and on 2
# cores, press to "converted" against cwebp, a paused recording, cold start
# and memory against a bare WebKitGTK window, and video against ffmpeg.
# Build first (scripts/build.sh). Usage: bench/run_all.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh --bench
build=build
quick=${1:-}

source scripts/xserver.sh
start_xserver
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

frames=$(mktemp -d /tmp/quorvel-frames-XXXXXX)
trap 'rm -rf "$frames"; kill $OPENBOX_PID $XVFB_PID 2>/dev/null || true' EXIT
bench/frames.sh "$frames" >/dev/null

section() { printf '\n== %s\n' "$1"; }
section "Lossless WebP effort over real frames"
"$build/bench/bench_webp_effort" "$frames" $quick || echo "(a goal is not met)"

cores=$(nproc)
section "Picker previews, 12 windows, $cores cores"
taskset -c "0-$((cores - 1))" "$build/bench/bench_list_windows"
section "Picker previews, 12 windows, 2 cores"
taskset -c 0,1 "$build/bench/bench_list_windows"

section "Press to \"converted\" for a 1920x1080 step"
"$build/bench/bench_screenshot_latency"

section "1000 quick presses with every core but one busy, through the whole road"
QUORVEL_EXECUTABLE="$build/Quorvel" taskset -c "0-$((cores - 1))" node --experimental-websocket bench/loaded_presses.mjs

section "A paused recording"
"$build/bench/bench_paused_recording"

section "Cold start and memory against a bare GTK3 + WebKitGTK window"
"$build/bench/bench_startup"

if [ "$quick" != "--quick" ]; then
  section "Video against ffmpeg x11grab"
  "$build/bench/bench_video_capture"
fi
