#!/usr/bin/env bash
# Every benchmark pair side by side, in one run, on a private X server:
# lossless WebP effort over real frames, the picker's previews on 8 and on 2
# cores, press to "converted" against cwebp, a paused recording, cold start
# and memory against a bare WebKitGTK window, and video against ffmpeg.
# A bench that cannot measure says why and the others still run; the run
# ends with one line per goal, met or not, and exits 1 when a bench failed.
# Build first (scripts/build.sh).
# Usage: bench/run_all.sh [--quick] [--screen WxH | --screen default]
#   --screen: the X screen's size (1920x1080; "default" is Xvfb's own).
set -uo pipefail
cd "$(dirname "$0")/.."
build=build
quick=""
screen=1920x1080
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=--quick ;;
    --screen) screen=${2:?--screen needs WxH or default}; shift ;;
    *) echo "usage: bench/run_all.sh [--quick] [--screen WxH | --screen default]" >&2; exit 2 ;;
  esac
  shift
done
./scripts/deps.sh --bench || exit 1

source scripts/xserver.sh
if [ "$screen" = default ]; then start_xserver default || exit 1; else start_xserver "${screen}x24" || exit 1; fi
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

out=$(mktemp -d /tmp/quorvel-bench-XXXXXX)
trap 'rm -rf "$out"; kill $OPENBOX_PID $XVFB_PID 2>/dev/null || true' EXIT
ran=() failed=()

# run NAME COMMAND...: runs one bench, its output shown and kept; a bench
# that fails is noted and the run goes on.
run() {
  local name=$1
  shift
  ran+=("$name")
  "$@" 2>&1 | tee "$out/$name.txt"
  local status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "($name could not measure: exit code $status)"
    failed+=("$name")
  fi
}
section() { printf '\n== %s\n' "$1"; }

section "Lossless WebP effort over real frames"
frames="$out/frames"
if bench/frames.sh "$frames" >/dev/null; then
  run webp_effort "$build/bench/bench_webp_effort" "$frames" $quick
else
  echo "(bench/frames.sh could not grab the frames)"
  failed+=(webp_effort)
fi

cores=$(nproc)
section "Picker previews, 12 windows, $cores cores"
run list_windows_all taskset -c "0-$((cores - 1))" "$build/bench/bench_list_windows"
section "Picker previews, 12 windows, 2 cores"
run list_windows_2 taskset -c 0,1 "$build/bench/bench_list_windows"

section "Press to \"converted\" for a whole-screen step"
run screenshot_latency "$build/bench/bench_screenshot_latency"

section "1000 quick presses with every core but one busy, through the whole road"
run loaded_presses env QUORVEL_EXECUTABLE="$build/Quorvel" taskset -c "0-$((cores - 1))" \
  node --experimental-websocket bench/loaded_presses.mjs

section "A paused recording"
run paused_recording "$build/bench/bench_paused_recording"

section "Cold start and memory against a bare GTK3 + WebKitGTK window"
run startup "$build/bench/bench_startup"

if [ "$quick" != "--quick" ]; then
  section "Video against ffmpeg x11grab"
  run video_capture "$build/bench/bench_video_capture"
fi

section "Goals ($(xdpyinfo 2>/dev/null | awk '/dimensions:/ {print $2}') screen, $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
for name in "${ran[@]}"; do
  grep -E "^ *goal: " "$out/$name.txt" | sed -E "s/^ *goal: /$name: /"
done
status=0
for name in "${failed[@]}"; do
  echo "$name: not measured (see its lines above)"
  status=1
done
exit $status
