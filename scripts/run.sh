#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's processes on their
# built-in defaults under one runtime root, in the foreground until Ctrl-C.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/install-deps.sh"
build="${TESSA_BUILD:-$repo/build}"
# The same compiler as the test build, so warnings-as-errors agree.
bash "$repo/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSA_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

export TESSA_ROOT="${TESSA_ROOT:-$repo/.run}"
export TESSA_BIN="$build/bin"
mkdir -p "$TESSA_ROOT/log"
echo "runtime root: $TESSA_ROOT"

pids=()
# start_proc <name> <program> [args...]: starts one process, output to its log.
start_proc() {
    local name="$1"; shift
    "$@" >>"$TESSA_ROOT/log/$name.out" 2>&1 &
    pids+=("$!")
    printf '  %-12s pid %-7s %s (log %s)\n' "$name" "$!" "$*" "$TESSA_ROOT/log/$name.out"
}
stop_all() {
    trap - INT TERM EXIT
    echo "stopping"
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
# A signal stops everything and ends the script here, not at the message
# for a process that ended on its own.
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap stop_all EXIT

# Each component adds its processes in a fragment of its own.
for f in "$repo"/scripts/run.d/*.sh; do
    [ -e "$f" ] || continue
    # shellcheck source=/dev/null
    source "$f"
done

if [ ${#pids[@]} -eq 0 ]; then
    echo "nothing to run yet"
    exit 0
fi
echo "running; Ctrl-C stops everything"
echo "to try it, paste the commands of README.md's \"Try it\" table into a second terminal"
wait -n "${pids[@]}" || true
echo "a process ended; see its log"
wait
