#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded
# time (seconds, first argument).  Seeds come from fuzz/corpus/<target>/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:-20}
ls fuzz/*Fuzz.cpp >/dev/null 2>&1 || { echo "== no fuzz targets"; exit 0; }
build=${TESSARON_BUILD_DIR:-$here/build}-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARON_TESTS=OFF -DTESSARON_BENCH=OFF -DTESSARON_FUZZ_ONLY=ON >/dev/null
cmake --build "$build" -j "${TESSARON_JOBS:-$(nproc)}"
for src in fuzz/*Fuzz.cpp; do
  name=$(basename "$src" .cpp)
  corpus=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "== fuzzing $name for $seconds s"
  "$build/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/" "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
done
