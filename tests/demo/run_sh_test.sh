#!/usr/bin/env bash
# scripts/run.sh as a person meets it, against a stand-in build (a launcher, services and a
# game maker that are small shell scripts), so that each case takes a moment: --help and
# mistyped arguments, folders that are not run.sh's (an earlier run.sh's mark, a marker that
# is a link), a relative scratch folder, two first runs sharing one cache, what attended and
# unattended runs print (the live view's address first), the logs of earlier runs into a folder,
# a stop by Ctrl-C, SIGTERM or Quit at each stage of the job and what
# the next run into the folder does with the game left there, and the first run's installs
# (scripts/install-deps.sh against stand-ins of dpkg-query, apt-get and npm): nothing of the
# tests' packages, a warm run that skips the package check, and one line for a failed download.
#
#   run_sh_test.sh
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
RUN=$SRC/scripts/run.sh
T=$(mktemp -d "${TMPDIR:-/tmp}/velkrin_run_sh_XXXXXX")
P=""
# A failing case leaves no run behind: the runs started in the background and their stand-ins.
finish() {
  [ -z "$P" ] || kill "$P" 2>/dev/null || true
  [ ! -f "$T/pids" ] || while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$T/pids"
  rm -rf "$T"
}
trap finish EXIT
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
version=$(sed -n 's/.*"version": "\([0-9.]*\)".*/\1/p' "$1")
echo "$version" > "$2/version.txt"
echo "manifest $version" > "$3"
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
# The launcher: the script's lines in its log. It says what it found in the game folder.
# Unattended it installs version 2.0 from the cache and quits. Attended it goes as far as
# $FAKE_STAGE says (install: part of version 1.0 with its manifest; repaired: version 1.0 made
# whole by a check; uninstalled: that version uninstalled, its manifest kept; reinstall: an
# install begun again after that; update: part of 2.0 with 2.0's manifest), then waits to be stopped, or
# quits by itself as the page's Quit button does when $FAKE_QUIT is set.
cat > "$B/launcher/shell/velkrin_launcher" <<'EOF'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do [ "$1" = -log_dir ] && logs=$2; shift; done
env_json=$(dirname "$0")/../Resources/demo/demo_env.json
game=$(sed -n 's/.*"gameFolder": "\(.*\)".*/\1/p' "$env_json")
log=$logs/launcher.txt
echo "[demo] launcher stand-in" >> "$log"
[ -f "$game/part.txt" ] && echo "[demo] found in the game folder: $(cat "$game/part.txt")" >> "$log"
if grep -q '"unattended": true' "$env_json"; then
  rm -f "$game/part.txt" "$game/demo_install.blk"
  cp -r "$VELKRIN_DEMO_CACHE/seed/demo/2.0/demo/." "$game/"
  echo "Live view: http://127.0.0.1:9/view/" >> "$log"
  echo "[demo] DONE: version 2.0 installed, updated and verified in $game" >> "$log"
  exit 0
fi
case ${FAKE_STAGE:-} in
  install)
    cp "$VELKRIN_DEMO_CACHE/demo.vyp" "$game/demo.vyp"
    echo "part of 1.0" > "$game/part.txt"
    echo "[demo] installing version 1.0 into $game from http://127.0.0.1:2/" >> "$log"
    echo "[demo] install 40%  1.0 MB/s  peers 0  web seeds 1  left 0:03  (2.0 MB / 5.0 MB)" >> "$log"
    ;;
  repaired)
    cp "$VELKRIN_DEMO_CACHE/demo.vyp" "$game/demo.vyp"
    echo "[demo] check: 7 files differ from the manifest, repairing" >> "$log"
    echo "[demo] check: 7 files repaired, 7 files match their sizes and times" >> "$log"
    ;;
  uninstalled|reinstall)
    cp "$VELKRIN_DEMO_CACHE/demo.vyp" "$game/demo.vyp"
    echo "[demo] check: 7 files repaired, 7 files match their sizes and times" >> "$log"
    echo "[demo] uninstall done; kept in $game: the manifests and the files that are not the game's" >> "$log"
    echo "uninstalled:b=yes" > "$game/demo_install.blk"
    if [ "$FAKE_STAGE" = reinstall ]; then
      echo "[demo] installing version 1.0 into $game from http://127.0.0.1:2/" >> "$log"
      echo "[demo] install 40%  1.0 MB/s  peers 0  web seeds 1  left 0:03  (2.0 MB / 5.0 MB)" >> "$log"
    fi
    ;;
  update)
    cp "$VELKRIN_DEMO_CACHE/demo-2.0.vyp" "$game/demo.vyp"
    echo "part of 2.0" > "$game/part.txt"
    echo "[demo] download done in 0:01 (1.0 MB)" >> "$log"
    echo "[demo] updating to version 2.0" >> "$log"
    ;;
  *) echo "[demo] press install on the page to start" >> "$log" ;;
esac
echo "Live view: http://127.0.0.1:9/view/" >> "$log"
[ -n "${FAKE_QUIT:-}" ] && exit 0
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
  VELKRIN_DEMO_CACHE=$cache timeout 90 "${RUN_SH:-$RUN}" "$@" > "$T/out" 2> "$T/err" < /dev/null
  RC=$?
  set -e
}
show() { echo "---- stdout"; cat "$T/out"; echo "---- stderr"; cat "$T/err"; }

# ---- --help -------------------------------------------------------------------------------------
# The usage first, then the settings a person sets, on one small screen (80 x 24).
run "$T/new_cache" --help
[ "$RC" = 0 ] || fail "--help: status $RC"
head -n 1 "$T/out" | grep -q "^Usage: scripts/run.sh \[--unattended\] \[SCRATCH_FOLDER\]\$" || { fail "--help: not the usage first"; show; }
grep -q "^  BUILD_DIR " "$T/out" || { fail "--help: no BUILD_DIR"; show; }
awk 'length > 80 { exit 1 } END { exit NR > 23 }' "$T/out" || { fail "--help: more than one screen of 80 x 24"; show; }

# ---- mistyped arguments and folders that are not run.sh's ------------------------------------
# The user's folders; none of them may change.
U=$T/u
mkdir -p "$U/mine" "$U/theirs" "$U/old_mark/demo" "$U/old_mark/home/.ssh" "$U/old_mark/logs" \
  "$U/linked/demo" "$U/dangling/demo" "$U/old_cache/seed/demo/2.0/demo" "$U/cache_link"
echo precious > "$U/mine/notes.txt"
echo precious > "$U/theirs/notes.txt"
# A folder of the person's that holds what an earlier run.sh's folder held.
for d in old_mark linked dangling; do echo "a manifest" > "$U/$d/demo/demo.vyp"; done
echo key > "$U/old_mark/home/.ssh/id_ed25519"
echo log > "$U/old_mark/logs/notes.txt"
echo "keep me" > "$U/old_mark/launcher.out"
ln -s "$U/mine/notes.txt" "$U/linked/.velkrin-demo-run"
ln -s "$U/nowhere" "$U/dangling/.velkrin-demo-run"
echo "a manifest" > "$U/old_cache/demo.vyp"
echo precious > "$U/old_cache/seed/demo/2.0/demo/notes.txt"
echo "a manifest" > "$U/cache_link/demo.vyp"
ln -s "$U/mine/notes.txt" "$U/cache_link/.velkrin-demo-cache"
: > "$T/a_file"
# Each entry with its kind, link target, size and time: a file written, emptied, made or removed shows.
snapshot() { (cd "$U" && find . -printf '%y %p %l %s %T@\n' | sort); }
# case name | cache | arguments | status | lines on stderr | first line on stderr
cd "$T"
while IFS='|' read -r name cache args status lines line; do
  before=$(snapshot)
  # shellcheck disable=SC2086
  run "$cache" $args
  mapfile -t err < "$T/err"
  [ "$RC" = "$status" ] || { fail "$name: status $RC, not $status"; show; }
  [ "${err[0]:-}" = "$line" ] || { fail "$name: first line '${err[0]:-}', not '$line'"; show; }
  # A refused run says so in one line (a mistyped one adds the usage line) and makes nothing.
  [ "${#err[@]}" = "$lines" ] || { fail "$name: not $lines lines on stderr"; show; }
  [ "$lines" = 1 ] || [[ ${err[1]} == "usage: scripts/run.sh [--unattended] [SCRATCH_FOLDER]"* ]] ||
    { fail "$name: no usage line"; show; }
  for l in "${err[@]}"; do
    case $l in rm:*|mkdir:*|mv:*) fail "$name: raw messages on stderr"; break ;; esac
  done
  [ "$(snapshot)" = "$before" ] || { fail "$name: the user's folders changed"; diff <(echo "$before") <(snapshot) || true; }
  ! compgen -G "$T/new_cache/*" > /dev/null || fail "$name: a cache was made"
done <<EOF
a bare word|$T/new_cache|unattended|2|2|run.sh: unattended is neither an option nor an existing folder (write ./unattended for a new folder)
an unknown option|$T/new_cache|--unatended|2|2|run.sh: unknown option --unatended
two scratch folders|$T/new_cache|./a ./b|2|2|run.sh: one scratch folder only (./a, then ./b)
a cache that is not run.sh's|$U/mine|--unattended $T/run0|1|1|run.sh: the demo cache (VELKRIN_DEMO_CACHE) $U/mine holds files that run.sh did not make; choose a new or empty folder
a cache with an earlier run.sh's manifest|$U/old_cache|--unattended $T/run0|1|1|run.sh: the demo cache (VELKRIN_DEMO_CACHE) $U/old_cache holds files that run.sh did not make; choose a new or empty folder
a cache whose marker is a link|$U/cache_link|--unattended $T/run0|1|1|run.sh: the demo cache (VELKRIN_DEMO_CACHE) $U/cache_link holds files that run.sh did not make; choose a new or empty folder
a scratch folder that is not run.sh's|$T/new_cache|--unattended $U/theirs|1|1|run.sh: the scratch folder $U/theirs holds files that run.sh did not make; choose a new or empty folder
a folder with an earlier run.sh's game|$T/new_cache|--unattended $U/old_mark|1|1|run.sh: the scratch folder $U/old_mark holds files that run.sh did not make; choose a new or empty folder
a marker that is a link to a file|$T/new_cache|--unattended $U/linked|1|1|run.sh: the scratch folder $U/linked holds files that run.sh did not make; choose a new or empty folder
a marker that is a dangling link|$T/new_cache|--unattended $U/dangling|1|1|run.sh: the scratch folder $U/dangling holds files that run.sh did not make; choose a new or empty folder
a cache under a file|$T/a_file/cache|--unattended|1|1|run.sh: cannot make the demo cache (VELKRIN_DEMO_CACHE) $T/a_file/cache (no permission, or a file in the way)
EOF
cd "$SRC"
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

# ---- the logs of earlier runs into the folder --------------------------------------------------
# Each run moves the last one's logs (and its launcher.out) aside, named for when that run's logs
# were written; the last 5 stay. Runs 5 and 6 look as if they began in the same second.
L=$T/kept
for i in 1 2 3 4 5 6 7; do
  run "$T/cache" --unattended "$L"
  [ "$RC" = 0 ] || { fail "kept logs, run $i: status $RC"; show; }
  echo "run $i" >> "$L/logs/launcher.txt"
  touch -d "2026-01-0$((i < 6 ? i : 5)) 12:00:00" "$L/logs"
done
# The runs whose logs the folder keeps, with their launcher.out.
kept_runs() {
  (cd "$L/earlier-logs" && for d in *; do [ -f "$d/launcher.out" ] && echo "$d: $(grep -h "^run " "$d/launcher.txt")"; done)
}
expected="2026-01-02_12-00-00: run 2
2026-01-03_12-00-00: run 3
2026-01-04_12-00-00: run 4
2026-01-05_12-00-00: run 5
2026-01-05_12-00-00-2: run 6"
[ "$(kept_runs)" = "$expected" ] || fail "kept logs: $(printf 'got\n%s\nnot\n%s' "$(kept_runs)" "$expected")"
[ "$(grep -h "^run " "$L/logs/launcher.txt")" = "run 7" ] || fail "kept logs: the last run's logs are not in $L/logs"
# The page's Quit: the last line says where this run's logs are and where the earlier ones are.
set +e
VELKRIN_DEMO_CACHE=$T/cache FAKE_QUIT=1 timeout 90 "$RUN" "$L" > "$T/out" 2> "$T/err" < /dev/null
RC=$?
set -e
[ "$RC" = 0 ] || { fail "kept logs, a quit: status $RC"; show; }
[[ $(tail -n 1 "$T/out") == "The launcher was quit before the job was done: "*"; the launcher's logs are in $L/logs, those of earlier runs in $L/earlier-logs" ]] ||
  { fail "kept logs: the quit line does not say where they are"; show; }
expected="${expected#*$'\n'}
2026-01-05_12-00-00-3: run 7"
[ "$(kept_runs)" = "$expected" ] || fail "kept logs after a run more: $(printf 'got\n%s\nnot\n%s' "$(kept_runs)" "$expected")"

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

# ---- attended, stopped: what is left, and what the next run into the folder does ---------------
# The launcher's logs, the part of the game and what the next run does with it, in one line.
# case name | stage | stopped by (INT, TERM or quit) | what the line says of the game ($A: the
# scratch folder) | the next run carries on with the game (yes), keeps the folder of an uninstalled game (uninstalled), starts over (no) or is not run
while IFS='|' read -r name stage stop said goes_on; do
  A=$T/att
  rm -rf "$A"
  # Emptied here, not by the run's redirection: the wait below must not see the last case's lines.
  : > "$T/pids"; : > "$T/out"; : > "$T/err"
  set +e
  VELKRIN_DEMO_CACHE=$T/cache FAKE_STAGE=$stage FAKE_QUIT=$([ "$stop" = quit ] && echo 1) \
    "$RUN" "$A" > "$T/out" 2> "$T/err" < /dev/null &
  P=$!
  set -e
  # The launcher's start and what follows it: the address, the stand-in's first line and its
  # stage's first line.
  from_start() { sed -n '/^Starting the launcher/,$p' "$T/out"; }
  for _ in $(seq 1 1200); do [ "$(from_start | wc -l)" -ge 4 ] && break; sleep 0.05; done
  grep -q "^  Live view: http://127.0.0.1:9/view/  (open it in a browser and press Install to start; the page's Quit button or Ctrl-C here ends the run)\$" "$T/out" ||
    { fail "$name: the live view line and its hint"; show; }
  # The address comes right after the start, before the script's lines that the launcher logged
  # earlier: what to press, when the job waits for the page.
  mapfile -t first < <(from_start)
  [[ ${first[1]:-} == "  Live view: "* && ${first[2]:-} == "  launcher stand-in" ]] &&
    { [ -n "$stage" ] || [ "${first[3]:-}" = "  press install on the page to start" ]; } ||
    { fail "$name: the first lines are not the address, then the script's"; show; }
  [ "$stop" = quit ] || kill -s "$stop" "$P"
  set +e
  wait "$P"
  RC=$?
  set -e
  said=${said//\$A/$A}
  case $stop in
    quit) expected="The launcher was quit before the job was done: $said; the launcher's logs are in $A/logs"
      [ "$RC" = 0 ] || fail "$name: status $RC"
      [ "$(tail -n 1 "$T/out")" = "$expected" ] || { fail "$name: not the last line '$expected'"; show; } ;;
    *) who=$([ "$stop" = INT ] && echo Ctrl-C || echo SIGTERM)
      expected="run.sh: $who stopped the launcher and the local services: $said; the launcher's logs are in $A/logs"
      [ "$(cat "$T/err")" = "$expected" ] || { fail "$name: not the one line '$expected'"; show; } ;;
  esac
  while read -r pid; do
    kill -0 "$pid" 2>/dev/null && fail "$name: process $pid of the run is still running"
  done < "$T/pids"
  # The next run into the folder.
  [ -n "$goes_on" ] || continue
  part=$(cat "$A/demo/part.txt" 2>/dev/null || true)
  run "$T/cache" --unattended "$A"
  [ "$RC" = 0 ] || { fail "$name, the next run: status $RC"; show; }
  if [ "$goes_on" = uninstalled ]; then
    grep -q "^Keeping $A/demo, from which an earlier run uninstalled the game (its manifests and the files that are not the game's stay) ...\$" "$T/out" &&
      ! grep -q "Carrying on" "$T/out" || { fail "$name: the next run did not say the game was uninstalled"; show; }
  elif [ "$goes_on" = yes ]; then
    grep -q "^Carrying on with the install of version 1.0 that an earlier run left in $A/demo ...\$" "$T/out" &&
      grep -q "^  found in the game folder: $part\$" "$T/out" || { fail "$name: the next run did not carry on with the game"; show; }
  elif grep -q "found in the game folder" "$T/out"; then
    fail "$name: the next run kept the game"; show
  fi
done <<'EOF'
Ctrl-C before the install||INT|nothing of the game was installed; the next run into $A starts afresh|
SIGTERM during the install|install|TERM|the install of version 1.0 stopped at 40%; the next run into $A carries on with the part in $A/demo|yes
Quit during the install|install|quit|the install of version 1.0 stopped at 40%; the next run into $A carries on with the part in $A/demo|
Quit after a check repaired a stopped install|repaired|quit|version 1.0 is installed in $A/demo; the next run into $A goes on from there|
Quit after an uninstall|uninstalled|quit|the game was uninstalled from $A/demo; the next run into $A starts with no game installed|uninstalled
SIGTERM during an install after an uninstall|reinstall|TERM|the install of version 1.0 stopped at 40%; the next run into $A carries on with the part in $A/demo|
Ctrl-C during the update|update|INT|the update to version 2.0 had begun; the next run into $A removes the part in $A/demo and starts over|no
EOF

# ---- the first run's installs ---------------------------------------------------------------------
# A copy of the scripts (the package stamp goes into the copy's .cache, and it has no
# node_modules), stand-ins for dpkg-query, apt-get, sudo and npm on the PATH, and a stand-in
# cmake. The stand-ins' dpkg database ($DPKG_ADMINDIR/status) is a list: "*" for every package,
# a name for one, "-name" for one that is not installed. Each stand-in records its calls.
C=$T/src
mkdir -p "$C/scripts" "$C/launcher/demo" "$C/tests/browser" "$T/bin" "$T/dpkg"
cp "$SRC/scripts/run.sh" "$SRC/scripts/install-deps.sh" "$C/scripts/"
cp "$SRC/launcher/demo/version.txt" "$C/launcher/demo/"
cp "$SRC/tests/browser/package.json" "$SRC/tests/browser/package-lock.json" "$C/tests/browser/"
cat > "$T/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
echo "dpkg-query $*" >> "$FAKE_CALLS"
printf '%s\n' "$@" | awk 'FILENAME != "-" { db[$0] = 1; next }
  /^-/ { next }
  ("-" $0) in db { print $0 " deinstall ok config-files"; next }
  ($0 in db) || ("*" in db) { print $0 " install ok installed"; next }
  { print "dpkg-query: no packages found matching " $0 > "/dev/stderr"; missing = 1 }
  END { exit missing }' "$DPKG_ADMINDIR/status" -
EOF
# apt-get: "install" marks its packages installed. With $FAKE_APT_FAIL it fails as it does
# with Debian's archives out of reach: "lists" on a machine without package lists (the update
# warns, the install finds no package), "install" where only the packages' download fails,
# "lock" where another apt-get holds the lists.
cat > "$T/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >> "$FAKE_CALLS"
step=$1
case $step:${FAKE_APT_FAIL:-} in
  update:lists)
    echo "W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving 'deb.debian.org'"
    echo "W: Some index files failed to download. They have been ignored, or old ones used instead."
    exit 0 ;;
  install:lists)
    echo "E: Unable to locate package libzip-dev"
    exit 100 ;;
  install:install)
    echo "E: Failed to fetch http://deb.debian.org/debian/pool/main/libz/libzip/libzip-dev_1.7.3-1_amd64.deb  Connection failed [IP: 151.101.2.132 80]"
    echo "E: Unable to fetch some archives, maybe run apt-get update or try with --fix-missing?"
    exit 100 ;;
  update:lock)
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
    echo "E: Unable to lock directory /var/lib/apt/lists/"
    exit 100 ;;
esac
if [ "$step" = install ]; then
  for p in "$@"; do
    case $p in -*|install) ;; *) grep -vxF -- "-$p" "$DPKG_ADMINDIR/status" > "$DPKG_ADMINDIR/new" || true
      echo "$p" >> "$DPKG_ADMINDIR/new"; mv "$DPKG_ADMINDIR/new" "$DPKG_ADMINDIR/status" ;;
    esac
  done
fi
EOF
printf '#!/usr/bin/env bash\nexec "$@"\n' > "$T/bin/sudo"
# npm with its registry out of reach: what npm prints then ($FAKE_NPM_ERR: the npm 9 form).
cat > "$T/bin/npm" <<'EOF'
#!/usr/bin/env bash
echo "npm $*" >> "$FAKE_CALLS"
[ "$1 $2" = "config get" ] && { echo "$npm_config_registry"; exit 0; }
port=${npm_config_registry##*:}; port=${port%/}
if [ -n "${FAKE_NPM_ERR:-}" ]; then
  echo "npm ERR! code ECONNREFUSED"
  echo "npm ERR! errno ECONNREFUSED"
  echo "npm ERR! request to ${npm_config_registry}puppeteer-core failed, reason: connect ECONNREFUSED 127.0.0.1:$port"
else
  echo "npm error code ECONNREFUSED"
  echo "npm error FetchError: request to ${npm_config_registry}zod failed, reason: connect ECONNREFUSED 127.0.0.1:$port"
  echo "npm error     at ClientRequest.<anonymous> (/usr/lib/node_modules/npm/node_modules/minipass-fetch/lib/index.js:130:14)"
  echo "npm error     at process.processTicksAndRejections (node:internal/process/task_queues:83:21) {"
fi
exit 1
EOF
cat > "$T/bin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "cmake $*" >> "$FAKE_CALLS"
if [ "$1" = -S ]; then mkdir -p "$4" && : > "$4/CMakeCache.txt" && : > "$4/build.ninja"; fi
EOF
chmod +x "$T/bin/"*
echo "*" > "$T/dpkg/status"
IB=$T/ibuild
cp -r "$B" "$IB"
# run.sh of the copy, with its installs and its build, unattended into a new folder.
first_run() {
  : > "$T/calls"
  PATH=$T/bin:$PATH DPKG_ADMINDIR=$T/dpkg VELKRIN_DEMO_SKIP_BUILD=0 BUILD_DIR=$IB RUN_SH=$C/scripts/run.sh \
    npm_config_registry=http://127.0.0.1:9/ run "$T/cache" --unattended "$T/first"
}
calls() { grep -c "^$1" "$T/calls" || true; }

# Every package there, npm's registry out of reach and no node_modules: the job gets done, and
# neither apt-get nor npm is asked.
first_run
[ "$RC" = 0 ] || { fail "first run: status $RC"; show; }
tail -n 1 "$T/out" | grep -q "^The demo game is installed, updated to version 2.0 and verified in $T/first/demo\$" ||
  { fail "first run: no final line"; show; }
[ "$(calls npm)$(calls apt-get)" = 00 ] || fail "first run: npm or apt-get asked: $(cat "$T/calls")"
[ "$(calls dpkg-query)" -gt 0 ] || fail "first run: the packages were not checked"
# Nothing changed: a warm run asks dpkg nothing and configures nothing.
first_run
[ "$RC" = 0 ] || { fail "warm run: status $RC"; show; }
[ "$(calls dpkg-query)$(calls "cmake -S")" = 00 ] || fail "warm run: packages checked or the build configured: $(cat "$T/calls")"
# The package check alone (run.sh's part of install-deps.sh), status in RC.
deps() {
  : > "$T/calls"
  set +e
  PATH=$T/bin:$PATH DPKG_ADMINDIR=$T/dpkg "$C/scripts/install-deps.sh" --run > "$T/out" 2> "$T/err" < /dev/null
  RC=$?
  set -e
}
# A package removed: checked again and installed; the check after that is skipped again.
printf '*\n-libzip-dev\n' > "$T/dpkg/status"
deps
[ "$RC" = 0 ] || { fail "a removed package: status $RC"; show; }
grep -q "^apt-get install .* libzip-dev\$" "$T/calls" || fail "a removed package: not installed again: $(cat "$T/calls")"
deps
[ "$(calls dpkg-query)" = 0 ] || fail "after the install: packages checked again"
# Another package list: checked again.
sed -i 's/^  cmake ninja-build /  cmake velkrin-new-package ninja-build /' "$C/scripts/install-deps.sh"
deps
[ "$(calls dpkg-query)" -gt 0 ] || fail "a changed package list: not checked"
grep -q "^apt-get install" "$T/calls" && fail "a changed package list: installed what was there"

# A download that fails says which and why in the last line, and nothing starts after it.
# case name | command | $FAKE_APT_FAIL | $FAKE_NPM_ERR | last line on stderr
printf '*\n-libzip-dev\n' > "$T/dpkg/status"
rm -rf "$C/.cache"
while IFS='|' read -r name cmd apt_fail npm_err line; do
  : > "$T/calls"
  set +e
  # shellcheck disable=SC2086
  (cd "$T" && PATH=$T/bin:$PATH DPKG_ADMINDIR=$T/dpkg VELKRIN_DEMO_SKIP_BUILD=0 BUILD_DIR=$IB VELKRIN_DEMO_CACHE=$T/cache \
    FAKE_APT_FAIL=$apt_fail FAKE_NPM_ERR=$npm_err npm_config_registry=http://127.0.0.1:9/ timeout 90 $C/scripts/$cmd \
    > "$T/out" 2> "$T/err" < /dev/null)
  RC=$?
  set -e
  [ "$RC" = 1 ] || { fail "$name: status $RC"; show; }
  [ "$(tail -n 1 "$T/err")" = "$line" ] || { fail "$name: not the last line '$line'"; show; }
  grep -q "^npm error  *at \|^npm ERR!" "$T/out" "$T/err" && { fail "$name: npm's own report shown"; show; }
  [ "$(calls "cmake")" = 0 ] || fail "$name: the build went on"
done <<'EOF'
Debian's archives out of reach, no package lists|run.sh --unattended ./failed|lists||install-deps.sh: apt-get could not download or install libzip-dev: Unable to locate package libzip-dev (Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving 'deb.debian.org')
Debian's archives out of reach, the lists there|run.sh --unattended ./failed|install||install-deps.sh: apt-get could not download or install libzip-dev: Failed to fetch http://deb.debian.org/debian/pool/main/libz/libzip/libzip-dev_1.7.3-1_amd64.deb  Connection failed [IP: 151.101.2.132 80]
the package lists held by another apt-get|install-deps.sh --run|lock||install-deps.sh: apt-get could not update the package lists: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)
the tests' npm registry out of reach|install-deps.sh|||install-deps.sh: npm could not download puppeteer-core for the browser tests from http://127.0.0.1:9/: connect ECONNREFUSED 127.0.0.1:9
the same, as npm 9 says it|install-deps.sh||1|install-deps.sh: npm could not download puppeteer-core for the browser tests from http://127.0.0.1:9/: connect ECONNREFUSED 127.0.0.1:9
EOF

[ "$FAILED" = 0 ] && echo "run_sh_test: passed"
exit "$FAILED"
