#!/usr/bin/env bash
# The README's first command, unattended, against the built tree: scripts/run.sh lays out the
# demo bundle, starts the local services and the launcher, whose script installs a small demo
# game (4 MB), verifies it, updates it to version 2.0 and verifies again, then quits. Passes
# when the run ends with 0 after the script's steps in order, the launcher's version check
# answered over verified https and statistics reached statsd.
#
#   run_demo_test.sh BUILD_DIR
set -euo pipefail
BUILD=$1
SRC=$(cd "$(dirname "$0")/../.." && pwd)
TMP=$(mktemp -d "${TMPDIR:-/tmp}/velkrin_demo_XXXXXX")
trap 'rm -rf "$TMP"' EXIT

set +e
VELKRIN_DEMO_SKIP_BUILD=1 BUILD_DIR="$BUILD" VELKRIN_DEMO_CACHE="$TMP/cache" VELKRIN_DEMO_MB=4 \
  VELKRIN_DEMO_SEED_RATE=1048576 \
  VELKRIN_DEMO_TIMEOUT=100 "$SRC/scripts/run.sh" --unattended "$TMP/run" > "$TMP/out.txt" 2>&1
RC=$?
set -e
cat "$TMP/out.txt"
fail() { echo "run_demo_test: $*" >&2; cat "$TMP"/run/logs/*.txt >&2 2>/dev/null || true; exit 1; }
[ "$RC" = 0 ] || fail "run.sh ended with $RC"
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
