# The policy-manager stand-in, beside the broker (started by an earlier
# fragment): it keeps the qos policy maps, class maps and interface service
# policies committed below /cfg/gl/yang/ as the records the QoS mapping
# reads, and applies nothing. "$TESSA_BIN/polmgr" show prints the records.
start_proc polmgrd "$TESSA_BIN/polmgrd"
