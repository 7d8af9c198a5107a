# tessald: the management daemon, started from the shell (no platform
# library), listening in the runner's own network namespace. The default
# VRF's registration is made under the runtime root so the server starts.
mkdir -p "$TESSA_ROOT/var/run/netns"
[ -e "$TESSA_ROOT/var/run/netns/global-vrf" ] || : > "$TESSA_ROOT/var/run/netns/global-vrf"
start_proc tessald "$TESSA_BIN/tessald" -shell-start -socket_ns_path= -port="${TESSALD_PORT:-57400}"
expect_up tessald "tcp:${TESSALD_PORT:-57400}" /var/log/tessald_go.log
