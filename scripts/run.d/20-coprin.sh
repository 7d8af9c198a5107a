# The IPv6 and IPv4 RIB servers (they need the data store broker, started
# by an earlier fragment), each under the process manager's supervisor so a
# start before the broker answers is retried.
start_proc coprin6 "$TESSA_BIN/sysmgr" "$TESSA_BIN/coprin6"
start_proc coprin4 "$TESSA_BIN/sysmgr" "$TESSA_BIN/coprin4"
