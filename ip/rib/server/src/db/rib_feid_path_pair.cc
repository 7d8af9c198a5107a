/*
 * Takes a by-value snapshot of the label state a route head offers forwarding and compares two
 * such snapshots. A caller takes one before a label change and one after it, and re-queues the
 * head when they differ. Nothing is kept between calls; the RPF list is held by pointer, not
 * copied.
 */
#include "rib_feid_path_pair.h"

#include "rib_label_rpf.h"
#include "rib_local_label.h"
#include "rib_route.h"

void rib_feid_path_pair_init(rib_feid_path_pair_t *out, const rib_route_head_t *h)
{
    *out = rib_feid_path_pair_t{RIB_LABEL_NONE, RIB_LABEL_NONE, false, false, false, false, nullptr};
    out->rpf = h->rw_lists ? h->rw_lists->rpf : nullptr;
    out->rpf_sent = rib_route_head_rpf_sent(h);
    rib_route_local_label_t *ll = nullptr;
    if (!rib_route_head_local_label_get(h, &ll) || !ll)
        return;
    // A label whose owner prefers its AIB entry leaves the RIB's entry as
    // the backup one. Labels here are never context labels.
    out->backup = ll->flags & RIB_LOCAL_LABEL_FLAG_PREFER_AIB;
    if (ll->label == RIB_LABEL_NONE)
        return;
    out->local_label = ll->label;
    out->has_local_label = true;
    // Set when the label's protocol is not that of the head's first route; a head without routes
    // gives false.
    out->proto_mismatch = h->routes && ll->protoid != h->routes->protoid;
}

bool rib_feid_path_pair_differs(const rib_feid_path_pair_t *a, const rib_feid_path_pair_t *b)
{
    return a->local_label != b->local_label || a->ctx_local_label != b->ctx_local_label || a->backup != b->backup ||
           a->proto_mismatch != b->proto_mismatch || a->has_local_label != b->has_local_label ||
           a->rpf_sent != b->rpf_sent || a->rpf != b->rpf;
}
