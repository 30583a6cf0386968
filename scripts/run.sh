#!/usr/bin/env bash
# The launcher's main job, end to end on this machine: installs what is missing, builds
# an optimised tree, publishes a generated demo game (made once and cached) on a local
# web seed (nginx on 127.0.0.1), installs it with the download harness into a scratch
# folder with a progress line a second, verifies every file, then updates it to the
# demo game's next version (one file changed, one dropped, one added: only those are
# fetched, the dropped one is deleted), verifies again and says where it is.
#
#   scripts/run.sh [SCRATCH_FOLDER]
#
# The game is installed into SCRATCH_FOLDER/demo (default: a new folder made by mktemp
# under $TMPDIR or /tmp, kept after the run; about 255 MB at the end, up to 300 MB on
# the way) with the shared-file database in SCRATCH_FOLDER/.home. A second run into the
# same folder removes the demo of the first one and installs it again.
#
# VELKRIN_DEMO_CACHE: where the demo game is kept (default ~/.cache/velkrin-demo; about
#   555 MB: version 1.0 is 300 MB, version 2.0 a second tree of 253 MB).
# VELKRIN_DEMO_MB: the size of version 1.0 in MB when it is made (default 300).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Let ccache share results between checkouts in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
# Only what the job needs; `cmake --build build` builds the rest (tests, benchmarks).
cmake --build "$BUILD" --target vyp_fixture vyd_harness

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

# The web seed: nginx from a generated config, as this user, on a free port.
WORK=$(mktemp -d)
PORT=""
for p in $(shuf -i 20000-60000 -n 50); do
  # Nothing answers there: take it.
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then PORT=$p; break; fi
done
[ -n "$PORT" ] || { echo "No free port for the web seed" >&2; exit 1; }
mkdir -p "$WORK/logs"
cat > "$WORK/nginx.conf" <<CONF
daemon off;
# Started as root, nginx hands requests to "nobody", who cannot read a cache in root's home:
# its workers stay the user who runs this script (nginx ignores the line for other users).
user $(id -un) $(id -gn);
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 256; }
http {
  access_log $WORK/logs/access.log;
  sendfile on;
  server {
    listen 127.0.0.1:$PORT;
    root $SEED_ROOT;
  }
}
CONF
/usr/sbin/nginx -p "$WORK" -c "$WORK/nginx.conf" &
NGINX=$!
cleanup() { kill "$NGINX" 2>/dev/null || true; wait "$NGINX" 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT
for _ in $(seq 1 50); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/demo/1.0/demo/readme.txt" && break
  sleep 0.1
done

SCRATCH=${1:-$(mktemp -d)}
TARGET="$SCRATCH/demo"
# A run into a folder that holds the demo of an earlier run starts again from an empty
# folder (that install may be at another version, with files of its own); anything else
# there is not ours to delete.
if [ -e "$TARGET" ]; then
  if [ -f "$TARGET/demo.vyp" ] || [ -f "$TARGET/demo_old.vyp" ]; then
    echo "Removing the demo game of an earlier run from $TARGET ..."
    rm -rf "$TARGET" "$SCRATCH/.home"
  elif [ -n "$(ls -A "$TARGET")" ]; then
    echo "$TARGET exists and is not the demo game of an earlier run: choose another folder" >&2
    exit 1
  fi
fi
mkdir -p "$TARGET"
cp "$MANIFEST" "$TARGET/demo.vyp"
echo "Installing the demo game into $TARGET from http://127.0.0.1:$PORT/ ..."
"$BUILD/tools/vyd_harness" --local --port 0 --home "$SCRATCH/.home" --name demo \
  --seed "http://127.0.0.1:$PORT/" "$TARGET"

echo "Verifying ..."
diff -rq --exclude=demo.vyp "$ORIGINAL" "$TARGET" ||
  { echo "The installed game differs from the published one (listed above)" >&2; exit 1; }

# The update: the installed manifest becomes the previous one, the new one takes its place.
echo "Updating the demo game in $TARGET to version 2.0 ..."
mv "$TARGET/demo.vyp" "$TARGET/demo_old.vyp"
cp "$MANIFEST2" "$TARGET/demo.vyp"
"$BUILD/tools/vyd_harness" --local --port 0 --home "$SCRATCH/.home" --name demo --update \
  --seed "http://127.0.0.1:$PORT/" "$TARGET"
echo "Verifying ..."
diff -rq --exclude=demo.vyp --exclude=demo_old.vyp "$ORIGINAL2" "$TARGET" ||
  { echo "The updated game differs from the published one (listed above)" >&2; exit 1; }
echo "The demo game is installed, updated to version 2.0 and verified in $TARGET"
