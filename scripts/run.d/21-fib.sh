# The forwarding stand-ins: one bulk-download consumer per RIB server
# (started by an earlier fragment), each under the process manager's
# supervisor, which restarts it when it ends. Each programs the kernel of
# the network namespace whose file the platform fact "fib_default_netns"
# names (a platform path under the root, outside the VRFs' /var/run/netns/)
# and each VRF's own namespace; without a default one it only records
# the routes and leaves this machine's own routes alone. Its node is
# TESSA_NODE_ID (two nodes: two line cards, each a consumer of its own).
start_proc fib6 "$TESSA_BIN/sysmgr" -w /dev/ip/coprin6 "$TESSA_BIN/fib_consumer" -f 6
start_proc fib4 "$TESSA_BIN/sysmgr" -w /dev/ip/coprin4 "$TESSA_BIN/fib_consumer" -f 4
