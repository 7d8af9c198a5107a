#!/usr/bin/env bash
# Installs what is missing, then:
#   1. builds one clang tree with the address and undefined-behaviour
#      sanitizers holding the tests and the libFuzzer targets (the fuzzers
#      link the same instrumented libraries as the tests): first the
#      programs, libraries and the tests labelled "waits", then the rest;
#   2. runs the tests labelled "waits" (they mostly wait on real processes
#      and timers) in a lane of their own from the moment their part of the
#      tree is built, beside every later stage;
#   3. runs every other test with CTest (fuzzers replay their corpora there);
#   4. builds the tests labelled tsan in a thread-sanitizer tree (configured
#      beside the first build, built at low priority beside the tests so it
#      takes the cores the tests leave idle) and runs them in a lane beside
#      the next stage;
#   5. fuzzes, sharing one time budget among all fuzzers;
#   6. waits for both lanes.
# Prints the time of each stage and the total wall time at the end.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${TESSA_JOBS:-$(nproc)}"
build="${TESSA_TEST_BUILD:-$repo/build-test}"
tsan_build="${TESSA_TSAN_BUILD:-$repo/build-tsan}"
# Seconds of wall time the fuzz stage takes. Every corpus is also replayed
# in the tests stage; this stage looks for new inputs. The fuzzers run
# "jobs" at a time, so in rounds; each gets an equal share of the budget,
# but at least two seconds (libFuzzer's shortest run), and its start. Where
# the budget cannot give every fuzzer two seconds (70 fuzzers on two cores
# would need 70 s), a run fuzzes as many as it holds, taking turns: the
# commit's place in the history picks where this run's share starts, so
# successive commits fuzz the next ones and a rerun of one commit the same.
fuzz_budget="${TESSA_FUZZ_BUDGET:-28}"

run_start=$(date +%s)
stage_names=()
stage_secs=()
stage_start=0
begin() { stage_names+=("$1"); stage_start=$(date +%s); echo "== $1"; }
end() { stage_secs+=($(( $(date +%s) - stage_start ))); }
# A lane is a CTest run beside the stages after its start, in a process
# group of its own: it writes when it ended, its time is printed apart (not
# part of the sum of the stages), and it is stopped with the script however
# the script ends.
lane_names=()
lane_pids=()
lane_logs=()
lane_starts=()
lane_ends=()
# start_lane <name> <log> <folder> <jobs> <ctest label arguments>...
start_lane() {
    local name="$1" log="$2" dir="$3" n="$4" endf="$2.end"
    shift 4
    rm -f "$endf"
    echo "== $name start (log: $log)"
    setsid bash -c 'd="$1" n="$2" e="$3"; shift 3; cd "$d" && ctest --output-on-failure -j "$n" --timeout 600 "$@"
                    rc=$?; date +%s >"$e"; exit $rc' lane "$dir" "$n" "$endf" "$@" >"$log" 2>&1 &
    lane_names+=("$name"); lane_pids+=($!); lane_logs+=("$log"); lane_starts+=($(date +%s)); lane_ends+=("$endf")
}
# finish_lane <name>: waits for the lane if it started, prints its log, fails
# if it failed.
finish_lane() {
    local i rc=0
    for i in "${!lane_names[@]}"; do
        [ "${lane_names[$i]}" = "$1" ] || continue
        wait "${lane_pids[$i]}" || rc=1
        reap_group "${lane_pids[$i]}"
        lane_pids[$i]=""
        echo "== $1"
        cat "${lane_logs[$i]}"
    done
    return $rc
}
# reap_group <lane pid>: a test that CTest stopped on its timeout leaves the
# daemons it started, which no longer have a parent to stop them; they stay
# in the lane's session (its id the lane's pid), whatever process group
# they moved to. Named, then stopped one by one.
reap_group() {
    local left pids
    left="$(ps -e -o pid=,sess=,args= 2>/dev/null | awk -v s="$1" '$2 == s { $2 = ""; print }' || true)"
    [ -n "$left" ] || return 0
    pids="$(echo "$left" | awk '{ print $1 }')"
    echo "processes a test left running (stopped now):"
    echo "$left" | cut -c1-200
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        # shellcheck disable=SC2086
        kill -0 $pids 2>/dev/null || return 0
        sleep 0.5
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
}
report() {
    echo "stage times (s):"
    for i in "${!stage_secs[@]}"; do printf '  %-22s %5d\n' "${stage_names[$i]}" "${stage_secs[$i]}"; done
    for i in "${!lane_names[@]}"; do
        if [ -s "${lane_ends[$i]}" ]; then
            printf '  %-22s %5d  (beside the stages above)\n' "${lane_names[$i]}" \
                $(( $(cat "${lane_ends[$i]}") - lane_starts[$i] ))
        fi
    done
    printf '  %-22s %5d\n' "total (wall)" $(( $(date +%s) - run_start ))
}
stop_lanes() {
    local i pid
    for i in "${!lane_pids[@]}"; do
        pid="${lane_pids[$i]}"
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill -TERM -- "-$pid" 2>/dev/null || true
            for _ in 1 2 3 4 5 6 7 8 9 10; do
                kill -0 -- "-$pid" 2>/dev/null || break
                sleep 0.5
            done
            kill -KILL -- "-$pid" 2>/dev/null || true
            echo "${lane_names[$i]} stopped before their end; their log: ${lane_logs[$i]}"
        fi
        lane_pids[$i]=""
    done
}
# Builds started in the background; stopped with the script however it ends.
bg_pids=()
stop_bg() {
    local pid
    for pid in "${bg_pids[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    done
    bg_pids=()
}
on_exit() { stop_bg; stop_lanes; report; }
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Line tables are enough for sanitizer reports and keep objects and links small.
common=(-G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
        -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only
        -DTESSA_BENCH=OFF)
# Test programs are linked at a fixed address: a position-independent one
# carried over half a million relocations (mostly the sanitizers' tables),
# applied at every start of every program the tests run, and written at
# every link.
exe_link=-no-pie
if command -v ld.lld >/dev/null; then
    # lld takes a definition from any archive on the line, earlier ones too,
    # and in C++20 every object carries its own weak copy of std::string's
    # members: GoogleTest's need for one pulled an arbitrary member of the
    # daemon's archive, and with it most of the daemon, into every test on
    # it (63 MB where 3 would do). Naming the C++ library before the inputs
    # lets its definitions settle those needs first.
    # It links on one thread: this lld's worker pool can lose a wake-up and
    # wait for ever (a link hung that way), and the build runs a link per
    # core anyway.
    lld_link="-fuse-ld=lld -Wl,--threads=1 -Wl,--push-state,--as-needed -lstdc++ -Wl,--pop-state"
    exe_link="$exe_link $lld_link"
    common+=("-DCMAKE_SHARED_LINKER_FLAGS=$lld_link" "-DCMAKE_MODULE_LINKER_FLAGS=$lld_link")
fi
common+=("-DCMAKE_EXE_LINKER_FLAGS=$exe_link")
if command -v ccache >/dev/null; then
    # A clone reuses what a clone at another path compiled: ccache gives the
    # compiler paths inside the clone relative to it, the compiler names the
    # clone "/tessa" in debug information (one absolute name, so a report
    # names every file the same way; ccache then need not hash the folder a
    # compile runs in) and leaves its path out of __FILE__, and
    # scripts/ccache-launch does the same for precompiled headers. Before,
    # every fresh clone missed the cache on every file.
    launch="$repo/scripts/ccache-launch"
    maps="-fdebug-prefix-map=$repo=/tessa -fmacro-prefix-map=$repo/="
    common+=("-DCMAKE_C_COMPILER_LAUNCHER=$launch" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launch"
             "-DCMAKE_C_FLAGS=$maps" "-DCMAKE_CXX_FLAGS=$maps")
    export CCACHE_BASEDIR="$repo" CCACHE_PCH_EXTSUM=true
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi

# The compiler and linker run with glibc's heap grown in large steps, kept
# and backed by huge pages where the kernel allows: they allocate a few
# hundred megabytes each, and faulting that in 4 KiB at a time was about a
# fifth of a compile. Only the builds get it; test processes keep defaults.
build_tunables="glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864:glibc.malloc.trim_threshold=1073741824:glibc.malloc.mmap_threshold=1073741824"
build_cmd=(env "GLIBC_TUNABLES=$build_tunables" cmake --build)
build_tree() { "${build_cmd[@]}" "$@"; }

begin install
bash "$repo/scripts/install-deps.sh"
end

begin build
# Configuring is single-threaded: the thread-sanitizer tree is configured on
# the other core meanwhile.
mkdir -p "$tsan_build"
setsid -w cmake -S "$repo" -B "$tsan_build" "${common[@]}" -DTESSA_TSAN=ON >"$tsan_build/configure.log" 2>&1 &
tsan_configure=$!
bg_pids+=("$tsan_configure")
cmake -S "$repo" -B "$build" "${common[@]}" -DTESSA_SANITIZE=ON -DTESSA_FUZZ=ON >/dev/null
# The waits lane needs every program and library and its own tests, but not
# the other tests or the fuzzers: those are built while the lane runs.
mapfile -t later < <({ (cd "$build" && ctest -N -LE waits) | sed -n 's/^ *Test *#[0-9]*: *//p' | sed 's/_replay$//'
                       cut -d'|' -f1 "$build/fuzzers.txt"; } | grep -v '^$' | sort -u | grep -xF -f "$build/targets.txt" || true)
mapfile -t first < <(grep -v '^$' "$build/targets.txt" | grep -vxF -f <(printf '%s\n' "${later[@]}" "") || true)
build_tree "$build" -j "$jobs" --target "${first[@]}"
end

# Each lane runs CTest from a folder of its own that includes the build's
# tests, so the two keep their own logs and cost data instead of writing
# over each other's.
lane_dir() {
    local dir="$build/lanes/$1"
    mkdir -p "$dir/Testing/Temporary"
    echo "subdirs(\"$build\")" >"$dir/CTestTestfile.cmake"
    # On a fresh tree CTest knows no test's length; seeding it with measured
    # costs starts the longest first, so no long test runs alone at the end.
    local costs="$dir/Testing/Temporary/CTestCostData.txt"
    if [ ! -f "$costs" ] && [ -f "$repo/scripts/test-costs.txt" ]; then
        { cat "$repo/scripts/test-costs.txt"; echo ---; } >"$costs"
    fi
    echo "$dir"
}
cpu_lane="$(lane_dir cpu)"
waits_lane="$(lane_dir waits)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Tests labelled "waits" mostly wait on real processes and their timers: they
# run in a lane of their own beside the CPU-bound stages, so their waits
# overlap with the rest of the build, the other tests, the thread-sanitizer
# stages and fuzzing.
waits_jobs=$(( jobs * 3 < 8 ? jobs * 3 : 8 ))
start_lane "tests labelled waits" "$build/waits-lane.log" "$waits_lane" "$waits_jobs" -L waits

begin build-rest
build_tree "$build" -j "$jobs"
end

begin tests
# Concurrency tests also run under the thread sanitizer, in a tree of their
# own that builds only them. It builds at low priority beside these tests:
# their last minutes leave cores idle.
if ! wait "$tsan_configure"; then
    cat "$tsan_build/configure.log"
    echo "configuring the thread-sanitizer tree failed"
    exit 1
fi
bg_pids=()
mapfile -t tsan_tests < <(cd "$tsan_build" && ctest -N -L tsan | sed -n 's/^ *Test *#[0-9]*: *//p')
tsan_make=""
if [ ${#tsan_tests[@]} -gt 0 ]; then
    setsid -w nice -n 10 "${build_cmd[@]}" "$tsan_build" -j "$jobs" \
        --target "${tsan_tests[@]}" >"$tsan_build/build.log" 2>&1 &
    tsan_make=$!
    bg_pids+=("$tsan_make")
fi
(cd "$cpu_lane" && ctest --output-on-failure -j "$jobs" -LE waits --timeout 600)
end

begin tsan-build
if [ -n "$tsan_make" ]; then
    rc=0
    wait "$tsan_make" || rc=$?
    cat "$tsan_build/build.log"
    [ "$rc" -eq 0 ] || exit "$rc"
fi
bg_pids=()
end
# They mostly wait on processes and timers, as the waits lane does: they run
# beside the fuzzers rather than alone.
if [ ${#tsan_tests[@]} -gt 0 ]; then
    TSAN_OPTIONS="halt_on_error=1" start_lane "thread-sanitizer tests" "$tsan_build/tsan-tests.log" "$tsan_build" \
        "$jobs" -L tsan
fi

# Fuzzers run "jobs" at a time; each gets an equal share of the budget.
begin fuzz
mapfile -t fuzzers < <(grep -v '^$' "$build/fuzzers.txt")
if [ ${#fuzzers[@]} -gt 0 ]; then
    total=${#fuzzers[@]}
    # A round takes its fuzzing time and about 0.6 s more: libFuzzer's start
    # and its last second's overrun. Tenths of a second below.
    max_rounds=$(( fuzz_budget * 10 / 26 ))
    [ "$max_rounds" -ge 1 ] || max_rounds=1
    if [ "$total" -gt $(( max_rounds * jobs )) ]; then
        take=$(( max_rounds * jobs ))
        turn="$(git -C "$repo" rev-list --count HEAD 2>/dev/null || echo 0)"
        fuzz_from=$(( turn * take % total ))
        mapfile -t fuzzers < <(printf '%s\n' "${fuzzers[@]}" "${fuzzers[@]}" | sed -n "$(( fuzz_from + 1 )),$(( fuzz_from + take ))p")
        echo "fuzzing $take of the $total targets this run (from target $(( fuzz_from + 1 )) on, in turn with the next commits); every corpus was replayed above"
    fi
    rounds=$(( (${#fuzzers[@]} + jobs - 1) / jobs ))
    secs=$(( (fuzz_budget * 10 - 6 * rounds) / (10 * rounds) ))
    [ "$secs" -ge 2 ] || secs=2
    budget=$(( (rounds * (secs * 10 + 6) + 9) / 10 ))
    echo "fuzzing ${#fuzzers[@]} targets, $jobs at a time: $rounds rounds of ${secs}s each and their starts, a budget of ${budget}s"
    fuzz_start=$(date +%s)
    fuzz_one() {
        local name="$1" corpus="$2" work
        work="$(mktemp -d)"
        cp -r "$corpus"/. "$work"/ 2>/dev/null || true
        # libFuzzer stops only once a whole second past -max_total_time has
        # gone, so it is given one second less than its share. Newly covered
        # functions are not named: naming each starts the symbolizer.
        # An input that fails is kept in the build tree (the log names it);
        # the copy of the corpus goes either way.
        local rc=0
        mkdir -p "$build/fuzz-failures"
        "$build/test-bin/$name" -max_total_time="$(( secs - 1 ))" -rss_limit_mb=2048 -print_funcs=0 \
            -artifact_prefix="$build/fuzz-failures/$name-" "$work" >"$work.log" 2>&1 || rc=$?
        [ "$rc" -eq 0 ] || { echo "fuzzer $name failed:"; tail -50 "$work.log"; }
        rm -rf "$work" "$work.log"
        return "$rc"
    }
    # In a subshell of its own, so "wait -n" sees only the fuzzers and never
    # the waits lane running beside them.
    (
        failed=0
        running=0
        for line in "${fuzzers[@]}"; do
            fuzz_one "${line%%|*}" "${line#*|}" &
            running=$((running + 1))
            if [ "$running" -ge "$jobs" ]; then
                wait -n || failed=1
                running=$((running - 1))
            fi
        done
        while [ "$running" -gt 0 ]; do
            wait -n || failed=1
            running=$((running - 1))
        done
        [ "$failed" -eq 0 ]
    )
    echo "fuzzing took $(( $(date +%s) - fuzz_start ))s of its ${budget}s budget"
fi
end

begin lanes-rest
failed=0
finish_lane "thread-sanitizer tests" || failed=1
finish_lane "tests labelled waits" || failed=1
# Both lanes' measured costs in one file, the shape of scripts/test-costs.txt:
# each test from the lane that ran it (the higher run count).
join_costs() {
    awk '$1 == "---" { nextfile }
         NF == 3 && (!($1 in n) || $2 > n[$1]) { n[$1] = $2; line[$1] = $0 }
         END { for (t in line) print line[t] }' "$@" | sort >"$build/test-costs.txt"
}
join_costs "$cpu_lane/Testing/Temporary/CTestCostData.txt" "$waits_lane/Testing/Temporary/CTestCostData.txt" || true
[ "$failed" -eq 0 ]
end
echo "all tests passed"
