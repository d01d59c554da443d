#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then the core's unit
# tests, the display tests under Xvfb + openbox, the pages' tests and the
# web service stand-in's tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# stage <name> <command>...: runs the command and tells how long it took;
# all of them are told once more at the end.
times=()
stage() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  times+=("stage $name: $((SECONDS - start)) s")
  echo "${times[-1]}"
  return $rc
}

stage deps ./scripts/deps.sh
stage build ./scripts/build.sh -DQUORVEL_WERROR=ON

source scripts/xserver.sh
start_xserver
# Whatever a test starts talks to a bus of this run's own, never the
# developer's; e2e tests and display tests each make their own besides.
source scripts/session-bus.sh
start_session_bus
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

status=0
stage unit ctest --test-dir build -L unit --output-on-failure -j "$(nproc)" || status=1
# The unit tests once more under ASan/UBSan, and the fuzz targets.
stage sanitizers ./scripts/sanitizers.sh || status=1
# Display and end-to-end tests each run on a screen of their own
# (tests/support/on-own-screen.sh), side by side: most of their time is spent
# waiting on the program. Those that load every core on purpose run alone.
stage display ctest --test-dir build -L display --output-on-failure -j "$(($(nproc) * 2))" || status=1
stage pages bash -c 'cd apps/desktop && npm test --silent' || status=1
stage stand-in node --test tests/standin/ || status=1
printf '%s\n' "${times[@]}"
exit $status
