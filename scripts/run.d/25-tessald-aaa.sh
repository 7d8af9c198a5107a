# tessald's AAA user for trying the configuration services: user "demo" with
# a password made at random on the first run, kept 0600 under the runtime
# root (scripts/try/tessald_config.py reads it), and the show-command program.
mkdir -p "$TESSA_ROOT/etc/aaa" "$TESSA_ROOT/pkg/bin"
if [ ! -s "$TESSA_ROOT/etc/aaa/demo.password" ]; then
    (umask 077; openssl rand -hex 12 > "$TESSA_ROOT/etc/aaa/demo.password")
fi
if [ ! -s "$TESSA_ROOT/etc/aaa/aaa.conf" ]; then
    (umask 077
     printf 'methodlist default local\nuser demo %s *:4\n' \
         "$(openssl passwd -6 -stdin < "$TESSA_ROOT/etc/aaa/demo.password")" > "$TESSA_ROOT/etc/aaa/aaa.conf")
fi
[ -e "$TESSA_ROOT/pkg/bin/vesk_cli_acc" ] || ln -s "$TESSA_BIN/vesk_cli_acc" "$TESSA_ROOT/pkg/bin/vesk_cli_acc"
