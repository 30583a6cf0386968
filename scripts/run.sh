#!/usr/bin/env bash
# Usage: scripts/run.sh [--unattended] [SCRATCH_FOLDER]
#
# Installs what the launcher needs, builds it and runs its main job: the
# launcher installs a demo game from services on this machine, updates it to
# version 2.0 and verifies it. The terminal shows the steps and the address
# of the launcher's page for a browser (the live view).
#
#   (default)       open that address and press Install; Quit there or Ctrl-C
#                   here ends the run
#   --unattended    the job starts by itself; the run ends with 0, or
#                   non-zero after a line with the reason
#   SCRATCH_FOLDER  the game, the launcher's files and logs (default: a new
#                   folder in $TMPDIR or /tmp); new, empty or run.sh's; write
#                   ./NAME for a new one. A stopped first install goes on there;
#                   the logs of the 5 runs before stay in its earlier-logs.
#
# Settings (environment):
#   BUILD_DIR               the build (default: build)
#   VELKRIN_DEMO_CACHE      the demo game's cache (default ~/.cache/velkrin-demo)
#   VELKRIN_DEMO_MB         its size in MB when it is made (default: 300)
#   VELKRIN_DEMO_TIMEOUT    seconds an unattended run may take (default: 900)
#   VELKRIN_DEMO_SEED_RATE  bytes a second the web seed sends on each connection
#                           (default: no limit; 5000000 lets you watch the bar)
# ---- for developers ---------------------------------------------------------------------------
# The main job end to end: installs the Debian packages it needs (scripts/install-deps.sh --run;
# the tests' packages and npm's belong to scripts/test.sh), builds only the targets it needs
# (a new $BUILD_DIR is configured as a Release build without tests, benchmarks or fuzz targets;
# an existing one is built as it was configured), makes the demo game once in the cache
# (VELKRIN_DEMO_CACHE, about 555 MB: version 1.0 is 300 MB, version 2.0 a second tree of
# 253 MB; new, empty or made by run.sh, as the scratch folder; runs that share it wait for each
# other while it is made), starts the local services on 127.0.0.1 (tools/demo_services: the
# update service over HTTPS with a throwaway CA, the web seed of the demo game, a statsd
# receiver), lays out a launcher bundle with the demo resources (launcher/demo; its CA file is
# the throwaway CA's certificate) and starts the launcher, whose script runs the job. Every
# service is stopped when the launcher ends.
#
# The scratch folder holds the game (SCRATCH_FOLDER/demo, about 255 MB at the end, up to
# 300 MB on the way), the bundle (Velkrin.app), the launcher's home (home) and its logs (logs;
# those of the last 5 runs before, with each run's launcher.out, in earlier-logs).
# A folder is run.sh's when it holds run.sh's marker (a regular file, never a link); a second
# run into it removes what the first one made there (nothing else). The game folder stays when
# it holds version 1.0's manifest: the launcher checks the files there and downloads only what
# is missing. Otherwise the job starts over.
#
# VELKRIN_DEMO_SEED_RATE: the tests set one so that a 4 MB game still shows progress lines.
# VELKRIN_DEMO_SKIP_BUILD=1: use the tree in $BUILD_DIR as it is (no installs, no build; the
#   tests of this script set it).
set -euo pipefail
CALLER=$PWD
cd "$(dirname "$0")/.."
SRC=$PWD

# The usage and the settings: the comment at the top of this file, up to the developers' part.
usage() { awk 'NR == 1 { next } /^# ----/ || !/^#/ { exit } { sub(/^# ?/, ""); print }' "$SRC/scripts/run.sh"; }
# One line for the person, then out.
die() { echo "run.sh: $*" >&2; exit 1; }
# A mistyped command line: its one line and the usage line.
bad_usage() {
  echo "run.sh: $*" >&2
  echo "usage: scripts/run.sh [--unattended] [SCRATCH_FOLDER]   (--help for more)" >&2
  exit 2
}

UNATTENDED=0
SCRATCH=""
SCRATCH_ARG=""
for a in "$@"; do
  case $a in
    -h|--help) usage; exit 0 ;;
  esac
done
for a in "$@"; do
  case $a in
    --unattended) UNATTENDED=1 ;;
    -*) bad_usage "unknown option $a" ;;
    *)
      [ -z "$SCRATCH_ARG" ] || bad_usage "one scratch folder only ($SCRATCH_ARG, then $a)"
      # A bare word is most likely a mistyped option ("unattended"): it must name a folder
      # that exists; a new folder is written with a '/' ("./scratch").
      case $a in
        */*) ;;
        *) [ -d "$CALLER/$a" ] || bad_usage "$a is neither an option nor an existing folder (write ./$a for a new folder)" ;;
      esac
      SCRATCH_ARG=$a
      case $a in /*) SCRATCH=$a ;; *) SCRATCH=$CALLER/$a ;; esac
      ;;
  esac
done

# ---- stopping ---------------------------------------------------------------------------------
# What runs now, for the one line that Ctrl-C or SIGTERM leaves.
PHASE="the build"
STOPPED_BY=""
WORK=""
SERVICES_PID=""
LAUNCHER_PID=""
FOLLOW_PID=""
TARGET=""
MANIFEST=""
LOG=""
LAUNCHER_STARTED=""
stop_pid() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# The game folder carries on into the next run when it holds version 1.0's manifest (a regular
# file, as the cache has it): the job had not begun the update, so every file there is of 1.0,
# and the launcher's install checks them and downloads only what is missing.
game_goes_on() {
  [ -d "$TARGET" ] && [ ! -L "$TARGET" ] && [ -f "$TARGET/demo.vyp" ] && [ ! -L "$TARGET/demo.vyp" ] &&
    cmp -s -- "$TARGET/demo.vyp" "$MANIFEST"
}
# After a stop before the job was done: how far the game came (from the job's lines in the
# launcher's log), what its folder holds and what the next run into the scratch folder does.
game_left() {
  local percent="" recent=""
  # The log since the page's last Uninstall (all of it when there was none): what came before
  # that says nothing of the files there now.
  [ -z "$LOG" ] || recent=$(tac -- "$LOG" 2>/dev/null | sed '/\[demo\] uninstall done/q')
  if grep -q '\[demo\] uninstall done' <<< "$recent" && ! grep -q '\[demo\] installing version' <<< "$recent"; then
    # The game's files went; its manifests stay, which the launcher counts as no installed game.
    echo "the game was uninstalled from $TARGET; the next run into $SCRATCH starts with no game installed"
  elif grep -q '\[demo\] DONE' <<< "$recent"; then
    echo "the job was done; the game is in $TARGET, and the next run into $SCRATCH starts afresh"
  elif game_goes_on; then
    # The install's download ended, or a check found (or made) every file as the manifest has it.
    if grep -q '\[demo\] \(download done\|check: .* match\)' <<< "$recent"; then
      echo "version 1.0 is installed in $TARGET; the next run into $SCRATCH goes on from there"
    else
      percent=$(tac <<< "$recent" | sed -n 's/.*\[demo\] install \([0-9]*\)%.*/\1/p' | tail -n 1)
      echo "the install of version 1.0 stopped${percent:+ at $percent%}; the next run into $SCRATCH carries on with the part in $TARGET"
    fi
  elif grep -q '\[demo\] updating to version' <<< "$recent"; then
    echo "the update to version 2.0 had begun; the next run into $SCRATCH removes the part in $TARGET and starts over"
  elif [ -n "$(ls -A -- "$TARGET" 2>/dev/null)" ]; then
    echo "$TARGET holds a part of the game; the next run into $SCRATCH removes it and starts over"
  else
    echo "nothing of the game was installed; the next run into $SCRATCH starts afresh"
  fi
}
cleanup() {
  # The follower first: nothing more reaches the terminal after the line below. The rest of its
  # pipeline follows the launcher's log until the launcher ends: waited for after that.
  [ -z "$FOLLOW_PID" ] || kill "$FOLLOW_PID" 2>/dev/null || true
  stop_pid "$LAUNCHER_PID"
  stop_pid "$FOLLOW_PID"
  stop_pid "$SERVICES_PID"
  [ -z "$WORK" ] || rm -rf -- "$WORK"
  if [ -n "$STOPPED_BY" ]; then
    if [ -n "$LAUNCHER_STARTED" ]; then
      echo "run.sh: $STOPPED_BY stopped the launcher and the local services: $(game_left); $(logs_text)" >&2
    else
      echo "run.sh: $STOPPED_BY stopped $PHASE, before the launcher started" >&2
    fi
  fi
  return 0
}
trap cleanup EXIT
trap 'STOPPED_BY=Ctrl-C; exit 130' INT
trap 'STOPPED_BY=SIGTERM; exit 143' TERM

# ---- the folders ------------------------------------------------------------------------------
# A folder that run.sh made holds its marker file; only what run.sh makes in such a folder is
# ever removed. A new or empty folder becomes ours; any other is refused. The marker counts only
# as a regular file, looked at without following links: a link in its place (to whatever file)
# was not made by run.sh, and the marker is written only where nothing is, never through a link.
claim_folder() { # folder, marker name, what the folder is for
  local dir=$1 marker=$2 what=$3
  case $dir in /) die "$what may not be /" ;; esac
  if [ -e "$dir" ] && [ ! -d "$dir" ]; then
    die "$what $dir is not a folder"
  fi
  mkdir -p -- "$dir" 2>/dev/null || die "cannot make $what $dir (no permission, or a file in the way)"
  [ -w "$dir" ] && [ -x "$dir" ] && [ -r "$dir" ] || die "$what $dir is not writable"
  if [ -L "$dir/$marker" ] || { [ ! -f "$dir/$marker" ] && [ -n "$(ls -A -- "$dir")" ]; }; then
    die "$what $dir holds files that run.sh did not make; choose a new or empty folder"
  fi
  if [ ! -f "$dir/$marker" ]; then
    (set -C; : > "$dir/$marker") 2>/dev/null || die "cannot write in $what $dir (no permission, or the disk is full)"
  fi
}

# The launcher's logs of the earlier runs into the scratch folder: the last run's logs folder
# (with the launcher's output) moves into EARLIER_LOGS, named for the time its run began, and
# only the last KEPT_RUNS stay there.
KEPT_RUNS=5
keep_earlier_logs() {
  local logs="$SCRATCH/logs" name kept n=1
  [ -d "$logs" ] && [ ! -L "$logs" ] && [ -n "$(ls -A -- "$logs")" ] || return 0
  if [ -L "$EARLIER_LOGS" ] || { [ -e "$EARLIER_LOGS" ] && [ ! -d "$EARLIER_LOGS" ]; }; then
    die "$EARLIER_LOGS is not a folder that run.sh made"
  fi
  mkdir -p -- "$EARLIER_LOGS" 2>/dev/null || die "cannot make $EARLIER_LOGS"
  name=$(date -r "$logs" +%Y-%m-%d_%H-%M-%S)
  kept=$name
  while [ -e "$EARLIER_LOGS/$kept" ] || [ -L "$EARLIER_LOGS/$kept" ]; do
    n=$((n + 1))
    kept=$name-$n
  done
  if [ -f "$SCRATCH/launcher.out" ] && [ ! -L "$SCRATCH/launcher.out" ]; then
    mv -- "$SCRATCH/launcher.out" "$logs/" 2>/dev/null || die "cannot keep the logs of an earlier run in $EARLIER_LOGS"
  fi
  mv -T -- "$logs" "$EARLIER_LOGS/$kept" 2>/dev/null || die "cannot keep the logs of an earlier run in $EARLIER_LOGS"
  # The names sort by time: all but the last KEPT_RUNS go.
  (cd "$EARLIER_LOGS" && LC_ALL=C ls -1 | head -n -"$KEPT_RUNS" | while IFS= read -r old; do rm -rf -- "$old"; done)
}
# Where the logs are, for the last line: this run's, and the earlier runs' when there are any.
logs_text() {
  local text="the launcher's logs are in $SCRATCH/logs"
  [ -z "$(ls -A -- "$EARLIER_LOGS" 2>/dev/null)" ] || text="$text, those of earlier runs in $EARLIER_LOGS"
  echo "$text"
}

# Free space check: folder, MB needed, what for.
need_space() {
  local free
  free=$(df -Pm -- "$1" 2>/dev/null | awk 'NR == 2 { print $4 }')
  [ -z "$free" ] || [ "$free" -ge "$2" ] || die "$1 has $free MB free; $3 needs about $2 MB"
}

CACHE=${VELKRIN_DEMO_CACHE:-$HOME/.cache/velkrin-demo}
case $CACHE in /*) ;; *) CACHE=$CALLER/$CACHE ;; esac
MB=${VELKRIN_DEMO_MB:-300}
case $MB in ''|*[!0-9]*) die "VELKRIN_DEMO_MB must be a number of MB, not '$MB'" ;; esac
claim_folder "$CACHE" .velkrin-demo-cache "the demo cache (VELKRIN_DEMO_CACHE)"
CACHE=$(cd "$CACHE" && pwd)

SCRATCH=${SCRATCH:-$(mktemp -d)}
claim_folder "$SCRATCH" .velkrin-demo-run "the scratch folder"
SCRATCH=$(cd "$SCRATCH" && pwd)
TARGET="$SCRATCH/demo"
EARLIER_LOGS="$SCRATCH/earlier-logs"

BUILD=${BUILD_DIR:-build}
if [ "${VELKRIN_DEMO_SKIP_BUILD:-0}" != 1 ]; then
  PHASE="the installs"
  scripts/install-deps.sh --run
  PHASE="the build"
  # Let ccache share results between checkouts in other folders (CI builds a fresh clone).
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  # A new build folder gets the launcher and its tools (no tests, benchmarks or fuzz targets,
  # whose packages scripts/test.sh installs); an existing one stays as it was configured, and
  # the build runs CMake again by itself when a CMakeLists.txt changed.
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKRIN_TESTS=OFF -DVELKRIN_BENCH=OFF \
      -DVELKRIN_FUZZ=OFF -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
  elif [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
    cmake -S . -B "$BUILD" >/dev/null
  fi
  cmake --build "$BUILD" --target vyp_fixture velkrin_launcher velkrin_demo_services uikit
fi
BUILD=$(cd "$BUILD" && pwd)
LAUNCHER=$BUILD/launcher/shell/velkrin_launcher
KIT=$BUILD/platform/uikit/sciter-osx-64.dylib
SERVICES=$BUILD/tools/velkrin_demo_services
for f in "$LAUNCHER" "$KIT" "$SERVICES" "$BUILD/tools/vyp_fixture"; do
  [ -e "$f" ] || die "the build in $BUILD lacks the launcher, the UI kit or a tool"
done

# ---- the demo game (once, in the cache) -------------------------------------------------------
SEED_ROOT="$CACHE/seed"
ORIGINAL="$SEED_ROOT/demo/1.0/demo"
MANIFEST="$CACHE/demo.vyp"
ORIGINAL2="$SEED_ROOT/demo/2.0/demo"
MANIFEST2="$CACHE/demo-2.0.vyp"
make_game() { # json, folder, manifest
  "$BUILD/tools/vyp_fixture" "$1" "$2" "$3.tmp" >/dev/null 2>"$CACHE/fixture.err" ||
    die "could not make the demo game in $CACHE: $(tail -n 1 "$CACHE/fixture.err") (is the disk full?)"
  mv -- "$3.tmp" "$3" 2>/dev/null || die "cannot write in the demo cache $CACHE"
}
if [ ! -f "$MANIFEST" ] || [ ! -f "$MANIFEST2" ]; then
  PHASE="the making of the demo game (the next run makes it again)"
  # One run makes the game; others that share the cache wait for it and then use it.
  exec 9>"$CACHE/.lock" || die "cannot write in the demo cache $CACHE"
  if ! flock -n 9; then
    echo "Waiting for another run that is making the demo game in $CACHE ..."
    flock 9
  fi
  if [ ! -f "$MANIFEST" ]; then
    echo "Making the demo game ($MB MB) in $CACHE ..."
    need_space "$CACHE" $((MB * 2 + 16)) "the demo game"
    # What an interrupted run left: only the files run.sh makes here.
    rm -rf -- "$SEED_ROOT" "$CACHE/demo.json" "$CACHE/demo-2.0.json" "$MANIFEST.tmp" "$MANIFEST2" "$MANIFEST2.tmp"
    mkdir -p -- "$ORIGINAL"
    files=6
    # Each file's time goes into the manifest: the launcher's check then finds a file changed in
    # place (same size, another time), as well as one of another size.
    MTIME=1700000000
    size=$((MB * 1048576 / files))
    {
      printf '{ "project": "demo", "version": "1.0", "name": "demo", "pieceLength": 1048576, "files": ['
      for i in $(seq 1 $files); do
        [ "$i" -gt 1 ] && printf ','
        case $i in
          1) path="bin/demo.bin" ;;
          2) path="content/base.pak" ;;
          *) path="content/levels/level$i.pak" ;;
        esac
        printf '{ "path": "%s", "size": %d, "mtime": %d }' "$path" "$size" "$MTIME"
      done
      printf ', { "path": "readme.txt", "data": "Velkrin demo game\\n", "mtime": %d } ] }\n' "$MTIME"
    } > "$CACHE/demo.json"
    make_game "$CACHE/demo.json" "$ORIGINAL" "$MANIFEST"
  fi
  # Version 2.0: the same files but for a changed readme, level6 dropped and level7 added.
  if [ ! -f "$MANIFEST2" ]; then
    echo "Making version 2.0 of the demo game in $CACHE ..."
    rm -rf -- "$ORIGINAL2" "$MANIFEST2.tmp"
    mkdir -p -- "$ORIGINAL2"
    # level7 gets a size of its own, so its content is new too.
    sed -e 's/"version": "1.0"/"version": "2.0"/' -e 's/Velkrin demo game/Velkrin demo game, version 2.0/' \
      -e 's|"content/levels/level6.pak", "size": [0-9]*|"content/levels/level7.pak", "size": 3158073|' \
      "$CACHE/demo.json" > "$CACHE/demo-2.0.json"
    make_game "$CACHE/demo-2.0.json" "$ORIGINAL2" "$MANIFEST2"
  fi
  rm -f -- "$CACHE/fixture.err"
  flock -u 9
  exec 9>&-
fi

# ---- the scratch folder ---------------------------------------------------------------------
# What an earlier run into this folder made goes, but for a first install the job had not
# finished, which the launcher carries on with, and the launcher's logs, which are kept for the
# last KEPT_RUNS runs; nothing else there is touched.
PHASE="the preparation of the scratch folder"
keep_earlier_logs
if game_goes_on; then
  # The launcher's note of an uninstall (its manifests stay): nothing of the game is carried on.
  if grep -qx 'uninstalled:b=yes' "$TARGET/demo_install.blk" 2>/dev/null; then
    echo "Keeping $TARGET, from which an earlier run uninstalled the game (its manifests and the files that are not the game's stay) ..."
  else
    echo "Carrying on with the install of version 1.0 that an earlier run left in $TARGET ..."
  fi
  rm -rf -- "$SCRATCH/home" "$SCRATCH/logs" "$SCRATCH/Velkrin.app" "$SCRATCH/statsd.log" \
    "$SCRATCH/launcher.out" 2>/dev/null || die "cannot remove what an earlier run made in $SCRATCH"
elif [ -e "$TARGET" ] || [ -L "$TARGET" ] || [ -e "$SCRATCH/Velkrin.app" ]; then
  echo "Removing what an earlier run made in $SCRATCH ..."
  rm -rf -- "$TARGET" "$SCRATCH/home" "$SCRATCH/logs" "$SCRATCH/Velkrin.app" "$SCRATCH/statsd.log" \
    "$SCRATCH/launcher.out" 2>/dev/null || die "cannot remove what an earlier run made in $SCRATCH"
fi
need_space "$SCRATCH" $((MB + 16)) "the game"
mkdir -p -- "$TARGET" "$SCRATCH/home" "$SCRATCH/logs" 2>/dev/null || die "cannot make folders in $SCRATCH"

# ---- the local services ------------------------------------------------------------------------
PHASE="the local services"
WORK=$(mktemp -d)

read -r LAUNCHER_VERSION < "$SRC/launcher/demo/version.txt" || true
"$SERVICES" --project demo --manifest "1.0=$MANIFEST" --manifest "2.0=$MANIFEST2" --seed-root "$SEED_ROOT" \
  --launcher-version "$LAUNCHER_VERSION" --statsd-log "$SCRATCH/statsd.log" \
  --seed-rate "${VELKRIN_DEMO_SEED_RATE:-0}" --ready-file "$WORK/ready" &
SERVICES_PID=$!
for _ in $(seq 1 100); do
  [ -f "$WORK/ready" ] && break
  kill -0 "$SERVICES_PID" 2>/dev/null || die "the local services did not start"
  sleep 0.1
done
[ -f "$WORK/ready" ] || die "the local services did not say they were ready"
SERVICE_URL="" SEED_URL="" STATSD_PORT="" DEMO_CA=""
while IFS='=' read -r key value || [ -n "$key" ]; do
  case $key in
    service) SERVICE_URL=$value ;;
    seed) SEED_URL=$value ;;
    statsd) STATSD_PORT=$value ;;
    ca) DEMO_CA=$value ;;
  esac
done < "$WORK/ready"
case $SERVICE_URL in https://*) ;; *) echo "run.sh: the update service is not on https: $SERVICE_URL" >&2; exit 1 ;; esac
[ -f "$DEMO_CA" ] || { echo "run.sh: the local services made no CA certificate" >&2; exit 1; }
echo "Local services: update service $SERVICE_URL, web seed $SEED_URL, statsd 127.0.0.1:$STATSD_PORT"

# ---- the launcher bundle -----------------------------------------------------------------------
# <Name>.app/Contents/MacOS/<program>, the UI kit in Contents/Frameworks, the resources as a
# data folder in Contents/Resources (the launcher is started with "-data demo").
BUNDLE="$SCRATCH/Velkrin.app"
rm -rf "$BUNDLE"
mkdir -p "$BUNDLE/Contents/MacOS" "$BUNDLE/Contents/Frameworks" "$BUNDLE/Contents/Resources/game"
cp "$LAUNCHER" "$BUNDLE/Contents/MacOS/velkrin_launcher"
cp "$KIT" "$BUNDLE/Contents/Frameworks/sciter-osx-64.dylib"
cp -r "$SRC/launcher/demo" "$BUNDLE/Contents/Resources/demo"
# The launcher's CA file is the bundle's Contents/Resources/ca-bundle.crt; here it holds only
# the services' throwaway CA, so the update service's certificate is verified against it (the
# launcher registers the file for each https host its script asks, 127.0.0.1 included).
cp "$DEMO_CA" "$BUNDLE/Contents/Resources/ca-bundle.crt"
unattended_json=false
[ "$UNATTENDED" = 1 ] && unattended_json=true
# Attended, the job waits for the page's Install button, so the person sees it happen.
autostart_json=$unattended_json
cat > "$BUNDLE/Contents/Resources/demo/demo_env.json" <<JSON
{
  "service": "$SERVICE_URL",
  "seed": "$SEED_URL",
  "gameFolder": "$TARGET",
  "unattended": $unattended_json,
  "autoStart": $autostart_json
}
JSON

# ---- the launcher --------------------------------------------------------------------------------
ENVIRONMENT=(
  HOME="$SCRATCH/home"
  VELKRIN_STATS_HOST=127.0.0.1 VELKRIN_STATS_PORT="$STATSD_PORT"
  VELKRIN_DOWNLOADER_LOCAL=1
  VELKRIN_LIVE_VIEW=1
  # The update service is the local one, and so is the address a failed request is retried at:
  # nothing the launcher asks leaves this machine.
  VELKRIN_UPDATE_SERVICE="$SERVICE_URL"
  VELKRIN_UPDATE_FAILBACK=127.0.0.1
  # Links of the page are shown here, not opened.
  VELKRIN_URL_OPENER=/bin/echo
)
if [ "$UNATTENDED" = 1 ]; then
  ENVIRONMENT+=(VELKRIN_APP_TERMINAL_BOXES=0)
  TIMEOUT=(timeout --signal=TERM "${VELKRIN_DEMO_TIMEOUT:-900}")
else
  TIMEOUT=()
fi
echo "Starting the launcher from $BUNDLE (game folder $TARGET) ..."
LAUNCHER_STARTED=1
env "${ENVIRONMENT[@]}" "${TIMEOUT[@]}" "$BUNDLE/Contents/MacOS/velkrin_launcher" \
  -data demo -log_dir "$SCRATCH/logs" > "$SCRATCH/launcher.out" 2>&1 < /dev/null &
LAUNCHER_PID=$!

# The script's lines ("[demo] ...") and the live view's URL, from the launcher's log as they come.
for _ in $(seq 1 200); do
  running=0
  kill -0 "$LAUNCHER_PID" 2>/dev/null && running=1
  # Looked for after the check above: a launcher that wrote its log and ended at once has it.
  LOG=$(ls "$SCRATCH/logs"/*.txt 2>/dev/null | head -n 1 || true)
  [ -n "$LOG" ] || [ "$running" = 0 ] && break
  sleep 0.05
done
# Attended, the person opens the URL and starts the job there; unattended, nobody does.
if [ "$UNATTENDED" = 1 ]; then
  HINT=""
else
  HINT="  (open it in a browser and press Install to start; the page's Quit button or Ctrl-C here ends the run)"
fi
# The address comes first: the script's lines that the launcher logs before it starts the view
# (from its start, "press install on the page to start" among them) wait for the view's line.
follow() {
  local line viewed="" held=()
  while IFS= read -r line; do
    case $line in
      *"[demo] "*)
        line="  ${line##*\[demo\] }"
        if [ -n "$viewed" ]; then printf '%s\n' "$line"; else held+=("$line"); fi ;;
      *"Live view: "*)
        [ -z "$viewed" ] || continue
        case $line in *"Live view: http"*) printf '  Live view: %s%s\n' "${line##*Live view: }" "$HINT" ;; esac
        viewed=1
        [ "${#held[@]}" = 0 ] || printf '%s\n' "${held[@]}"
        held=() ;;
    esac
  done
  [ "${#held[@]}" = 0 ] || printf '%s\n' "${held[@]}"
}
if [ -n "$LOG" ]; then
  tail -n +1 -F -s 0.1 --pid="$LAUNCHER_PID" "$LOG" 2>/dev/null | grep --line-buffered -e '\[demo\] ' -e 'Live view: ' | follow &
  FOLLOW_PID=$!
fi

set +e
wait "$LAUNCHER_PID"
RC=$?
set -e
LAUNCHER_PID=""
[ -n "$FOLLOW_PID" ] && wait "$FOLLOW_PID" 2>/dev/null
FOLLOW_PID=""
kill "$SERVICES_PID" 2>/dev/null; wait "$SERVICES_PID" 2>/dev/null || true
SERVICES_PID=""

# ---- the outcome --------------------------------------------------------------------------------
fail() { echo "run.sh: FAILED: $*" >&2; echo "  (launcher log: $LOG; output: $SCRATCH/launcher.out)" >&2; exit 1; }
if [ "$UNATTENDED" = 1 ] && [ "$RC" = 124 ]; then
  fail "the job did not end within ${VELKRIN_DEMO_TIMEOUT:-900} s"
fi
[ -n "$LOG" ] || fail "the launcher wrote no log (exit code $RC): $(tail -n 3 "$SCRATCH/launcher.out")"
REASON=$(sed -n 's/.*\[demo\] FAILED: //p' "$LOG" | head -n 1)
[ -z "$REASON" ] || fail "$REASON"
[ "$RC" = 0 ] || fail "the launcher exited with code $RC"
LAUNCHER_STARTED=""
if ! grep -q '\[demo\] DONE' "$LOG"; then
  [ "$UNATTENDED" = 1 ] && fail "the launcher quit before the job was done"
  echo "The launcher was quit before the job was done: $(game_left); $(logs_text)"
  exit 0
fi
# Checked once more from outside: the game folder holds version 2.0 exactly.
# (The launcher's own files there: the manifests and the project's status file content/demo.blk.)
if [ "$UNATTENDED" = 1 ]; then
  diff -rq --exclude=demo.vyp --exclude=demo_old.vyp --exclude=demo.blk "$ORIGINAL2" "$TARGET" ||
    fail "the updated game differs from the published version 2.0 (listed above)"
elif ! diff -rq --exclude=demo.vyp --exclude=demo_old.vyp --exclude=demo.blk "$ORIGINAL2" "$TARGET" >/dev/null 2>&1; then
  # The person went on with the page's buttons after the job (an uninstall, for one).
  echo "The job was done; the game folder $TARGET holds what the page's buttons left there, $(logs_text)"
  exit 0
fi
echo "The demo game is installed, updated to version 2.0 and verified in $TARGET"
