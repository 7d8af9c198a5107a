# The backup SSH server and the SSH configuration checker, each under the
# process manager's supervisor (restarted if they end, for example while the
# data store broker is still starting). ossery listens once
# /cfg/gl/crypto/ssh/sshd_backup/portnvrf is set.
start_proc ossery "$TESSA_BIN/sysmgr" "$TESSA_BIN/ossery"
start_proc chekka "$TESSA_BIN/sysmgr" "$TESSA_BIN/chekka"
