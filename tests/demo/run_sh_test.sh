#!/usr/bin/env bash
# scripts/run.sh as a person meets it, against a stand-in build (a launcher, services and a
# game maker that are small shell scripts), so that each case takes a moment: mistyped
# arguments, folders that are not run.sh's, a relative scratch folder, two first runs sharing
# one cache, what attended and unattended runs print, and Ctrl-C or SIGTERM.
#
#   run_sh_test.sh
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
RUN=$SRC/scripts/run.sh
T=$(mktemp -d "${TMPDIR:-/tmp}/velkrin_run_sh_XXXXXX")
trap 'rm -rf "$T"' EXIT
FAILED=0
fail() { echo "FAIL: $*" >&2; FAILED=1; }

# ---- the stand-in build -----------------------------------------------------------------------
B=$T/build
mkdir -p "$B/launcher/shell" "$B/platform/uikit" "$B/tools"
: > "$B/platform/uikit/sciter-osx-64.dylib"
# The game maker: records its call; with $FAKE_GATE it says it started and waits for the gate.
cat > "$B/tools/vyp_fixture" <<'EOF'
#!/usr/bin/env bash
echo "$*" >> "$FAKE_CALLS"
if [ -n "${FAKE_GATE:-}" ]; then
  : > "$FAKE_GATE.started"
  for _ in $(seq 1 1200); do [ -e "$FAKE_GATE" ] && break; sleep 0.05; done
fi
mkdir -p "$2"
sed -n 's/.*"version": "\([0-9.]*\)".*/\1/p' "$1" > "$2/version.txt"
echo manifest > "$3"
EOF
# The services: a ready file, then they wait to be stopped.
cat > "$B/tools/velkrin_demo_services" <<'EOF'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do [ "$1" = --ready-file ] && ready=$2; shift; done
dir=$(dirname "$ready")
echo cert > "$dir/ca.pem"
printf 'service=https://127.0.0.1:1\nseed=http://127.0.0.1:2/\nstatsd=3\nca=%s\n' "$dir/ca.pem" > "$ready.tmp"
mv "$ready.tmp" "$ready"
echo $$ >> "$FAKE_PIDS"
exec sleep 1000
EOF
# The launcher: the script's lines in its log; unattended it installs version 2.0 from the
# cache and quits, attended it waits to be stopped.
cat > "$B/launcher/shell/velkrin_launcher" <<'EOF'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do [ "$1" = -log_dir ] && logs=$2; shift; done
env_json=$(dirname "$0")/../Resources/demo/demo_env.json
game=$(sed -n 's/.*"gameFolder": "\(.*\)".*/\1/p' "$env_json")
log=$logs/launcher.txt
echo "[demo] launcher stand-in" >> "$log"
echo "Live view: http://127.0.0.1:9/view/" >> "$log"
if grep -q '"unattended": true' "$env_json"; then
  cp -r "$VELKRIN_DEMO_CACHE/seed/demo/2.0/demo/." "$game/"
  echo "[demo] DONE: version 2.0 installed, updated and verified in $game" >> "$log"
  exit 0
fi
echo "[demo] press install on the page to start" >> "$log"
echo $$ >> "$FAKE_PIDS"
exec sleep 1000
EOF
chmod +x "$B/tools/vyp_fixture" "$B/tools/velkrin_demo_services" "$B/launcher/shell/velkrin_launcher"
export VELKRIN_DEMO_SKIP_BUILD=1 BUILD_DIR=$B VELKRIN_DEMO_MB=1 FAKE_CALLS=$T/calls FAKE_PIDS=$T/pids

# run.sh with the cache $1 (the rest: its arguments); output in $T/out and $T/err, status in RC.
run() {
  local cache=$1
  shift
  set +e
  # Bounded: a run that wrongly waits for a person is stopped.
  VELKRIN_DEMO_CACHE=$cache timeout 90 "$RUN" "$@" > "$T/out" 2> "$T/err" < /dev/null
  RC=$?
  set -e
}
show() { echo "---- stdout"; cat "$T/out"; echo "---- stderr"; cat "$T/err"; }

# ---- mistyped arguments and folders that are not run.sh's ------------------------------------
mkdir -p "$T/mine" "$T/theirs"
echo precious > "$T/mine/notes.txt"
echo precious > "$T/theirs/notes.txt"
: > "$T/a_file"
# case name | cache | arguments | status | first line on stderr
while IFS='|' read -r name cache args status line; do
  # shellcheck disable=SC2086
  (cd "$T" && run "$cache" $args && echo "$RC" > "$T/rc")
  RC=$(cat "$T/rc")
  first=$(head -n 1 "$T/err")
  [ "$RC" = "$status" ] || { fail "$name: status $RC, not $status"; show; }
  [ "$first" = "$line" ] || { fail "$name: first line '$first', not '$line'"; show; }
  # A refused run says so in one line (a usage may follow it) and makes nothing.
  grep -q "^rm: \|^mkdir: \|^mv: " "$T/err" && fail "$name: raw messages on stderr"
  [ "$(cat "$T/mine/notes.txt")" = precious ] || fail "$name: the cache's own file is gone"
  [ "$(cat "$T/theirs/notes.txt")" = precious ] || fail "$name: the scratch folder's own file is gone"
  [ -z "$(ls "$T/new_cache" 2>/dev/null)" ] || fail "$name: a cache was made"
done <<EOF
a bare word|$T/new_cache|unattended|2|run.sh: unattended is neither an option nor an existing folder (write ./unattended for a new folder)
an unknown option|$T/new_cache|--unatended|2|run.sh: unknown option --unatended
a cache that is not run.sh's|$T/mine|--unattended $T/run0|1|run.sh: the demo cache (VELKRIN_DEMO_CACHE) $T/mine holds files that run.sh did not make; choose a new or empty folder
a scratch folder that is not run.sh's|$T/new_cache|--unattended $T/theirs|1|run.sh: the scratch folder $T/theirs holds files that run.sh did not make; choose a new or empty folder
a cache under a file|$T/a_file/cache|--unattended|1|run.sh: cannot make the demo cache (VELKRIN_DEMO_CACHE) $T/a_file/cache (no permission, or a file in the way)
EOF
rm -rf "$T/new_cache"

# ---- an unattended run into a relative folder, twice ------------------------------------------
mkdir -p "$T/caller"
(cd "$T/caller" && run "$T/cache" --unattended ./scratch && echo "$RC" > "$T/rc")
RC=$(cat "$T/rc")
[ "$RC" = 0 ] || { fail "unattended: status $RC"; show; }
[ -f "$T/caller/scratch/demo/version.txt" ] || { fail "the relative scratch folder is not the caller's"; show; }
grep -q "^  Live view: http://127.0.0.1:9/view/\$" "$T/out" || { fail "unattended: the live view line"; show; }
grep -q "Quit button\|Ctrl-C\|press Install" "$T/out" && { fail "unattended: an attended hint"; show; }
tail -n 1 "$T/out" | grep -q "^The demo game is installed, updated to version 2.0 and verified in $T/caller/scratch/demo\$" ||
  { fail "unattended: no final line"; show; }
# A second run into the same folder removes what the first made there, and nothing else.
echo mine > "$T/caller/scratch/mine.txt"
(cd "$T/caller" && run "$T/cache" --unattended scratch && echo "$RC" > "$T/rc")
RC=$(cat "$T/rc")
[ "$RC" = 0 ] || { fail "second run: status $RC"; show; }
[ "$(cat "$T/caller/scratch/mine.txt" 2>/dev/null)" = mine ] || fail "the second run removed a file it did not make"
[ "$(wc -l < "$T/calls")" = 2 ] || fail "the cache was made again: $(cat "$T/calls")"

# ---- two first runs share a new cache: one makes the game, the other waits and uses it -------
: > "$T/calls"
set -m
VELKRIN_DEMO_CACHE=$T/shared FAKE_GATE=$T/gate "$RUN" --unattended "$T/runA" > "$T/outA" 2>&1 < /dev/null &
A=$!
for _ in $(seq 1 1200); do [ -e "$T/gate.started" ] && break; sleep 0.05; done
VELKRIN_DEMO_CACHE=$T/shared "$RUN" --unattended "$T/runB" > "$T/outB" 2>&1 < /dev/null &
B2=$!
for _ in $(seq 1 1200); do grep -q "^Waiting for another run" "$T/outB" && break; sleep 0.05; done
grep -q "^Waiting for another run that is making the demo game in $T/shared" "$T/outB" || fail "the second run did not wait"
: > "$T/gate"
set +e
wait "$A"; RA=$?
wait "$B2"; RB=$?
set -e
[ "$RA" = 0 ] && [ "$RB" = 0 ] || { fail "shared cache: status $RA and $RB"; cat "$T/outA" "$T/outB"; }
[ "$(wc -l < "$T/calls")" = 2 ] || fail "the game was made more than once: $(cat "$T/calls")"

# ---- attended, stopped by Ctrl-C or SIGTERM ---------------------------------------------------
for sig in INT TERM; do
  rm -rf "$T/att"
  : > "$T/pids"
  VELKRIN_DEMO_CACHE=$T/cache "$RUN" "$T/att" > "$T/out" 2> "$T/err" < /dev/null &
  P=$!
  for _ in $(seq 1 1200); do grep -q "Live view:" "$T/out" && break; sleep 0.05; done
  grep -q "^  Live view: http://127.0.0.1:9/view/  (open it in a browser and press Install to start; the page's Quit button or Ctrl-C here ends the run)\$" "$T/out" ||
    { fail "attended: the live view line and its hint"; show; }
  kill -s "$sig" "$P"
  set +e
  wait "$P"
  set -e
  who=$([ "$sig" = INT ] && echo Ctrl-C || echo SIGTERM)
  expected="run.sh: $who stopped the launcher and the local services; the game is in $T/att/demo, the launcher's logs in $T/att/logs"
  [ "$(cat "$T/err")" = "$expected" ] || { fail "$sig: not the one line '$expected'"; show; }
  while read -r pid; do
    kill -0 "$pid" 2>/dev/null && fail "$sig: process $pid of the run is still running"
  done < "$T/pids"
done

[ "$FAILED" = 0 ] && echo "run_sh_test: passed"
exit "$FAILED"
