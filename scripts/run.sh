#!/usr/bin/env bash
# Installs what is missing, builds the suite, sets up a fresh machine root and
# runs the suite's main job in place on the embedded defaults: the telephony
# server with its simulated switch, the host server and the attendant, which
# answers the switch's lines. Call it from another shell with ntxsim (the
# commands are printed). Ctrl-C stops all three.
#
# NTX_ROOT keeps a machine root between runs; NTX_BUILD_DIR names the build
# folder (default: build).
set -eu
cd "$(dirname "$0")/.."
build=${NTX_BUILD_DIR:-build}
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)"
bin=$PWD/$build/bin

root=${NTX_ROOT:-$(mktemp -d "${TMPDIR:-/tmp}/ntx-root.XXXXXX")}
export NTX_ROOT="$root"
export NTX_USER_ROOT="${NTX_USER_ROOT:-$root/user}"
export NTX_EVENTLOG="${NTX_EVENTLOG:-file}"
# The switch is started here, not by the first program that asks for it.
export NTX_TAPI_AUTOSTART=0
# Writes the attendant's line records for the switch's lines, too.
"$bin/ntxsetup"

# A first mailbox, so that a caller can leave a message: "demo", extension 100
# (kept when the root already has mailboxes).
if ! "$bin/ntxreg" query 'HKLM\Software\NorvelTelvix\Host\Users' 2>/dev/null | grep -q ' KEY$'; then
  "$bin/ntxreg" import - <<'EOF'
key "HKLM\\Software\\NorvelTelvix\\Host\\Users\\demo"
value "01020004" REG_SZ "100"
key "HKLM\\Software\\NorvelTelvix\\Host\\Users\\demo\\Prompts"
key "HKLM\\Software\\NorvelTelvix\\Host\\Users\\demo\\Documents"
key "HKLM\\Software\\NorvelTelvix\\Host\\Users\\demo\\Messages"
EOF
fi

pids=()
stopped=
stop() {
  [ -n "$stopped" ] && return
  stopped=1
  echo "Stopping the attendant, the host and the telephony server..."
  "$bin/NTXAttn" -stop >/dev/null 2>&1 || true
  "$bin/NTXHost" -stop >/dev/null 2>&1 || true
  [ -n "${tapi:-}" ] && kill "$tapi" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
}
trap stop INT TERM EXIT

"$bin/ntxtapisrv" --foreground &
tapi=$!
pids+=("$tapi")
for _ in $(seq 100); do [ -S "$root/run/tapi/control.sock" ] && break; sleep 0.1; done

"$bin/NTXHost" -run &
pids+=($!)
for _ in $(seq 100); do grep -q "NTXHost.*Started" "$root/log/events.log" 2>/dev/null && break; sleep 0.1; done

"$bin/NTXAttn" -run &
pids+=($!)

sim="NTX_ROOT=$root $bin/ntxsim"
cat <<EOF
Machine root: $NTX_ROOT (event log: $NTX_ROOT/log/events.log)
The attendant opens its lines within a few seconds ($sim lines shows NTXATTN as their owner).
Call line 0 and listen:  id=\$($sim call 0 --from 5551234); $sim wait \$id connected
                         $sim record \$id heard.wav; $sim play \$id voice.wav; $sim hangup \$id
Fax line 0 from a TIFF:   $sim call 0 --from 5551234 --kind fax --send page.tif
What the fax and paging parties took from the attendant's jobs:  $sim party 5552000 / 5553000 / 5554000
Stop with Ctrl-C.
EOF
# Until one of them ends or Ctrl-C.
wait -n "${pids[@]}" || true
