# tessald: the management daemon, started as the router starts it, with its
# platform library: its settings are items of the data store (the broker
# is started by an earlier fragment), so a change there (a gNMI Set of the
# OpenConfig gRPC server, say) reaches it. The server listens on
# $TESSALD_PORT (57400 unless set; a port item set before stays unless it
# is set) at $TESSA_LISTEN_ADDR (127.0.0.1 unless set), in the runner's own
# network namespace. The default VRF's registration is made under the
# runtime root so the server starts, and one module file per model the
# front end serves goes under /pkg/yang.
mkdir -p "$TESSA_ROOT/var/run/netns"
[ -e "$TESSA_ROOT/var/run/netns/global-vrf" ] || : > "$TESSA_ROOT/var/run/netns/global-vrf"
"$TESSA_BIN/yfed_models" "$TESSA_ROOT/pkg/yang" >/dev/null
# A look for an item says nothing when it is absent; a change that fails
# says why.
tessald_item() { "$TESSA_BIN/dravo" "$@" >/dev/null 2>&1; }
tessald_set() { "$TESSA_BIN/dravo" set "$@" >/dev/null; }
# The broker's socket appears once it listens; a loaded machine may take a
# while to get there, so the wait is in seconds, not in looks.
tessald_until=$((SECONDS + ${TESSA_UP_SECS:-60}))
until [ -S "$TESSA_ROOT/var/run/dravo/dravod.sock" ]; do
    if [ "$SECONDS" -ge "$tessald_until" ]; then
        echo "30-tessald: the data store broker does not listen on $TESSA_ROOT/var/run/dravo/dravod.sock" \
            "after ${TESSA_UP_SECS:-60} s; its log: $TESSA_ROOT/log/dravod.out" >&2
        exit 1
    fi
    sleep 0.1
done
tessald_grpc=/cfg/gl/tessal/ord_A/grpc
tessald_item get "$tessald_grpc/running" || tessald_set -t flag "$tessald_grpc/running"
if [ -n "${TESSALD_PORT:-}" ] || ! tessald_item get "$tessald_grpc/port"; then
    tessald_set -t uint32 "$tessald_grpc/port" "${TESSALD_PORT:-57400}"
fi
tessald_set -t tuple "$tessald_grpc/listen-addresses" %s "${TESSA_LISTEN_ADDR:-127.0.0.1}"
tessald_port="$("$TESSA_BIN/dravo" get "$tessald_grpc/port" 2>/dev/null || echo 57400)"
# A port item an earlier run left (a gNMI Set, say) is not waited on when
# it names no port a client can be told. The fragment is also sourced on its
# own (by the scenario tests), so it does not lean on run.sh's port_ok.
if ! [[ "$tessald_port" =~ ^[1-9][0-9]{0,4}$ ]] || [ "$tessald_port" -gt 65535 ]; then
    echo "run.sh: tessald's port item $tessald_grpc/port holds $tessald_port, not a port from 1 to 65535;" \
        "set TESSALD_PORT to a free port" >&2
    exit 1
fi
# In a pair run (TESSA_RIB_STANDBY=1) the one daemon is the active node's,
# whichever node that is: it keeps the active role through a takeover of
# the RIB servers, and its service layer and gRIBI re-bind to the servers
# that took over.
tessald_role=()
[ "${TESSA_RIB_STANDBY:-0}" != 1 ] || tessald_role=(env TESSA_NODE_ROLE=active)
# Extra flags (the work limits, say) come from $TESSALD_FLAGS, split on spaces.
# The process manager starts the daemon again whenever it ends.
# shellcheck disable=SC2086
start_proc tessald "${tessald_role[@]}" "$TESSA_BIN/sysmgr" -w /var/run/dravo/dravod.sock \
    "$TESSA_BIN/tessald" -socket_ns_path= -port="$tessald_port" ${TESSALD_FLAGS:-}
expect_up tessald "tcp:$tessald_port" /var/log/tessald_go.log
