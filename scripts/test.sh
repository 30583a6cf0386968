#!/usr/bin/env bash
# Installs what is missing (the packages of the build, the tests, benchmarks and fuzzing, and
# the browser tests' puppeteer-core from npm), builds everything with AddressSanitizer and
# UBSan, and runs every test. Usage: scripts/test.sh [ctest args...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Let ccache share results between checkouts in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
BUILD=${BUILD_DIR:-build-asan}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKRIN_SANITIZE=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
# Only its owner may enter the build, as in a clone in a private folder (root's home, a mktemp -d
# folder): a test whose child runs as another user and starts a program of the build fails in
# every run, not only in such a clone.
chmod 700 "$BUILD"
cmake --build "$BUILD"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD"
ctest --output-on-failure --timeout 300 -j "$(nproc)" "$@"
