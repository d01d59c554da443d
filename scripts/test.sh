#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then the core's unit
# tests, the display tests under Xvfb + openbox, the pages' tests and the
# web service stand-in's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh -DQUORVEL_WERROR=ON

source scripts/xserver.sh
start_xserver
# Whatever a test starts talks to a bus of this run's own, never the
# developer's; e2e tests and display tests each make their own besides.
source scripts/session-bus.sh
start_session_bus
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

status=0
ctest --test-dir build -L unit --output-on-failure -j "$(nproc)" || status=1
# The unit tests once more under ASan/UBSan, and the fuzz targets.
./scripts/sanitizers.sh || status=1
# Display and end-to-end tests each run on a screen of their own
# (tests/support/on-own-screen.sh), side by side: most of their time is spent
# waiting on the program. Those that load every core on purpose run alone.
ctest --test-dir build -L display --output-on-failure -j "$(($(nproc) * 2))" || status=1
(cd apps/desktop && npm test --silent) || status=1
node --test tests/standin/ || status=1
exit $status
