# The backup SSH server and the SSH configuration checker, each under the
# process manager's supervisor (started once the data store broker answers,
# restarted if they end). ossery listens once
# /cfg/gl/crypto/ssh/sshd_backup/portnvrf is set, on TESSA_LISTEN_ADDR and
# TESSA_LISTEN_ADDR6. Their messages go to the system log (failures and
# the catalogue's notices: a login or a refused change writes none there;
# the terminal line's login records each login in var/log/vty_login.log).
#
# ossery starts the session program, and that the protocol-1 session, the
# terminal line's login and its exec prompt, from the runtime root's
# /pkg/bin: put them there. The SSH host key is made once per install (mode 0600).
mkdir -p "$TESSA_ROOT/pkg/bin"
for prog in sshd_child_handler sessard vty_login vty_exec; do
    ln -sfn "$TESSA_BIN/$prog" "$TESSA_ROOT/pkg/bin/$prog"
done
hostkey="$TESSA_ROOT/var/crypto/keys/ssh-host-rsa.257"
if [ ! -s "$hostkey" ]; then
    mkdir -p "$(dirname "$hostkey")"
    (umask 077 && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$hostkey.new" 2>/dev/null \
        && mv "$hostkey.new" "$hostkey")
fi
# The terminal line's login records each login and refusal in its own log.
mkdir -p "$TESSA_ROOT/var/log"
ln -sfn ../var/log/vty_login.log "$TESSA_ROOT/log/vty_login.log"
start_proc ossery "$TESSA_BIN/sysmgr" -w /var/run/dravo/dravod.sock "$TESSA_BIN/ossery"
expect_up ossery "ready:listens once /cfg/gl/crypto/ssh/sshd_backup/portnvrf is set" /var/log/syslog
start_proc chekka "$TESSA_BIN/sysmgr" -w /var/run/dravo/dravod.sock "$TESSA_BIN/chekka"
expect_up chekka "ready:checks SSH configuration changes, no listener" /var/log/syslog
