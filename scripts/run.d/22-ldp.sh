# The LDP stand-in under the process manager's supervisor, once the IPv4
# RIB answers: it binds local labels to the BGP routes it is told to
# follow while LDP is configured on, and speaks to no neighbour.
start_proc ldp "$TESSA_BIN/sysmgr" -w /dev/ip/coprin4 "$TESSA_BIN/ldpd"
