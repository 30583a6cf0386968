#!/usr/bin/env bash
# Installs what the project needs: Debian packages with apt-get, and the browser tests' npm
# package (puppeteer-core).
#
#   scripts/install-deps.sh         everything: build, tests, benchmarks, fuzzing (scripts/test.sh)
#   scripts/install-deps.sh --run   only what scripts/run.sh needs to build and run the launcher
#
# Safe to run again: it calls apt-get and npm only when something is missing. When nothing
# changed it does not even ask dpkg: the stamp of the last check that found every package
# (.cache/install-deps-<mode>.stamp) holds the package list and the time of dpkg's database,
# which every install or removal of a package changes. Where a download fails, the last line
# says which one and why.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)

MODE=all
case "$#:${1:-}" in
  0:) ;;
  1:--run) MODE=run ;;
  *) echo "usage: scripts/install-deps.sh [--run]" >&2; exit 2 ;;
esac

# What scripts/run.sh needs: the build tools and the libraries of the launcher and its tools.
RUN_PACKAGES=(
  # toolchain
  cmake ninja-build g++ ccache pkg-config
  # libraries
  libssl-dev zlib1g-dev libzstd-dev libjsoncpp-dev libtorrent-rasterbar-dev libzip-dev
  libboost-dev libboost-system-dev
  # Boost.Locale: Unicode normalisation of manifest file names (names equal once normalised are refused)
  libboost-locale-dev
  # HTTP transfers and DNS pre-resolution of the updater library
  libcurl4-openssl-dev libc-ares-dev
  # the status web server, the demo's local services and the tests' HTTPS service (CivetWeb)
  libcivetweb-dev openssl
  # HTML5 parser and layout engine of the UI kit stand-in (platform/uikit)
  libgumbo-dev liblitehtml-dev
)
# What the tests, benchmarks and fuzzing need besides.
TEST_PACKAGES=(
  # clang for the fuzz targets; the linker CMake uses when it is there (much faster than
  # ld.bfd on the sanitizer programs)
  clang libclang-rt-14-dev mold
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # bench/compare.sh reads the benchmarks' JSON output with jq
  jq
  # RapidJSON: the JSON reference of the BLK and JSON benchmarks (header-only)
  rapidjson-dev
  # libcurl reference, and the curl tool the HTTP benchmarks compare with
  libcurl4-doc curl
  # outside tools the tests compare against
  mktorrent transmission-cli
  # the web server and the download tool that the download benchmarks compare with
  nginx-light aria2
  # speed reference of the script VM benchmarks (run only, as an outside program)
  lua5.4
  # localedef and charmaps for the locale-independence test of BLK numbers
  locales
  # the browser that the browser tests drive (through puppeteer-core from npm, below)
  chromium nodejs
)
PACKAGES=("${RUN_PACKAGES[@]}")
[ "$MODE" = run ] || PACKAGES+=("${TEST_PACKAGES[@]}")

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# Runs apt-get (its output shows as it comes); a failure ends the script with one line that
# says what could not be done and apt-get's reason. A package list that could not be fetched
# is only a warning of "apt-get update" (other archives may still answer), but it is the
# reason an install then fails, so the line names it too.
LIST_WARNING=""
apt_get() { # what it does, apt-get's arguments
  local what=$1 log status reason
  shift
  log=$(mktemp)
  set +e
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  [ -n "$LIST_WARNING" ] || LIST_WARNING=$(sed -n 's/^W: \(Failed to fetch .*\)/\1/p' "$log" | head -n 1)
  reason=$(sed -n 's/^E: //p' "$log" | head -n 1)
  [ -n "$reason" ] || reason=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1 || true)
  rm -f -- "$log"
  if [ "$status" != 0 ]; then
    [ -z "$LIST_WARNING" ] || reason="$reason ($LIST_WARNING)"
    echo "install-deps.sh: apt-get could not $what: ${reason:-exit code $status}" >&2
    exit 1
  fi
}

# ---- the Debian packages ------------------------------------------------------------------------
DPKG_STATUS=${DPKG_ADMINDIR:-/var/lib/dpkg}/status
STAMP=$SRC/.cache/install-deps-$MODE.stamp
dpkg_time() { stat -c %y -- "$DPKG_STATUS" 2>/dev/null || echo none; }
stamp_text() { printf '%s\n%s\n' "${PACKAGES[*]}" "$(dpkg_time)"; }
if [ ! -f "$STAMP" ] || [ -L "$STAMP" ] || [ "$(cat -- "$STAMP")" != "$(stamp_text)" ]; then
  # One dpkg-query for the whole list; a package it does not know is missing too.
  installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
    awk '$3 == "ok" && $4 == "installed" { printf "%s ", $1 }' || true)"
  missing=()
  for p in "${PACKAGES[@]}"; do
    case $installed in *" $p "*) ;; *) missing+=("$p") ;; esac
  done
  if ((${#missing[@]})); then
    echo "Installing ${#missing[@]} Debian packages with apt-get (minutes, with your network): ${missing[*]}"
    apt_get "update the package lists" update -qq
    apt_get "download or install ${missing[*]}" install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # Written when every package is there, so the next run skips the check.
  { mkdir -p -- "$SRC/.cache" && stamp_text > "$STAMP.tmp" && mv -f -- "$STAMP.tmp" "$STAMP"; } 2>/dev/null || true
fi

[ "$MODE" = run ] && exit 0

# ---- puppeteer-core for the browser tests -------------------------------------------------------
# Pinned by tests/browser/package-lock.json. It drives the Debian chromium above and never
# downloads a browser of its own. Debian's nodejs comes without npm (a separate package); a
# nodejs from elsewhere may bundle it.
if ! command -v npm >/dev/null 2>&1; then
  apt_get "download or install npm" install -y -qq --no-install-recommends npm
fi
browser_dir=$SRC/tests/browser
if [ ! -d "$browser_dir/node_modules/puppeteer-core" ] ||
   [ "$browser_dir/package-lock.json" -nt "$browser_dir/node_modules/.package-lock.json" ]; then
  echo "Installing puppeteer-core for the browser tests with npm ..."
  log=$(mktemp)
  if ! (cd "$browser_dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) > "$log" 2>&1; then
    # npm's reason: the failed request's, else its error code, else its last line.
    reason=$(sed -n 's/.* failed, reason: //p' "$log" | head -n 1)
    [ -n "$reason" ] || reason=$(sed -n 's/^npm \(error\|ERR!\) code //p' "$log" | head -n 1)
    [ -n "$reason" ] || reason=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1 | sed 's/^npm \(error\|ERR!\) //')
    rm -f -- "$log"
    registry=$(npm config get registry 2>/dev/null || true)
    [ -n "$registry" ] || registry="npm's registry"
    echo "install-deps.sh: npm could not download puppeteer-core for the browser tests from $registry: $reason" >&2
    exit 1
  fi
  rm -f -- "$log"
fi
