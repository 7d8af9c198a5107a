# The forwarding stand-ins: one bulk-download consumer per RIB server
# (started by an earlier fragment), each under the process manager's
# supervisor, which restarts it when it ends. Each programs the kernel of
# the network namespace whose file the platform fact "fib_default_netns"
# names (a platform path under the root, outside the VRFs' /var/run/netns/)
# and each VRF's own namespace; without a default one it only records
# the routes and leaves this machine's own routes alone. Its node is
# TESSA_NODE_ID (two nodes: two line cards, each a consumer of its own).
start_proc fib6 "$TESSA_BIN/sysmgr" -c fib_consumer6 -w /dev/ip/coprin6 "$TESSA_BIN/fib_consumer" -f 6
start_proc fib4 "$TESSA_BIN/sysmgr" -c fib_consumer4 -w /dev/ip/coprin4 "$TESSA_BIN/fib_consumer" -f 4

# TESSA_FIB_SECOND_CARD=N (a node id other than the first card's 0) adds a
# second line card, node 0/N/CPU0: its own consumers of the same tables,
# joining the first card's update groups. Its show is reached with
# TESSA_NODE_ID=N.
if [ -n "${TESSA_FIB_SECOND_CARD:-}" ]; then
    card2="$TESSA_FIB_SECOND_CARD"
    if ! [[ "$card2" =~ ^([1-9][0-9]{0,9}|0[xX][0-9a-fA-F]{1,8})$ ]] || [ $((card2)) -eq 0 ] || [ $((card2)) -gt 4294967295 ]; then
        echo "run.sh: TESSA_FIB_SECOND_CARD=$card2 is not a node id (a number from 1, decimal or 0x hexadecimal)" >&2
        exit 1
    fi
    card2=$((card2))
    for fam in 6 4; do
        start_proc "fib$fam-card2" env TESSA_NODE_ID="$card2" TESSA_NODE_NAME="0/$card2/CPU0" \
            "$TESSA_BIN/sysmgr" -c "fib_consumer$fam" -w "/dev/ip/coprin$fam" "$TESSA_BIN/fib_consumer" -f "$fam"
    done
fi
