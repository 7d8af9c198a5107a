# The data store broker: configuration, operational records, actions and notifications.
start_proc dravod "$TESSA_BIN/dravod"
