#!/usr/bin/env bash
# Sets up a Debian 12 machine for Tessaron, builds it and runs what is asked.
#
#   scripts/setup.sh main [args]  install, build, run the program on a root
#                                 folder of the user's ($TESSARON_ROOT)
#   scripts/setup.sh test   install, check the layering, build, run every test
#   scripts/setup.sh build  install and build only
#
# Idempotent: apt runs only when a package is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
what=${1:-build}
shift || true
build=${TESSARON_BUILD_DIR:-$here/build}
jobs=${TESSARON_JOBS:-$(nproc)}

stamp() { date +%s; }
t0=$(stamp)
# Each phase reports its wall time and the CPU time of everything it ran
# (user + system of the waited-for children), the figure that decides how long
# CI takes on a machine with fewer cores.
tick=$(getconf CLK_TCK)
cpu_ticks() { local s; s=$(</proc/$$/stat); s=${s##*) }; set -- $s; echo $(( ${12} + ${13} + ${14} + ${15} )); }
phase_wall=$(stamp) phase_cpu=$(cpu_ticks)
phase() {
  local now cpu
  now=$(stamp) cpu=$(cpu_ticks)
  echo "== phase $1: wall $((now - phase_wall)) s, cpu $(((cpu - phase_cpu) / tick)) s"
  phase_wall=$now phase_cpu=$cpu
}

echo "== checking the packages of scripts/packages.txt"
mapfile -t pkgs < <(grep -v '^\s*#' scripts/packages.txt | sed '/^\s*$/d')
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${#missing[@]} packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
t1=$(stamp)

# The layering is checked before anything is built: it takes a second.
if [ "$what" = test ]; then scripts/check-layers.sh; fi

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# The cache does not depend on the clone's folder: paths below the checkout
# are hashed relative to it, the working folder is left out of the hash (the
# objects' debug paths are relative, see cmake/Tessaron.cmake) and the unity
# batch files include their sources by relative paths. A second clone
# elsewhere then compiles from the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The precompiled headers are made just before their translation units use
# them: ccache uses them only with these sloppinesses.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
# The plain build uses clang (with lld), as the sanitizer and fuzz builds do:
# with its precompiled headers it compiles the program in about two thirds of
# gcc's CPU time. TESSARON_CC/TESSARON_CXX choose another compiler for a new
# build folder (one configured before keeps its compiler).
export CC=${TESSARON_CC:-clang} CXX=${TESSARON_CXX:-clang++}
if [ "$what" != test ]; then
  # The fuzz targets are built (with clang and libFuzzer) and run by the
  # sanitizer pass of the tests, not here.
  echo "== configuring $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARON_FUZZ=OFF >/dev/null
  echo "== compiler: $(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
  if [ "$what" = main ]; then
    # The program alone: the tests and benchmarks are built by "build".
    echo "== building the program (tessaron) with $jobs jobs; a first build takes a while, each line is one finished step"
    cmake --build "$build" -j "$jobs" --target tessaron
  else
    echo "== building the libraries, the program, the tests and the benchmarks with $jobs jobs"
    cmake --build "$build" -j "$jobs"
  fi
  phase build
fi
t2=$(stamp)

case "$what" in
  build) ;;
  main)
    # The program on a root folder of the user's (created when missing);
    # further arguments go to the program (-mode, -sleep, files).
    root=${TESSARON_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/tessaron-root}
    echo "== starting $build/src/main/tessaron -rootfolder $root $*"
    "$build/src/main/tessaron" -rootfolder "$root" "$@" || status=$?
    ;;
  test)
    # Every suite runs once, built with clang under AddressSanitizer and
    # UndefinedBehaviorSanitizer (and libFuzzer's coverage): each library is
    # built once, every test suite (the GUI's offscreen), the benchmarks (built
    # to keep them compiling, run by hand in an optimized build) and every
    # fuzz target below link it.  The checks that measure the allocator ask
    # the sanitizer's (tests/support/Sanitizers.h), so they hold here too.
    # A plain build of every library on top would cost as much again and find
    # nothing this one does not.
    san=${build}-san
    echo "== configuring $san"
    CC=clang CXX=clang++ cmake -S . -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTESSARON_SANITIZE=ON -DTESSARON_BENCH=ON >/dev/null
    echo "== building the libraries, the program, the tests, the benchmarks and the fuzz targets with $jobs jobs"
    cmake --build "$san" -j "$jobs" --target all
    phase san-build
    # Twelve frames of each allocation's and release's stack (of the default
    # thirty) still reach the test's own code in a report, and record a
    # tenth less CPU time in the allocation-heavy suites.
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:malloc_context_size=12:suppressions=$here/scripts/asan-suppressions.txt" \
      LSAN_OPTIONS="suppressions=$here/scripts/lsan-suppressions.txt" \
      UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/scripts/ubsan-suppressions.txt" \
      QT_QPA_PLATFORM=offscreen \
      ctest --test-dir "$san" -j "$jobs" --output-on-failure --timeout 900 "$@"
    phase san-tests
    # Fuzz drivers, each for a bounded time, in the sanitizer build: by
    # default about two minutes of exploration in all (scripts/fuzz.sh),
    # $TESSARON_FUZZ_SECONDS each when set. Each target's corpus grows
    # between runs under $HOME/.cache/tessaron-fuzz where that can be written.
    if [ -x scripts/fuzz.sh ]; then
      TESSARON_FUZZ_BUILD_DIR="$san" scripts/fuzz.sh ${TESSARON_FUZZ_SECONDS:+"$TESSARON_FUZZ_SECONDS"}
    fi
    phase fuzz
    # The engine's suites once more under ThreadSanitizer: the object
    # runtime and its message threads, the audio library's render, decode and
    # device threads, the application's services, the sources and devices and
    # the playout engine, where timing and hand-overs between threads decide
    # what goes on air, and the item model, whose playlists read their files
    # ahead on workers and whose lists and containers lock each other (its
    # libraries are built for the engine's suites anyway: only its test
    # program is added, about two minutes of CPU time to build and one to
    # run).  The layers above them (database, network, streaming,
    # scripting, the run modes) pull in the whole program, GUI included: under
    # this sanitizer they would double the pass, so they run in the address
    # pass only.  The GUI's suite
    # runs Qt, which is not built with the sanitizer.  Libraries built without
    # it are suppressed narrowly in scripts/tsan-suppressions.txt, each with
    # its reason.
    tsan=${build}-tsan
    tsan_suites=(framework audiolib app model audio devices playout)
    # gcc's ThreadSanitizer, whose reports and suppressions this pass was
    # made with (TESSARON_TSAN_CC/TESSARON_TSAN_CXX choose another compiler).
    CC=${TESSARON_TSAN_CC:-gcc} CXX=${TESSARON_TSAN_CXX:-g++} \
      cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARON_TSAN=ON -DTESSARON_BENCH=OFF >/dev/null
    cmake --build "$tsan" -j "$jobs" --target "${tsan_suites[@]/%/_tests}"
    phase tsan-build
    # The database drivers are not threaded code: they stay out of this pass.
    # So do the sound card tests and the "vt" run mode's end-to-end test,
    # which drive a JACK server in real time:
    # slowed down by the sanitizer our client misses its periods and the
    # server throws it out (they run in the address pass), and
    # the start-up suite's run modes that open windows in the test process
    # (Qt is not built with the sanitizer, like the GUI suite; the window
    # modes started as programs without a display too). Every item
    # kind still plays here on the ALSA and the no-audio outputs; on the
    # three outputs through the JACK server (sound card direct and mixing,
    # JACK) it plays in the address pass. So does the moved
    # placement on JACK, whose test moves a start while the server plays on
    # and reads back where it went: slowed down, its steps no longer keep
    # pace with the server's periods.
    # Also out with the windows in the test process: the playout window's
    # editor tests and the log dialogs.  Their reports are all inside Qt:
    # taking a window's picture hands image work to Qt's own thread pool,
    # whose tasks are made on the window's thread and freed on a pooled one,
    # ordered by Qt's locks, which the sanitizer does not see.  Qt's frames
    # carry no symbols, so only a suppression of the whole Qt library would
    # name them, and that would hide reports in our window code as well.
    GTEST_FILTER='-*SQL*:*Postgres*:*ODBC*:PlayoutEditorsTest.*:LogDialogsTest.*:SoundCardDevicesTest.*:VoiceTrackModeTest.*:ConfigTagModeTest.*:ConfigTagProgramTest.*:PlayoutRunModeTest.*:PlayoutWindowTest.*:DatabaseWindowModeTest.*:NotificationScriptPluginTest.*:ControlPanelCommandTest.*:LayoutRunModeTest.*:*EveryItemPlaysTest.*/SoundCard*:*EveryItemPlaysTest.*/Jack:*JackPlacement.AMovedPlacementGoesOutFromItsNewFrame*' \
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan-suppressions.txt" \
      ctest --test-dir "$tsan" -j "$jobs" --output-on-failure --timeout 900 -L "^($(IFS='|'; echo "${tsan_suites[*]}"))\$"
    phase tsan-tests
    ;;
  *)
    echo "usage: $0 main|test|build" >&2
    exit 2
    ;;
esac
t3=$(stamp)
echo "== set-up $((t1 - t0)) s, build $((t2 - t1)) s, $what $((t3 - t2)) s"
# The program's own exit code (main).
exit "${status:-0}"
