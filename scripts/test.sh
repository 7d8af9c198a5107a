#!/usr/bin/env bash
# Installs what is missing, builds with the address and undefined-behaviour
# sanitizers, runs every test, then runs each fuzzer for a bounded time.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/install-deps.sh"
build="${TESSA_TEST_BUILD:-$repo/build-test}"
jobs="${TESSA_JOBS:-$(nproc)}"

bash "$repo/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DTESSA_SANITIZE=ON -DTESSA_BENCH=ON
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)

# Concurrency tests also run under the thread sanitizer, in a tree of their own.
tsan_build="${TESSA_TSAN_BUILD:-$repo/build-tsan}"
cmake -S "$repo" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSA_TSAN=ON -DTESSA_BENCH=OFF >/dev/null
mapfile -t tsan_tests < <(cd "$tsan_build" && ctest -N -L tsan | sed -n 's/^ *Test *#[0-9]*: *//p')
if [ ${#tsan_tests[@]} -gt 0 ]; then
    cmake --build "$tsan_build" -j "$jobs" --target "${tsan_tests[@]}"
    (cd "$tsan_build" && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -j "$jobs" -L tsan --timeout 600)
fi

# Fuzzers need clang's libFuzzer; they build in a tree of their own.
fuzz_build="${TESSA_FUZZ_BUILD:-$repo/build-fuzz}"
fuzz_secs="${TESSA_FUZZ_SECONDS:-20}"
cmake -S "$repo" -B "$fuzz_build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DTESSA_SANITIZE=ON -DTESSA_FUZZ=ON -DTESSA_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" --target fuzzers -j "$jobs"
while IFS='|' read -r name corpus; do
    [ -n "$name" ] || continue
    echo "fuzzing $name for ${fuzz_secs}s"
    work="$(mktemp -d)"
    cp -r "$corpus"/. "$work"/ 2>/dev/null || true
    "$fuzz_build/bin/$name" -max_total_time="$fuzz_secs" -rss_limit_mb=2048 "$work" >"$work.log" 2>&1 \
        || { tail -50 "$work.log"; exit 1; }
    rm -rf "$work" "$work.log"
done <"$fuzz_build/fuzzers.txt"
echo "all tests passed"
