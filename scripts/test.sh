#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test; then builds the programs that hold threaded tests with
# ThreadSanitizer and runs those tests again (tests/CMakeLists.txt names them).
#   scripts/test.sh [--package]
# --package first builds the Debian package (scripts/package.sh, a release build of its
# own), which the package test then reads; without it that test is skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
if [[ ${1:-} == --package ]]; then
  bash "$top/scripts/package.sh"
fi
build="$top/build/test"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DTQ_SANITIZE=ON -DTQ_WERROR=ON -DTQ_TESTS=ON -DTQ_BENCH=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

# ThreadSanitizer cannot share a build with AddressSanitizer: a build of its own, with
# only the threaded tests' programs.
tsan="$top/build/tsan"
cmake -S "$top" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DTQ_TSAN=ON -DTQ_GUI=OFF -DTQ_BENCH=OFF -DTQ_WERROR=ON -DTQ_TESTS=ON
cmake --build "$tsan" -j "$(nproc)" --target tq_threaded_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tests/tsan.supp"
# This ThreadSanitizer maps its shadow memory at fixed addresses that more than 28 bits
# of mmap randomisation can collide with; without randomisation it always fits.
norandom=()
if [[ $(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0) -gt 28 ]]; then
  norandom=(setarch "$(uname -m)" -R)
fi
(cd "$tsan" && "${norandom[@]}" ctest -L threaded --output-on-failure -j "$(nproc)" --timeout 600)
