#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program, with the local
# stand-in of the guide web service beside it. Without a desktop session it
# starts a virtual screen (Xvfb + openbox) for it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh
if [ -z "${DISPLAY:-}" ]; then
  source scripts/xserver.sh
  start_xserver
  echo "No display found: running on the virtual screen $DISPLAY"
fi
source scripts/standin.sh
start_standin
build/Quorvel
