# Sourced: starts the local stand-in of the guide web service on
# 127.0.0.1:8787, the pages' built-in address, unless something already
# listens there; stops it when the calling shell exits. Its guides, accounts
# and sign-ins are kept in $XDG_DATA_HOME/quorvel-standin (~/.local/share by
# default) from one start to the next. Source it after
# helpers that set an EXIT trap of their own (xserver.sh): it keeps theirs.
start_standin() {
  local port=8787 log=build/standin.log previous
  local data="${XDG_DATA_HOME:-$HOME/.local/share}/quorvel-standin"
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    # A stand-in of another user answers this one 403 to everything.
    if [ "$(node -e "fetch('http://127.0.0.1:$port/').then((r) => console.log(r.status), () => console.log(0))")" = 403 ]; then
      echo "Another user's stand-in holds 127.0.0.1:$port and does not answer this user; start one on another port and point QUORVEL_SERVICE_URL at it (README)" >&2
      return 1
    fi
    echo "Something already listens on 127.0.0.1:$port: using it as the web service"
    return 0
  fi
  mkdir -p build
  mkdir -p "$data"
  node tools/standin/server.mjs --port "$port" --data "$data" >"$log" 2>&1 &
  STANDIN_PID=$!
  for _ in $(seq 100); do
    grep -q '^listening on ' "$log" && break
    kill -0 "$STANDIN_PID" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^listening on ' "$log"; then
    echo "The web service stand-in did not start:" >&2
    cat "$log" >&2
    kill "$STANDIN_PID" 2>/dev/null || true
    return 1
  fi
  echo "Web service stand-in on http://127.0.0.1:$port (data in $data, requests logged to $log)"
  eval "set -- $(trap -p EXIT)"
  previous=${3:-}
  trap "kill $STANDIN_PID 2>/dev/null || true; $previous" EXIT
}
