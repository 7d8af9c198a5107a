#!/usr/bin/env bash
# Builds the benchmarks in a release tree and runs each of them for a few
# rounds on the cores given, one after the other, so that no bench shares
# its cores with another. Every line a bench prints is kept under the
# results folder and echoed with the bench's name and round in front; a
# bench that fails is named with its exit code and the run goes on.
#
#   bash bench/run.sh [--rounds N] [--cores LIST] [--build DIR] [bench ...]
#
# Defaults: 3 rounds, cores 0,1 (taskset's list form), build tree build-rel
# (clang, RelWithDebInfo, as scripts/run.sh builds the system), every
# bench. Each bench compares itself with a baseline in the same run and
# prints its goals beside its figures; read the ratios,
# not the absolute figures. The forwarding benches need root; the SSH
# benches need plink and sshd. Runtime roots go in a folder of the run's
# own (TESSA_BENCH_DIR), and namespaces are named after it, so two runs
# can share a machine. road_clients_bench (50 gNMI clients, a Python
# program) puts the daemon on the first two of the cores given and its
# clients on the other CPUs of the machine, which 50 clients need; its gRPC
# stubs are the ones the test tree generates, built here in the release tree.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds=3
cores=0,1
build="$repo/build-rel"
only=()
while [ $# -gt 0 ]; do
    case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench/run.sh: unknown option $1 (--help lists them)" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
    esac
done
case "$rounds" in ''|*[!0-9]*|0) echo "bench/run.sh: --rounds takes a positive number" >&2; exit 2 ;; esac

all=(bench_msg bench_tarnel dravo_bench chkpt_bench yfw_bench quorrel_bench rib_bench rib_scale rib_redist_bench
     rib_nh_bench rib_show_bench rib_fib_bench rib_mirror_bench tessald_bench gnmi_subscribe_bench bench_p4rt
     sl_route_bench sl_mpls_l2_bench gribi_modify_bench scp_bench ssh1_bench road_clients_bench)
[ ${#only[@]} -gt 0 ] || only=("${all[@]}")
# Build targets: a bench's own, or for the Python road bench the stubs
# target (which also builds the daemon and the programs the run starts).
# rib_scale is rib_bench's ingest at 1M against 4M routes.
targets=()
for b in "${only[@]}"; do
    case "$b" in
    road_clients_bench) targets+=(tessald_py_stubs) ;;
    rib_scale) targets+=(rib_bench) ;;
    *) targets+=("$b") ;;
    esac
done
# The first two CPUs of the cores given (taskset's list form), for the
# daemon of the road bench.
road_cpus="$(IFS=,; for p in $cores; do case "$p" in *-*) seq "${p%-*}" "${p#*-}" ;; *) echo "$p" ;; esac; done |
    awk 'NR <= 2' | paste -sd, -)"

bash "$repo/scripts/install-deps.sh"
# The compiler and build type of the system that scripts/run.sh starts:
# the figures are those of what runs.
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSA_BENCH=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$build/bench-results"
out="$(mktemp -d "$build/bench-results/$(date +%Y%m%d-%H%M%S)-XXXX")"
# The runtime roots of this run, apart from any other run's on the machine
# (short: a root holds Unix sockets); gone at the end.
TESSA_BENCH_DIR="$(mktemp -d "${TMPDIR:-/tmp}/bench-run-XXXXXX")"
export TESSA_BENCH_DIR
trap 'rm -rf "$TESSA_BENCH_DIR"' EXIT
echo "bench/run.sh: ${#only[@]} benches, $rounds rounds, cores $cores; results in $out"
failed=0
for round in $(seq 1 "$rounds"); do
    for b in "${only[@]}"; do
        log="$out/$b.$round.log"
        rc=0
        args=()
        prog="$b"
        # The RIB's row on record is the forwarding one: to the consumer's
        # answer for the last route, beside the add alone.
        [ "$b" = rib_bench ] && args=(1000000 all 0 fib)
        [ "$b" = rib_scale ] && prog=rib_bench && args=(1000000 coprin4 0 scale)
        if [ "$b" = road_clients_bench ]; then
            TESSA_BIN="$build/bin" PYTHONPATH="$build/tests/tessald/py:$repo/tests/tessald" ROAD_DAEMON_CPUS="$road_cpus" \
                /usr/bin/python3 "$repo/bench/road/clients_bench.py" </dev/null >"$log" 2>&1 || rc=$?
        else
            TESSA_BIN="$build/bin" taskset -c "$cores" "$build/test-bin/$prog" "${args[@]}" </dev/null >"$log" 2>&1 || rc=$?
        fi
        sed "s/^/$b round $round: /" "$log"
        if [ "$rc" -ne 0 ]; then
            echo "$b round $round: failed (exit $rc); log $log"
            failed=1
        fi
    done
done
exit "$failed"
