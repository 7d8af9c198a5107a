// The front end's client and its channels: what the other rooms may call.
//
// - chan_table.h: tessalChanTable, a channel id per request and the reply
//   queue the front end's callbacks fill (the table's mutex guards the map
//   only; a reply never waits for room while holding it), and the entry
//   and exit routines of every front-end handler.
// - stream_get.h: the streaming read every configuration service shares
//   (authenticate, count, send, stream the chunks until the last).
// - yfed_mgmt.h: YfedMgmt, the front end's readiness, its total and
//   per-user request limits and the authorisation method list (its own
//   lock).
#pragma once

#include "chan/chan_table.h"
#include "chan/stream_get.h"
#include "chan/yfed_mgmt.h"
