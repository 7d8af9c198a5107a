#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's processes on their
# built-in defaults under one runtime root, in the foreground until Ctrl-C.
# Each process is checked to be up where it says it listens before the next
# one starts; one that does not come up stops everything, and the script
# exits 1 naming it.
set -euo pipefail
# It takes no arguments: what it is told comes from the environment.
run_usage="usage: bash scripts/run.sh
  installs what is missing, builds, and runs the processes until Ctrl-C; no arguments:
  TESSA_ROOT (runtime root, default .run/), TESSALD_PORT (1 to 65535), TESSALD_FLAGS, TESSA_LISTEN_ADDR,
  TESSA_LISTEN_ADDR6, TESSA_RIB_STANDBY=1, TESSA_FIB_SECOND_CARD=N, TESSA_UP_SECS, TESSA_BUILD and
  TESSA_BIN set what it does; Ctrl-C or SIGTERM stops it"
if [ $# -gt 0 ]; then
    case "$1" in
    -h | --help) echo "$run_usage"; exit 0 ;;
    esac
    echo "run.sh: takes no arguments, given: $*" >&2
    echo "$run_usage" >&2
    exit 2
fi
# port_ok <text>: a TCP port a client can be told, 1 to 65535 in decimal.
port_ok() {
    [[ "$1" =~ ^[1-9][0-9]{0,4}$ ]] && [ "$1" -le 65535 ]
}
# The daemon's port is checked before anything is installed, built or
# started. Port 0 would have the kernel choose one, another each time the
# process manager starts the daemon again, while its clients (the try-it
# scripts among them) reach the port TESSALD_PORT names.
if [ -n "${TESSALD_PORT:-}" ] && ! port_ok "$TESSALD_PORT"; then
    if [ "$TESSALD_PORT" = 0 ]; then
        echo "run.sh: TESSALD_PORT=0 is refused: the kernel would choose tessald's port, another each time" \
            "the process manager starts it again, and its clients reach the port TESSALD_PORT names;" \
            "give a free port from 1 to 65535" >&2
    else
        echo "run.sh: TESSALD_PORT=$TESSALD_PORT is not a port from 1 to 65535" >&2
    fi
    exit 2
fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -n "${TESSA_BIN:-}" ]; then
    # Programs built elsewhere (the test tree, for the scenario that runs
    # this script): nothing is installed or built.
    echo "running the programs in $TESSA_BIN (TESSA_BIN is set: nothing is built)"
else
    bash "$repo/scripts/install-deps.sh"
    build="${TESSA_BUILD:-$repo/build}"
    # The same compiler as the test build, so warnings-as-errors agree.
    bash "$repo/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSA_BENCH=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    export TESSA_BIN="$build/bin"
fi

# Absolute, so the socket paths the processes bind are the ones checked.
TESSA_ROOT="$(realpath -m -- "${TESSA_ROOT:-$repo/.run}")"
export TESSA_ROOT
# TCP listeners bind to loopback unless these name other addresses
# ("0.0.0.0" and "::" for all).
export TESSA_LISTEN_ADDR="${TESSA_LISTEN_ADDR:-127.0.0.1}"
export TESSA_LISTEN_ADDR6="${TESSA_LISTEN_ADDR6:-::1}"
# Seconds a process may take to come up.
up_secs="${TESSA_UP_SECS:-60}"
mkdir -p "$TESSA_ROOT/log" "$TESSA_ROOT/etc"
echo "runtime root: $TESSA_ROOT"
echo "logs: $TESSA_ROOT/log/ (each process's output, and links to the logs the processes write)"

names=()
pids=()
checked=" "

# set_fact <name> <value>: one platform fact of the runtime root, replaced.
set_fact() {
    local conf="$TESSA_ROOT/etc/platform.conf"
    touch "$conf"
    sed -i "/^$1=/d" "$conf"
    echo "$1=$2" >>"$conf"
}
# Wildcard binds of the platform's socket library (the SSH server's) go to
# these addresses.
set_fact listen_addr4 "$TESSA_LISTEN_ADDR"
set_fact listen_addr6 "$TESSA_LISTEN_ADDR6"

# Unix sockets under the root that no process has open (a process that was
# killed leaves its channels behind), and service links to them. Listeners
# are made under "<path>.<pid>.new" and renamed, which is the name ss shows.
sweep_sockets() {
    local live s
    live="$(ss -Hxa 2>/dev/null | awk '{print $5}' | sed -E 's/\.[0-9]+\.new$//')"
    while IFS= read -r s; do
        grep -qxF -- "$s" <<<"$live" || rm -f -- "$s"
    done < <(find "$TESSA_ROOT" -type s 2>/dev/null)
    [ -d "$TESSA_ROOT/dev" ] && find "$TESSA_ROOT/dev" -xtype l -delete 2>/dev/null || true
}
sweep_sockets
rm -rf "$TESSA_ROOT/var/run/sysmgr/ready"
# Node roles are elected anew by this run's supervisors: a role an earlier
# run left (a pair run's standby node, written as the other took the lock
# while it stopped) would keep a plain run's processes from going active.
rm -rf "$TESSA_ROOT/var/run/sysmgr/roles"
# Where each log ends as this run starts: a failure shows this run's lines.
declare -A log_start=()
while IFS= read -r -d '' f; do
    log_start["$f"]="$(stat -c %s -- "$f" 2>/dev/null || echo 0)"
done < <(find "$TESSA_ROOT/log" "$TESSA_ROOT/var/log" -type f -print0 2>/dev/null)

# start_proc <name> <program> [args...]: starts one process in a session of
# its own (so stopping it stops what it started), output to its log.
start_proc() {
    local name="$1"; shift
    # A first line of its own: what the output file belongs to, even for a
    # process that logs elsewhere and prints nothing.
    echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) run.sh: started $*" >>"$TESSA_ROOT/log/$name.out"
    setsid "$@" >>"$TESSA_ROOT/log/$name.out" 2>&1 </dev/null &
    names+=("$name")
    pids+=("$!")
    printf '  %-12s pid %-7s %s (output %s)\n' "$name" "$!" "$*" "$TESSA_ROOT/log/$name.out"
}
stop_all() {
    trap - INT TERM EXIT
    local p killer
    if [ ${#pids[@]} -gt 0 ]; then
        echo "stopping"
        for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done
        # What does not end on SIGTERM within 10 s is killed.
        setsid bash -c 'sleep 10; for p; do kill -KILL -- "-$p"; done' killer "${pids[@]}" >/dev/null 2>&1 &
        killer=$!
        wait "${pids[@]}" 2>/dev/null || true
        kill -- "-$killer" 2>/dev/null || true
        # Whatever a process left running in its session.
        for p in "${pids[@]}"; do kill -KILL -- "-$p" 2>/dev/null || true; done
        wait 2>/dev/null || true
        # A killed process holds its sockets until it has ended, and one in
        # a process group of its own was not reached above: the sweep waits
        # until the sessions are empty.
        local left i
        for i in $(seq 50); do
            left="$(session_members)"
            [ -n "$left" ] || break
            # shellcheck disable=SC2086
            kill -KILL $left 2>/dev/null || true
            sleep 0.1
        done
    fi
    sweep_sockets
}
# The pids of what is left in the sessions start_proc started (not zombies:
# those hold nothing).
session_members() {
    local s st q p
    ps -e -o sid=,stat=,pid= 2>/dev/null | while read -r s st q; do
        [ "${st:0:1}" != Z ] || continue
        for p in "${pids[@]}"; do [ "$s" != "$p" ] || echo "$q"; done
    done
}
# A signal stops everything and ends the script here, not at the message
# for a process that ended on its own.
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap stop_all EXIT

# in_session <pid> <session>: the process belongs to what start_proc started.
in_session() {
    [ "$(ps -o sid= -p "$1" 2>/dev/null | tr -d ' ')" = "$2" ]
}
# The pids that listen on a Unix socket path (a service link is followed).
unix_listeners() {
    local path
    path="$(readlink -f -- "$1" 2>/dev/null)" || return 0
    ss -Hxlp 2>/dev/null | awk -v p="$path" '{ n = $5; sub(/\.[0-9]+\.new$/, "", n) } n == p' |
        grep -o 'pid=[0-9]*' | cut -d= -f2 || true
}
# "<local address> <pid>" of each TCP listener on a port.
tcp_listeners() {
    ss -Hltnp "sport = :$1" 2>/dev/null | awk '{ print $4, $0 }' |
        sed -nE 's/^([^ ]+) .*pid=([0-9]+).*/\1 \2/p' || true
}
# fail <name> <why> <log>: says why a process is not up, shows the end of
# its log, and ends the script (which stops everything).
fail() {
    echo "run.sh: $1 is not up: $2" >&2
    local lines=""
    [ -z "$3" ] || lines="$(tail -c +$((${log_start[$3]:-0} + 1)) -- "$3" 2>/dev/null || true)"
    if [ -n "$lines" ]; then
        if grep -qiE 'fail|error|cannot|in use' <<<"$lines"; then
            echo "  last failures in $3 (this run's lines):" >&2
            grep -iE 'fail|error|cannot|in use' <<<"$lines" | tail -n 3 | sed 's/^/    /' >&2
        else
            echo "  last lines of $3 (this run's):" >&2
            tail -n 5 <<<"$lines" | sed 's/^/    /' >&2
        fi
    fi
    echo "run.sh: stopping everything because $1 did not start" >&2
    exit 1
}

# expect_up <name> <where> [<log>]: waits until the process started last
# under <name> is up, and says where it listens and where it logs. <where>:
#   unix:<path>    it listens on the Unix socket <path> under the root;
#   tcp:<port>     it listens on TCP <port> (the port must not be another's);
#   ready:<text>   it runs under the process manager (as the program
#                  <name>) and has told it that it is ready; <text> says
#                  where it listens once configured.
# <log> is the path under the root of the log it writes (its output file
# when none); it is linked into the root's log folder.
expect_up() {
    local name="$1" where="$2" log="${3:-}" i pid="" kind="${2%%:*}" arg="${2#*:}"
    for i in "${!names[@]}"; do [ "${names[$i]}" != "$name" ] || pid="${pids[$i]}"; done
    [ -n "$pid" ] || { echo "run.sh: expect_up: no process named $name" >&2; exit 1; }
    local logpath="$TESSA_ROOT/log/$name.out"
    if [ -n "$log" ]; then
        logpath="$TESSA_ROOT$log"
        mkdir -p "$(dirname "$logpath")"
        ln -sfn "$(realpath -m --relative-to="$TESSA_ROOT/log" "$logpath")" "$TESSA_ROOT/log/$(basename "$log")"
        echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) run.sh: $name logs to $log (log/$(basename "$log"))" \
            >>"$TESSA_ROOT/log/$name.out"
    fi
    local deadline=$((SECONDS + up_secs)) at="" p a others clash=""
    while :; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = Z ]; then
            local st=0
            wait "$pid" 2>/dev/null || st=$?
            fail "$name" "it ended (exit status $st)" "$logpath"
        fi
        case "$kind" in
        unix)
            for p in $(unix_listeners "$TESSA_ROOT$arg"); do
                if in_session "$p" "$pid"; then at="$arg"; break; fi
            done
            ;;
        tcp)
            others=""
            while read -r a p; do
                [ -n "$p" ] || continue
                if in_session "$p" "$pid"; then at="${at:+$at, }$a"; else others="$p"; fi
            done < <(tcp_listeners "$arg")
            # Reported once the process has said so in its log (or had
            # a few seconds to).
            if [ -z "$at" ] && [ -n "$others" ]; then
                clash="${clash:-$SECONDS}"
                if [ $((SECONDS - clash)) -ge 5 ] || grep -qiE "(fail|in use).*:$arg\b" "$logpath" 2>/dev/null; then
                    fail "$name" "port $arg is in use by another process (pid $others: $(ps -o args= -p "$others" 2>/dev/null || echo gone)); is another instance running?" "$logpath"
                fi
            fi
            ;;
        ready)
            local mp
            # The supervisor's record of this node ("/" in its name as "_").
            local node="${TESSA_NODE_NAME:-0/RP0/CPU0}"
            mp="$(cut -d' ' -f1 "$TESSA_ROOT/var/run/sysmgr/procs/${node//\//_}/$name" 2>/dev/null || true)"
            if [ -n "$mp" ] && [ -e "$TESSA_ROOT/var/run/sysmgr/ready/$mp" ] && in_session "$mp" "$pid"; then
                # Already configured: where it listens now.
                at="$(ss -Hltnp 2>/dev/null | sed -nE 's/^([^ ]+ +){3}([^ ]+) .*pid=([0-9]+).*/\2 \3/p' |
                    while read -r a p; do if in_session "$p" "$pid"; then echo "$a"; fi; done |
                    paste -sd, - | sed 's/,/, /g' || true)"
                at="${at:+listens on $at}"
                at="${at:-$arg}"
            fi
            ;;
        *) echo "run.sh: expect_up: unknown kind $where" >&2; exit 1 ;;
        esac
        [ -z "$at" ] || break
        [ "$SECONDS" -lt "$deadline" ] || fail "$name" "not listening at ${where} after ${up_secs} s" "$logpath"
        sleep 0.1
    done
    case " $at" in
    *\ \** | *\ 0.0.0.0:* | *\ \[::\]:*)
        at="$at (every address: reachable from the network)" ;;
    esac
    checked+="$name "
    if [ "$kind" = ready ]; then
        printf '  %-12s up: ready; %s (log %s)\n' "$name" "$at" "$logpath"
    else
        printf '  %-12s up: listens on %s (log %s)\n' "$name" "$at" "$logpath"
    fi
}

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
for n in "${names[@]}"; do
    case "$checked" in *" $n "*) ;; *) printf '  %-12s started; its fragment does not say where it listens\n' "$n" ;; esac
done
echo "running; Ctrl-C (or SIGTERM) stops everything"
echo "to try it, paste the commands of README.md's \"What runs today\" table into a second terminal"
ended=""
st=0
wait -n -p ended "${pids[@]}" || st=$?
for i in "${!pids[@]}"; do
    [ "${pids[$i]}" != "$ended" ] || echo "run.sh: ${names[$i]} ended (exit status $st); see $TESSA_ROOT/log/${names[$i]}.out and the logs linked beside it" >&2
done
wait
