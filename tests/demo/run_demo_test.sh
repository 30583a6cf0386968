#!/usr/bin/env bash
# The README's first command, unattended, against the built tree: scripts/run.sh lays out the
# demo bundle, starts the local services and the launcher, whose script installs a small demo
# game (4 MB), verifies it, updates it to version 2.0 and verifies again, then quits. The first
# run is stopped (SIGTERM) once a part of the game is there; the next run into the same folder
# carries on with that part. Passes when the stop says so in its line, the next run downloads
# less than the whole game and ends with 0 after the script's steps in order, the launcher's
# version check answered over verified https and statistics reached statsd.
#
#   run_demo_test.sh BUILD_DIR
set -euo pipefail
BUILD=$1
SRC=$(cd "$(dirname "$0")/../.." && pwd)
TMP=$(mktemp -d "${TMPDIR:-/tmp}/velkrin_demo_XXXXXX")
trap 'rm -rf "$TMP"' EXIT

fail() { echo "run_demo_test: $*" >&2; cat "$TMP"/run/logs/*.txt >&2 2>/dev/null || true; exit 1; }
export VELKRIN_DEMO_SKIP_BUILD=1 BUILD_DIR="$BUILD" VELKRIN_DEMO_CACHE="$TMP/cache" VELKRIN_DEMO_MB=4 \
  VELKRIN_DEMO_SEED_RATE=1048576 VELKRIN_DEMO_TIMEOUT=100

# The first run, stopped once the progress line shows a megabyte of the game done.
"$SRC/scripts/run.sh" --unattended "$TMP/run" > "$TMP/first.txt" 2>&1 &
FIRST=$!
for _ in $(seq 1 1000); do
  grep -Eq "install [0-9]+%  .*\(([1-9][0-9]*\.[0-9] MB) / " "$TMP/first.txt" && break
  kill -0 "$FIRST" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$FIRST" 2>/dev/null || true
set +e
wait "$FIRST"
RC=$?
set -e
cat "$TMP/first.txt"
[ "$RC" = 143 ] || fail "the first run was not stopped in the install (status $RC)"
tail -n 1 "$TMP/first.txt" | grep -Eq "^run.sh: SIGTERM stopped the launcher and the local services: the install of version 1.0 stopped at [0-9]+%; the next run into $TMP/run carries on with the part in $TMP/run/demo; the launcher's logs are in $TMP/run/logs\$" ||
  fail "the first run's last line does not say what it left"

# The next run into the folder carries on.
set +e
"$SRC/scripts/run.sh" --unattended "$TMP/run" > "$TMP/out.txt" 2>&1
RC=$?
set -e
cat "$TMP/out.txt"
[ "$RC" = 0 ] || fail "run.sh ended with $RC"
grep -q "^Carrying on with the install of version 1.0 that an earlier run left in $TMP/run/demo ...\$" "$TMP/out.txt" ||
  fail "the next run did not carry on with the game"
# The launcher found the part there and planned less than the whole game.
plan=$(grep -h -m 1 -o "Will download .* of total .*" "$TMP"/run/logs/*.txt || true)
echo "$plan" | awk 'function bytes(s) { n = s + 0; sub(/^[0-9.]+/, "", s); return n * (s == "GB" ? 2^30 : s == "MB" ? 2^20 : s == "KB" ? 2^10 : 1) }
  { exit !(bytes($3) < bytes($6)) }' ||
  fail "the next run downloads the whole game again: $plan"
grep -q "^The demo game is installed, updated to version 2.0 and verified in $TMP/run/demo\$" "$TMP/out.txt" ||
  fail "no final line"

# The script's steps, in this order, on the terminal.
at=1
for step in "installing version 1.0" "download done" "7 files match their sizes and times" "publishes version 2.0" \
  "updating to version 2.0" "update done" "7 files match their sizes and times" "DONE: version 2.0" "the launcher quits"; do
  n=$(tail -n +"$at" "$TMP/out.txt" | grep -n -m 1 -F -- "$step" | cut -d: -f1)
  [ -n "$n" ] || fail "missing on the terminal (in order): $step"
  at=$((at + n))
done
grep -q "news items" "$TMP/out.txt" || fail "no news shown"
# The update service speaks https with the demo's CA, which the launcher trusts: its own
# version check got a real answer.
grep -q "update service https://127.0.0.1:" "$TMP/out.txt" || fail "the update service is not on https"
grep -q "the launcher is current" "$TMP/out.txt" || fail "the launcher version check gave no answer"
if grep -q "the launcher version check failed" "$TMP/out.txt"; then
  fail "the launcher version check failed"
fi
grep -q "Live view: http://127.0.0.1:" "$TMP/out.txt" || fail "no live view URL"
# Progress lines with the rate, peers and time left came while the download ran.
grep -Eq "install [0-9]+%  [0-9.]+ [KMG]?B/s  peers [0-9]+  web seeds [0-9]+  (left [0-9]+:[0-9][0-9]|finishing)  \(" \
  "$TMP/out.txt" || fail "no progress line"
# The launcher's start counters reached the local statsd receiver.
grep -q "on_launcher_start:1|c" "$TMP/run/statsd.log" || fail "no statistics at the statsd receiver"
# The script ran without errors (a failing tick or closure is logged, not fatal), and the
# launcher logged none (the bundle carries what its settings name).
if grep -E "AN ERROR HAS OCCURRED|Pivon error|Pivon function|\[E\] " "$TMP"/run/logs/*.txt; then
  fail "the script or the launcher reported errors (above)"
fi
echo "run_demo_test: passed"
