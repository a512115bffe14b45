#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the data layer against embedded Firebird
# and against a private Firebird server on loopback that this script starts and stops.
#
#   scripts/test.sh                 build into build/ and run the tests
#   SORVANTO_SANITIZE=1 scripts/test.sh   the same with AddressSanitizer and UBSan, in build-asan/
#   SORVANTO_SANITIZE=thread scripts/test.sh   the tests labelled "threads" (the data layer, the
#                                   window's opening and applying) under ThreadSanitizer, in
#                                   build-tsan/
# The tests run side by side, one more at a time than the machine has cores (SORVANTO_TEST_JOBS
# sets another number). SORVANTO_DEPS_INSTALLED=1 skips the package check, for a caller that has
# just made it (CI, before its passes).
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${SORVANTO_DEPS_INSTALLED:-0}" = 1 ] || bash scripts/install-deps.sh

build=build
# Unity builds: a target's sources are compiled eight at a time as one, so that the headers of Qt,
# GoogleTest and the standard library are read once for eight files instead of once each.
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANTO_WITH_QT=ON -DCMAKE_UNITY_BUILD=ON)
# Every target but the benchmarks: the program, its manual and every test program.
build_targets=(all)
ctest_args=(-j"${SORVANTO_TEST_JOBS:-$(($(nproc) + 1))}")
if [ "${SORVANTO_SANITIZE:-0}" = thread ]; then
  build=build-tsan
  cmake_args+=(-DSORVANTO_SANITIZE=thread)
  build_targets=(data_tests view_tests)
  ctest_args+=(-L threads)
  # The embedded engine nests more read locks than ThreadSanitizer's lock-order detector can
  # follow (it stops with a CHECK failure): races are looked for, lock order is not. Qt and the
  # Firebird libraries are not built with it: their own threads' memory (Qt's painting pool,
  # the engine's workers) is theirs to keep, and only our code's accesses are judged.
  export TSAN_OPTIONS="halt_on_error=1:detect_deadlocks=0:ignore_noninstrumented_modules=1:suppressions=$PWD/tests/tsan.supp"
elif [ "${SORVANTO_SANITIZE:-0}" = 1 ]; then
  build=build-asan
  cmake_args+=(-DSORVANTO_SANITIZE=ON)
  # The leak check at exit does not follow the engine's dynamically loaded thread-local blocks:
  # LeakSanitizer's bookkeeping of them went stale when the engine unloaded its libraries, and
  # its tracer then crashed reading them, failing tests that had passed.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$build" "${cmake_args[@]}"
cmake --build "$build" -j"$(nproc)" --target "${build_targets[@]}"

server_dir=$PWD/$build/fbserver
bash scripts/test-server.sh start "$server_dir"
trap 'bash scripts/test-server.sh stop "$server_dir"' EXIT
set -a
# shellcheck source=/dev/null
. "$server_dir/env"
set +a

# Demo files and embedded databases of the tests stay inside the build folder, and so does the
# engine's lock folder, which the tests' processes and isql-fb share whatever the machine's
# /tmp/firebird is like.
export SORVANTO_DRIVES=$PWD/$build/test-drives
export FIREBIRD_LOCK=$PWD/$build/fblock
mkdir -p "$FIREBIRD_LOCK"
chmod 700 "$FIREBIRD_LOCK"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure "${ctest_args[@]}"
