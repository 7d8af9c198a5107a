# The data store broker: configuration, operational records, actions and notifications.
start_proc dravod "$TESSA_BIN/dravod"
expect_up dravod unix:/var/run/dravo/dravod.sock
