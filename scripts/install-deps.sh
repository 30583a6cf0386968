#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and fuzz.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build g++ clang libclang-rt-14-dev ccache pkg-config
  # the linker CMake uses when it is there (much faster than ld.bfd on the sanitizer programs)
  mold
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # bench/compare.sh reads the benchmarks' JSON output with jq
  jq
  # RapidJSON: the JSON reference of the BLK and JSON benchmarks (header-only)
  rapidjson-dev
  # libraries
  libssl-dev zlib1g-dev libzstd-dev libjsoncpp-dev libtorrent-rasterbar-dev libzip-dev
  libboost-dev libboost-system-dev
  # Boost.Locale: Unicode normalisation of manifest file names (names equal once normalised are refused)
  libboost-locale-dev
  # HTTP transfers and DNS pre-resolution of the updater library
  libcurl4-openssl-dev libc-ares-dev
  # the local HTTPS test service (CivetWeb, certificates made by the openssl tool)
  libcivetweb-dev openssl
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
  # header-only reference library the JSON benchmark compares against
  rapidjson-dev
  # HTML5 parser and layout engine of the UI kit stand-in (platform/uikit)
  libgumbo-dev liblitehtml-dev
  # the browser that the UI kit's live-view test drives (through puppeteer-core from npm)
  chromium nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# puppeteer-core for the live-view browser test, pinned by tests/browser/package-lock.json.
# It drives the Debian chromium above and never downloads a browser of its own.
# Debian's nodejs comes without npm (a separate package); a nodejs from elsewhere may bundle it.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
fi
if command -v npm >/dev/null 2>&1; then
  browser_dir="$(dirname "$0")/../tests/browser"
  if [ ! -d "$browser_dir/node_modules/puppeteer-core" ] ||
     [ "$browser_dir/package-lock.json" -nt "$browser_dir/node_modules/.package-lock.json" ]; then
    (cd "$browser_dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
