# The start-up configuration is complete once every process above is started:
# the configuration manager's end of configuration (the RIB servers wait on
# it) follows this item.
"$TESSA_BIN/dravo" set -t int32 /ipc/gl/config/startup/done 1 >/dev/null
