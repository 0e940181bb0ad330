#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded
# time.  Seeds come from fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [seconds]   each target explores for that many seconds
#
# What the exploration finds is kept for the next run where the machine
# allows: each target's corpus lives in $TESSARON_FUZZ_CORPUS/<target>
# (default $HOME/.cache/tessaron-fuzz), is read back and grows run by run.
# A machine that starts empty, or cannot write there, starts from the seeds.
# TESSARON_FUZZ_CORPUS= (empty) keeps nothing.
#
# Without seconds the exploration as a whole takes about
# $TESSARON_FUZZ_WALL seconds (default 120) of wall time on any number of
# cores: each target gets its share, at least 5 s and at most 20 s, so a
# small CI machine fuzzes briefly and a large one as long as before.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
ls fuzz/*Fuzz.cpp >/dev/null 2>&1 || { echo "== no fuzz targets"; exit 0; }
jobs=${TESSARON_JOBS:-$(nproc)}
if [ -n "${1:-}" ]; then
  seconds=$1
else
  targets=$(ls fuzz/*Fuzz.cpp | wc -l)
  rounds=$(( (targets + jobs - 1) / jobs ))
  seconds=$(( ${TESSARON_FUZZ_WALL:-120} / rounds ))
  [ "$seconds" -ge 5 ] || seconds=5
  [ "$seconds" -le 20 ] || seconds=20
fi
# The targets and the libraries under them are built with clang, with
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage, so
# the exploration is guided by the code it tests. scripts/setup.sh test hands
# over its sanitizer build folder; alone, this script makes its own.
build=${TESSARON_FUZZ_BUILD_DIR:-${TESSARON_BUILD_DIR:-$here/build}-san}
if [ -z "${TESSARON_FUZZ_BUILD_DIR:-}" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSARON_TESTS=OFF -DTESSARON_BENCH=OFF -DTESSARON_FUZZ_ONLY=ON -DTESSARON_SANITIZE=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target fuzz_targets
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/scripts/ubsan-suppressions.txt"
# No input may make a target take more than this in one allocation.
limit="-malloc_limit_mb=512"
# The seed files are a deterministic regression gate: any failure there fails
# the run.
for src in fuzz/*Fuzz.cpp; do
  name=$(basename "$src" .cpp)
  if [ -d "fuzz/corpus/$name" ] && [ -n "$(ls -A "fuzz/corpus/$name")" ]; then
    "$build/fuzz/$name" $limit "fuzz/corpus/$name"/* >/dev/null 2>&1 || {
      echo "== seed replay of $name failed"
      "$build/fuzz/$name" $limit "fuzz/corpus/$name"/* 2>&1 | tail -n 30
      exit 1
    }
  fi
done
# The timed exploration runs one target per core at a time, each for its full
# time. New findings are reported loudly with their artifact, but do not make
# the run nondeterministically red.
corpora=${TESSARON_FUZZ_CORPUS-$HOME/.cache/tessaron-fuzz}
if [ -n "$corpora" ] && ! mkdir -p "$corpora" 2>/dev/null; then
  echo "== $corpora cannot be written: this run keeps no corpus"
  corpora=
fi
# Past this many files a kept corpus is merged down to the inputs that
# still add coverage, so that its replay stays a small part of the run.
corpus_limit=${TESSARON_FUZZ_CORPUS_LIMIT:-4000}
explore() {
  local name=$1 corpus seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  if [ -n "$corpora" ] && mkdir -p "$corpora/$name" 2>/dev/null; then
    corpus=$corpora/$name
    if [ "$(find "$corpus" -maxdepth 1 -type f | wc -l)" -gt "$corpus_limit" ]; then
      local merged
      merged=$(mktemp -d "$corpora/.$name.XXXXXX")
      if "$build/fuzz/$name" -merge=1 -rss_limit_mb=2048 $limit "$merged" "$corpus" >/dev/null 2>&1; then
        rm -rf "$corpus" && mv "$merged" "$corpus"
      else
        rm -rf "$merged"
      fi
    fi
  else
    corpus=$(mktemp -d)
  fi
  # New inputs go to the first folder; the seeds are only read.
  if "$build/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 $limit -print_final_stats=1 \
      -artifact_prefix="$build/$name-" "$corpus" "${seeds[@]}" > "$build/$name.log" 2>&1; then
    echo ok > "$build/$name.result"
  else
    echo finding > "$build/$name.result"
  fi
  [ -n "$corpora" ] || rm -rf "$corpus"
}
export -f explore
export build seconds limit corpora corpus_limit
echo "== fuzzing each target for $seconds s, $jobs at a time"
for src in fuzz/*Fuzz.cpp; do basename "$src" .cpp; done | xargs -P "$jobs" -I{} bash -c 'explore {}'
findings=0
for src in fuzz/*Fuzz.cpp; do
  name=$(basename "$src" .cpp)
  echo "== $name"
  if [ "$(cat "$build/$name.result" 2>/dev/null)" != ok ]; then
    findings=$((findings + 1))
    echo "== FUZZ FINDING in $name: see $build/$name.log and the $name-* artifact"
    grep -E "ERROR|SUMMARY|#[0-9]+ .* in (tessaron|LLVMFuzzer)" "$build/$name.log" | head -n 12
  fi
  tail -n 3 "$build/$name.log"
done
echo "== fuzzing done, $findings target(s) with findings"
