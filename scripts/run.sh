#!/usr/bin/env bash
# Installs what is missing, builds the suite, sets up a fresh machine root and
# runs the suite's main job in place on the embedded defaults: for now the
# host server. Stop it with Ctrl-C, or from another shell with the command it
# prints.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"

root=${NTX_ROOT:-$(mktemp -d "${TMPDIR:-/tmp}/ntx-root.XXXXXX")}
export NTX_ROOT="$root"
export NTX_USER_ROOT="${NTX_USER_ROOT:-$root/user}"
export NTX_EVENTLOG="${NTX_EVENTLOG:-file}"
build/bin/ntxsetup
echo "Machine root: $NTX_ROOT (event log: $NTX_ROOT/log/events.log)"
echo "Stop the host with: NTX_ROOT=$NTX_ROOT $PWD/build/bin/NTXHost -stop"
exec build/bin/NTXHost -run
