# The IPv6 and IPv4 RIB servers, each under the process manager's supervisor,
# which starts it only once the data store broker (started by an earlier
# fragment) answers: a RIB server whose start-up finds no data store ends.
# They log to the system log; their trace buffers are read with vorrik_dump.
start_proc coprin6 "$TESSA_BIN/sysmgr" -w /var/run/dravo/dravod.sock "$TESSA_BIN/coprin6"
expect_up coprin6 unix:/dev/ip/coprin6 /var/log/syslog
start_proc coprin4 "$TESSA_BIN/sysmgr" -w /var/run/dravo/dravod.sock "$TESSA_BIN/coprin4"
expect_up coprin4 unix:/dev/ip/coprin4 /var/log/syslog
