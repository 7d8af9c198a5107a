// Views whose data this server does not keep yet answer "not found" for
// every path, so a reader sees an empty view rather than a made-up one:
// the nodes pruned from update groups (the update-group collection gives
// no reader of them yet). Replaced by their handler in this folder as
// their data lands.
#include "rib_server_edm.h"

zumet rib_edm_not_landed(dravo_edm_info_t *, const backend_args_t *) { return DRAVO_ERR_NOT_FOUND; }
