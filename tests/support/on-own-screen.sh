#!/usr/bin/env bash
# Runs one test on a screen of its own: an Xvfb of its own with openbox and a
# session bus of its own, all three ended when the test ends (also when ctest
# kills this launcher at the test's time limit). ctest runs every display and
# end-to-end test through it, so that they can run side by side without
# sharing a screen, its focus or a bus.
# Usage: on-own-screen.sh COMMAND [ARGUMENT...]
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Listing a test executable's tests (at build time) needs no screen.
for argument; do [ "$argument" = --gtest_list_tests ] && exec "$@"; done

source "$root/scripts/xserver.sh"
start_xserver || exit 1
source "$root/scripts/session-bus.sh"
start_session_bus || exit 1
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

# The test, too, is told to end should this shell be killed outright.
setpriv --pdeathsig TERM -- "$@" &
test_pid=$!
trap 'kill -TERM $test_pid 2>/dev/null' TERM INT
wait "$test_pid"
status=$?
# A trapped signal ends the first wait early: wait for the test itself.
while kill -0 "$test_pid" 2>/dev/null; do wait "$test_pid"; status=$?; done
exit "$status"
