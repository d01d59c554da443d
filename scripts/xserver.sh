# Sourced: starts Xvfb and openbox on a free display, exports DISPLAY, and
# stops both when the calling shell exits (when it is killed outright, too:
# they get SIGTERM as their parent dies). Fails with a clear message when
# either does not come up.
# Usage: start_xserver [WxHxDEPTH | default]   (1920x1080x24; default: Xvfb's own size)
start_xserver() {
  local fifo display_fd screen=(-screen 0 "${1:-1920x1080x24}")
  [ "${1:-}" = default ] && screen=()
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/quorvel-xvfb.XXXXXX")
  mkfifo "$fifo"
  # Xvfb picks a free display itself and writes its number to the fd.
  setpriv --pdeathsig TERM -- Xvfb -displayfd 3 "${screen[@]}" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  exec {display_fd}<"$fifo"
  rm -f "$fifo"
  local n=""
  read -r -t 30 -u "$display_fd" n || true
  exec {display_fd}<&-
  if [ -z "$n" ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
    echo "start_xserver: Xvfb did not start (is the xvfb package installed?)" >&2
    kill "$XVFB_PID" 2>/dev/null || true
    return 1
  fi
  export DISPLAY=":$n"
  setpriv --pdeathsig TERM -- openbox >/dev/null 2>&1 &
  OPENBOX_PID=$!
  trap 'kill $OPENBOX_PID $XVFB_PID 2>/dev/null || true' EXIT
  # The window manager has taken the screen once it announces itself on the
  # root. One that ends before that (on a busy machine it has once found no
  # display to open) is started again, twice at most.
  local _ restarts=0
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id #" && return 0
    if ! kill -0 "$OPENBOX_PID" 2>/dev/null; then
      [ "$restarts" -lt 2 ] && kill -0 "$XVFB_PID" 2>/dev/null || break
      restarts=$((restarts + 1))
      setpriv --pdeathsig TERM -- openbox >/dev/null 2>&1 &
      OPENBOX_PID=$!
    fi
    sleep 0.05
  done
  echo "start_xserver: the window manager (openbox) did not start on $DISPLAY" >&2
  return 1
}
