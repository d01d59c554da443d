#!/usr/bin/env bash
# Makes the table of real 1920 x 1080 frames that the WebP effort benchmark
# encodes: a terminal full of text, a web page, a photo and a flat UI, each
# taken from the X screen (DISPLAY) with ffmpeg's x11grab. Writes NAME.png and
# NAME.rgba (raw 8-bit RGBA) into the given folder.
# Usage: DISPLAY=:N bench/frames.sh OUT_DIR
set -euo pipefail
out=${1:?usage: frames.sh OUT_DIR}
mkdir -p "$out"
: "${DISPLAY:?needs an X server with a window manager}"

minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
page=/usr/share/doc/libjs-underscore/index.html
photo=/usr/share/backgrounds/mate/nature/Storm.jpg
for f in "$minibrowser" "$page" "$photo"; do
  [ -e "$f" ] || { echo "frames.sh: $f is missing (scripts/deps.sh --bench installs it)" >&2; exit 1; }
done

# The whole screen, brought to 1920 x 1080 when the screen has another size.
size=$(xdpyinfo | awk '/dimensions:/ {print $2}')
grab() {
  ffmpeg -loglevel error -y -f x11grab -video_size "$size" -i "$DISPLAY" -frames:v 1 -vf scale=1920:1080 "$out/$1.png"
  ffmpeg -loglevel error -y -i "$out/$1.png" -f rawvideo -pix_fmt rgba "$out/$1.rgba"
}

# Shows a client until its window is mapped (and READY_FILE exists, when
# set) and has settled, grabs the screen and ends the client again.
show_and_grab() {
  local name=$1 class=$2 settle=$3
  shift 3
  "$@" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 200); do xdotool search --onlyvisible --class "$class" >/dev/null 2>&1 && break; sleep 0.05; done
  if [ -n "${READY_FILE:-}" ]; then
    for _ in $(seq 200); do [ -e "$READY_FILE" ] && break; sleep 0.05; done
  fi
  sleep "$settle"  # the client paints after mapping; nothing to wait on from outside
  grab "$name"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

ready=$(mktemp -u /tmp/quorvel-frames-ready-XXXXXX)
READY_FILE=$ready show_and_grab terminal XTerm 1 xterm -geometry 236x66+0+0 -fa 'DejaVu Sans Mono' -fs 10 -bg black -fg grey85 \
  -e bash -c 'ls -la --color=always /usr/lib/x86_64-linux-gnu | head -40; grep -n --color=always "int" /usr/include/stdio.h | head -30; touch '"$ready"'; sleep 30'
rm -f "$ready"
show_and_grab web MiniBrowser 6 "$minibrowser" --full-screen "file://$page"
show_and_grab flat_ui Gtk3-widget-factory 2 gtk3-widget-factory
ffmpeg -loglevel error -y -i "$photo" -vf "scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080" \
  "$out/photo.png"
ffmpeg -loglevel error -y -i "$out/photo.png" -f rawvideo -pix_fmt rgba "$out/photo.rgba"
ls "$out"
