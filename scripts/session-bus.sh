# Sourced: starts a session bus of the calling shell's own and exports its
# address, so nothing run from the shell reaches the developer's bus (their
# keyring, a prompt) or starts a bus by X11 autolaunch. The bus knows no
# service files (tests/support/session-bus.conf), so no call on it starts a
# daemon. Its process group goes when the shell exits (the daemon gets
# SIGTERM should the shell be killed outright). Source it after
# helpers that set an EXIT trap of their own (xserver.sh): it keeps theirs.
start_session_bus() {
  local folder previous address="" config
  config="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/support/session-bus.conf"
  folder=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bus.XXXXXX")
  # Not a process-group leader (no job control here), so setsid does not fork:
  # the daemon leads a group of its own.
  setpriv --pdeathsig TERM -- setsid dbus-daemon --config-file="$config" --address="unix:dir=$folder" --nofork \
    --print-address=3 3>"$folder/address" 2>/dev/null &
  SESSION_BUS_PID=$!
  for _ in $(seq 300); do
    address=$(head -n 1 "$folder/address" 2>/dev/null || true)
    [ -n "$address" ] && break
    kill -0 "$SESSION_BUS_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$address" ]; then
    echo "start_session_bus: dbus-daemon did not start (is the dbus-daemon package installed?)" >&2
    kill "$SESSION_BUS_PID" 2>/dev/null || true
    return 1
  fi
  export DBUS_SESSION_BUS_ADDRESS="$address"
  eval "set -- $(trap -p EXIT)"
  previous=${3:-}
  trap "kill -- -$SESSION_BUS_PID 2>/dev/null || true; rm -rf '$folder'; $previous" EXIT
}
