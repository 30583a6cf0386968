#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while.
# Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Let ccache share results between checkouts in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
SECONDS_PER_TARGET=${1:-30}
BUILD=${BUILD_DIR:-build-fuzz}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKRIN_SANITIZE=ON \
  -DVELKRIN_TESTS=OFF -DVELKRIN_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$BUILD"
for f in "$BUILD"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  # New inputs go to a corpus in the build folder; the seeds in fuzz/corpus stay as they are.
  mkdir -p "$BUILD/corpus/$name" "fuzz/corpus/$name"
  echo "== $name"
  "$f" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 "$BUILD/corpus/$name" "fuzz/corpus/$name" 2>&1 | tail -n 3
done
