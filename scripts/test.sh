#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite:
#   1. address + undefined sanitizer build of everything, all tests;
#   2. thread sanitizer build of the threaded tests of the core (Qt's own libraries are not
#      instrumented, so the window's threaded tests run under the first build only);
#   3. a short smoke run of every fuzz target (clang).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
export TZ=Europe/Warsaw
JOBS="${JOBS:-$(nproc)}"
export JOBS

echo "== address+undefined sanitizer build, all tests"
# clang generates sanitizer-instrumented code about 40 % faster than GCC; GCC still builds the
# thread-sanitizer stage below (and the station itself), so both compilers' warnings are checked.
# -g1: line tables are all a sanitizer report needs, at a fraction of the compile time of -g.
ASAN_COMPILERS=()
if command -v clang++ >/dev/null; then
  ASAN_COMPILERS=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
"$ROOT/scripts/build.sh" "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DSTATION_SANITIZE=address,undefined -DSTATION_WERROR=ON "${ASAN_COMPILERS[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if ! ctest --test-dir "$ROOT/build/asan" --output-on-failure -j "$JOBS" --timeout 600; then
  # The LID accuracy variants measure a whole simulated run on a x50 clock. Their tick loop paces
  # that clock, but the drivers' and simulators' own threads do not: on a small, busy machine their
  # lag can still put a continuous point out of tolerance. Those alone get a second run, one at a
  # time; any other failure, or a second failure, fails the stage.
  failed="$ROOT/build/asan/Testing/Temporary/LastTestsFailed.log"
  if [ -s "$failed" ] && ! grep -qv ':all/lid_variants\.' "$failed"; then
    echo "== LID accuracy variants failed on a busy machine; running them again one at a time"
    ctest --test-dir "$ROOT/build/asan" --output-on-failure -j 1 --timeout 900 --rerun-failed
  else
    exit 1
  fi
fi

echo "== thread sanitizer build, threaded tests"
if grep -q . "$ROOT/build/asan/thread_test_targets.txt" 2>/dev/null; then
  BUILD_TARGETS=station_thread_tests "$ROOT/scripts/build.sh" "$ROOT/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DSTATION_SANITIZE=thread -DSTATION_BUILD_BENCH=OFF -DSTATION_BUILD_GUI=OFF
  export TSAN_OPTIONS="suppressions=$ROOT/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
  # The LID variants are whole measurements checked for accuracy against a x50 clock: under the
  # thread sanitizer's slowdown the drivers' and simulators' threads lag by seconds of that clock
  # (only the tick loop paces it). Their threads are the same as those of the LID recovery tests,
  # which do run here; the variants run in the stage above.
  # At most four at a time: these are timing-bound simulations, and a dozen of them under the
  # sanitizer's slowdown starve each other's device threads (seen as random time-outs at -j12).
  TSAN_JOBS=$(( JOBS < 4 ? JOBS : 4 ))
  if ! ctest --test-dir "$ROOT/build/tsan" --output-on-failure -j "$TSAN_JOBS" -L threads -E '^all/lid_variants\.' --timeout 600; then
    # The LID recovery runs are whole simulated measurements too: under the sanitizer's slowdown on
    # a small machine a position wait can run out. Those alone get a second run, one at a time.
    failed="$ROOT/build/tsan/Testing/Temporary/LastTestsFailed.log"
    if [ -s "$failed" ] && ! grep -qv ':lid_sequence_sim\.' "$failed"; then
      echo "== LID recovery runs failed on a busy machine; running them again one at a time"
      ctest --test-dir "$ROOT/build/tsan" --output-on-failure -j 1 --timeout 900 --rerun-failed
    else
      exit 1
    fi
  fi
fi

echo "== fuzz smoke run"
if command -v clang++ >/dev/null; then
  if ls "$ROOT"/fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
    BUILD_TARGETS=station_fuzz_all CC=clang CXX=clang++ "$ROOT/scripts/build.sh" "$ROOT/build/fuzz" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DSTATION_BUILD_FUZZ=ON -DSTATION_BUILD_GUI=OFF -DSTATION_BUILD_TESTS=OFF -DSTATION_BUILD_BENCH=OFF
    "$ROOT/scripts/fuzz-smoke.sh" "$ROOT/build/fuzz"
  fi
fi
echo "== all test stages passed"
