#!/usr/bin/env bash
# The launcher's main job, end to end on this machine: installs what is missing, builds an
# optimised tree, makes the demo game once (cached), starts the local services on 127.0.0.1
# (tools/demo_services: the update service over HTTPS with a throwaway CA, the web seed of the
# demo game, a statsd receiver), lays out a launcher bundle with the demo resources
# (launcher/demo; its CA file is the throwaway CA's certificate) and starts the launcher.
# Its script installs the demo game with progress, verifies it, has the update service
# release version 2.0, updates the game to it and verifies it again. The terminal shows the script's progress lines and the URL of the live view: the launcher's
# page in a browser, whose buttons (install, check, uninstall, pause) work.
#
#   scripts/run.sh [--unattended] [SCRATCH_FOLDER]
#
# Attended (default): the launcher stays open when the job is done; quit it with the page's
# Quit button (its orderly exit), or Ctrl-C here (the launcher is then stopped with SIGTERM). --unattended: nobody watches; the launcher quits when the
# update is verified, and the run ends with 0, or non-zero after a line with the reason.
# Every service is stopped when the launcher ends.
#
# The game goes to SCRATCH_FOLDER/demo (default: a new folder made by mktemp under $TMPDIR
# or /tmp, kept after the run; about 255 MB at the end, up to 300 MB on the way); the
# bundle to SCRATCH_FOLDER/Velkrin.app, the launcher's home (its downloader's database) to
# SCRATCH_FOLDER/home, its logs to SCRATCH_FOLDER/logs. A second run into the same folder
# removes the demo of the first one and installs it again.
#
# VELKRIN_DEMO_CACHE: where the demo game is kept (default ~/.cache/velkrin-demo; about
#   555 MB: version 1.0 is 300 MB, version 2.0 a second tree of 253 MB).
# VELKRIN_DEMO_MB: the size of version 1.0 in MB when it is made (default 300).
# VELKRIN_DEMO_SEED_RATE: bytes a second the web seed sends on each connection (default: no
#   limit; the test sets one so that a 4 MB game still shows progress lines).
# VELKRIN_DEMO_TIMEOUT: seconds an unattended run may take (default 900).
# VELKRIN_DEMO_AUTOSTART=0: the job waits for the page's install button (attended runs).
# VELKRIN_DEMO_SKIP_BUILD=1: use the tree in $BUILD_DIR as it is (no installs, no build; the
#   test of this script sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD

UNATTENDED=0
SCRATCH=""
for a in "$@"; do
  case $a in
    --unattended) UNATTENDED=1 ;;
    -h|--help) sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run.sh: unknown option $a" >&2; exit 2 ;;
    *) SCRATCH=$a ;;
  esac
done

BUILD=${BUILD_DIR:-build}
if [ "${VELKRIN_DEMO_SKIP_BUILD:-0}" != 1 ]; then
  scripts/install-deps.sh
  # Let ccache share results between checkouts in other folders (CI builds a fresh clone).
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
  # Only what the job needs; `cmake --build build` builds the rest (tests, benchmarks).
  cmake --build "$BUILD" --target vyp_fixture velkrin_launcher velkrin_demo_services uikit
fi
BUILD=$(cd "$BUILD" && pwd)
LAUNCHER=$BUILD/launcher/shell/velkrin_launcher
KIT=$BUILD/platform/uikit/sciter-osx-64.dylib
SERVICES=$BUILD/tools/velkrin_demo_services
for f in "$LAUNCHER" "$KIT" "$SERVICES" "$BUILD/tools/vyp_fixture"; do
  [ -n "$f" ] && [ -e "$f" ] || { echo "run.sh: the build in $BUILD lacks the launcher, the UI kit or a tool" >&2; exit 1; }
done

CACHE=${VELKRIN_DEMO_CACHE:-$HOME/.cache/velkrin-demo}
MB=${VELKRIN_DEMO_MB:-300}
SEED_ROOT="$CACHE/seed"
ORIGINAL="$SEED_ROOT/demo/1.0/demo"
MANIFEST="$CACHE/demo.vyp"
if [ ! -f "$MANIFEST" ]; then
  echo "Making the demo game ($MB MB) in $CACHE ..."
  rm -rf "$CACHE"
  mkdir -p "$ORIGINAL"
  files=6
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
      printf '{ "path": "%s", "size": %d }' "$path" "$size"
    done
    printf ', { "path": "readme.txt", "data": "Velkrin demo game\\n" } ] }\n'
  } > "$CACHE/demo.json"
  "$BUILD/tools/vyp_fixture" "$CACHE/demo.json" "$ORIGINAL" "$MANIFEST.tmp" >/dev/null
  mv "$MANIFEST.tmp" "$MANIFEST"
fi

# Version 2.0: the same files but for a changed readme, level6 dropped and level7 added.
ORIGINAL2="$SEED_ROOT/demo/2.0/demo"
MANIFEST2="$CACHE/demo-2.0.vyp"
if [ ! -f "$MANIFEST2" ]; then
  echo "Making version 2.0 of the demo game in $CACHE ..."
  rm -rf "$ORIGINAL2"
  mkdir -p "$ORIGINAL2"
  # level7 gets a size of its own, so its content is new too.
  sed -e 's/"version": "1.0"/"version": "2.0"/' -e 's/Velkrin demo game/Velkrin demo game, version 2.0/' \
    -e 's|"content/levels/level6.pak", "size": [0-9]*|"content/levels/level7.pak", "size": 3158073|' \
    "$CACHE/demo.json" > "$CACHE/demo-2.0.json"
  "$BUILD/tools/vyp_fixture" "$CACHE/demo-2.0.json" "$ORIGINAL2" "$MANIFEST2.tmp" >/dev/null
  mv "$MANIFEST2.tmp" "$MANIFEST2"
fi

SCRATCH=${SCRATCH:-$(mktemp -d)}
mkdir -p "$SCRATCH"
SCRATCH=$(cd "$SCRATCH" && pwd)
TARGET="$SCRATCH/demo"
# A run into a folder that holds the demo of an earlier run starts again from an empty
# folder (that install may be at another version, with files of its own); anything else
# there is not ours to delete.
if [ -e "$TARGET" ]; then
  if [ -f "$TARGET/demo.vyp" ] || [ -f "$TARGET/demo_old.vyp" ]; then
    echo "Removing the demo game of an earlier run from $TARGET ..."
    rm -rf "$TARGET" "$SCRATCH/home" "$SCRATCH/logs" "$SCRATCH/Velkrin.app"
  elif [ -n "$(ls -A "$TARGET")" ]; then
    echo "$TARGET exists and is not the demo game of an earlier run: choose another folder" >&2
    exit 1
  fi
fi
mkdir -p "$TARGET" "$SCRATCH/home" "$SCRATCH/logs"

# ---- the local services ------------------------------------------------------------------------
WORK=$(mktemp -d)
SERVICES_PID=""
LAUNCHER_PID=""
FOLLOW_PID=""
cleanup() {
  [ -n "$LAUNCHER_PID" ] && kill "$LAUNCHER_PID" 2>/dev/null && wait "$LAUNCHER_PID" 2>/dev/null
  [ -n "$FOLLOW_PID" ] && kill "$FOLLOW_PID" 2>/dev/null && wait "$FOLLOW_PID" 2>/dev/null
  [ -n "$SERVICES_PID" ] && kill "$SERVICES_PID" 2>/dev/null && wait "$SERVICES_PID" 2>/dev/null
  rm -rf "$WORK"
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

LAUNCHER_VERSION=$(head -n 1 "$SRC/launcher/demo/version.txt")
"$SERVICES" --project demo --manifest "1.0=$MANIFEST" --manifest "2.0=$MANIFEST2" --seed-root "$SEED_ROOT" \
  --launcher-version "$LAUNCHER_VERSION" --statsd-log "$SCRATCH/statsd.log" \
  --seed-rate "${VELKRIN_DEMO_SEED_RATE:-0}" --ready-file "$WORK/ready" &
SERVICES_PID=$!
for _ in $(seq 1 100); do
  [ -f "$WORK/ready" ] && break
  kill -0 "$SERVICES_PID" 2>/dev/null || { echo "run.sh: the local services did not start" >&2; exit 1; }
  sleep 0.1
done
[ -f "$WORK/ready" ] || { echo "run.sh: the local services did not say they were ready" >&2; exit 1; }
SERVICE_URL=$(sed -n 's/^service=//p' "$WORK/ready")
SEED_URL=$(sed -n 's/^seed=//p' "$WORK/ready")
STATSD_PORT=$(sed -n 's/^statsd=//p' "$WORK/ready")
DEMO_CA=$(sed -n 's/^ca=//p' "$WORK/ready")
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
autostart_json=true
[ "${VELKRIN_DEMO_AUTOSTART:-1}" = 0 ] && autostart_json=false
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
env "${ENVIRONMENT[@]}" "${TIMEOUT[@]}" "$BUNDLE/Contents/MacOS/velkrin_launcher" \
  -data demo -log_dir "$SCRATCH/logs" > "$SCRATCH/launcher.out" 2>&1 < /dev/null &
LAUNCHER_PID=$!

# The script's lines ("[demo] ...") and the live view's URL, from the launcher's log as they come.
LOG=""
for _ in $(seq 1 200); do
  LOG=$(ls "$SCRATCH/logs"/*.txt 2>/dev/null | head -n 1 || true)
  [ -n "$LOG" ] && break
  kill -0 "$LAUNCHER_PID" 2>/dev/null || break
  sleep 0.05
done
if [ -n "$LOG" ]; then
  tail -n +1 -F --pid="$LAUNCHER_PID" "$LOG" 2>/dev/null | sed -u -n \
    -e 's/.*\[demo\] /  /p' \
    -e 's/.*Live view: \(http.*\)/  Live view: \1  (open it in a browser; its Quit button or Ctrl-C here ends the run)/p' &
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
if ! grep -q '\[demo\] DONE' "$LOG"; then
  [ "$UNATTENDED" = 1 ] && fail "the launcher quit before the job was done"
  echo "The launcher was quit before the job was done; the game is in $TARGET"
  exit 0
fi
# Checked once more from outside: the game folder holds version 2.0 exactly.
# (The launcher's own files there: the manifests and the project's status file content/demo.blk.)
diff -rq --exclude=demo.vyp --exclude=demo_old.vyp --exclude=demo.blk "$ORIGINAL2" "$TARGET" ||
  fail "the updated game differs from the published version 2.0 (listed above)"
echo "The demo game is installed, updated to version 2.0 and verified in $TARGET"
