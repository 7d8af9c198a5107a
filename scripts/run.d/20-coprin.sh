# The IPv6 and IPv4 RIB servers, each under the process manager's supervisor,
# which starts it only once the data store broker (started by an earlier
# fragment) answers: a RIB server whose start-up finds no data store ends.
# They log to the system log; their trace buffers are read with vorrik_dump.
if [ "${TESSA_RIB_STANDBY:-0}" != 1 ]; then
start_proc coprin6 "$TESSA_BIN/sysmgr" -w /var/run/dravo/dravod.sock "$TESSA_BIN/coprin6"
expect_up coprin6 unix:/dev/ip/coprin6 /var/log/syslog
start_proc coprin4 "$TESSA_BIN/sysmgr" -w /var/run/dravo/dravod.sock "$TESSA_BIN/coprin4"
expect_up coprin4 unix:/dev/ip/coprin4 /var/log/syslog
fi

# TESSA_RIB_STANDBY=1: each RIB server runs as a pair under the process
# manager's role lock: the active on node 0/RP0/CPU0 (it takes the lock),
# the standby on node 0/RP1/CPU0, which mirrors the active and takes over
# its service channels when the active's node goes.
if [ "${TESSA_RIB_STANDBY:-0}" = 1 ]; then
    echo "RIB servers as active/standby pairs (TESSA_RIB_STANDBY=1): active on 0/RP0/CPU0, standby on 0/RP1/CPU0"
    for fam in 6 4; do
        start_proc "coprin$fam" env TESSA_NODE_NAME=0/RP0/CPU0 \
            "$TESSA_BIN/sysmgr" -r -w /var/run/dravo/dravod.sock "$TESSA_BIN/coprin$fam"
        expect_up "coprin$fam" "unix:/dev/ip/coprin$fam" /var/log/syslog
    done
    for fam in 6 4; do
        start_proc "coprin$fam-stby" env TESSA_NODE_NAME=0/RP1/CPU0 \
            "$TESSA_BIN/sysmgr" -r -w /var/run/dravo/dravod.sock "$TESSA_BIN/coprin$fam"
        expect_up "coprin$fam-stby" "unix:/dev/ip/coprin${fam}_standby" /var/log/syslog
    done
    echo "  the standbys mirror once configuration has ended; each says \"in sync\" at its show item standby/sync"
    echo "  kill -9 an active node's supervisor and server (sysmgr_procs: $TESSA_ROOT/var/run/sysmgr/procs/0_RP0_CPU0/)"
    echo "  and the standby takes /dev/ip/coprin6 and /dev/ip/coprin4 over"
fi
