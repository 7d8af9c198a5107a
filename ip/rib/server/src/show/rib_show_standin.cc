// Views whose data this server does not keep yet answer "not found" for
// every path, so a reader sees an empty view rather than a made-up one:
// update groups (until routes go to forwarding), tracked next hops, NHIDs
// and their history, label-RPF lists, client lists of next hops, IIDs and
// AFT groups, VPN attributes, the recursion depth and table-infrastructure
// neighbours. Each is replaced by its handler in this folder as its data
// lands.
#include "rib_server_edm.h"

zumet rib_edm_not_landed(dravo_edm_info_t *, const backend_args_t *) { return DRAVO_ERR_NOT_FOUND; }
