#!/usr/bin/env bash
# Runs one test program with fresh machine and user roots, removed afterwards.
set -u
# Test programs live in <build>/tests; the suite's programs and libraries in
# <build>/bin and <build>/lib.
build=$(cd "$(dirname "$1")/.." && pwd)
export NTX_BIN_DIR="$build/bin" NTX_LIB_DIR="$build/lib"
export NTX_SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ntx-test.XXXXXX")
export NTX_ROOT="$tmp/root" NTX_USER_ROOT="$tmp/user" NTX_TEMP="$tmp/user/tmp"
export NTX_SCM="${NTX_SCM:-fake}" NTX_EVENTLOG="${NTX_EVENTLOG:-memory}"
export TZ="${TZ:-UTC}" LC_ALL="${LC_ALL:-C}"
mkdir -p "$NTX_ROOT" "$NTX_USER_ROOT"
"$@"
rc=$?
rm -rf "$tmp"
exit $rc
