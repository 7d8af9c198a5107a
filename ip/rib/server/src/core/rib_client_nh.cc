// A client's next-hop convergence notices.
#include "rib_client_nh.h"

#include <new>

#include "rib_debug.h"
#include "rib_io.h"
#include "rib_lock.h"
#include "rib_msgcat.h"
#include "rib_stats.h"

zumet rib_client_enqueue_nh_converge_update(rib_client_t *c, uint32_t tableid, uint32_t value, uint32_t converged)
{
    auto *n = new (std::nothrow) rib_nh_converge_notice_t{};
    if (!n)
        RIB_NOMEM();
    n->tableid = tableid;
    n->value = value;
    n->converged = converged;
    rib_pthread_mutex_lock(c->mutex, "rib_client_enqueue_nh_converge_update");
    rib_stats_nh_redist_converge_sent_update(&c->stats, tableid);
    rib_server_dtl_insert_tail(&c->nh_converge_updates, &n->link);
    rib_notify_client(c, 1, RIB_DBG_STR_NH_CONVERGENCE);
    rib_pthread_mutex_unlock(c->mutex, "rib_client_enqueue_nh_converge_update");
    return 0;
}

void rib_client_nh_converge_updates_free(rib_client_t *c)
{
    while (rib_dtl_link_t *l = c->nh_converge_updates.head) {
        rib_server_dtl_remove_middle(&c->nh_converge_updates, l);
        delete reinterpret_cast<rib_nh_converge_notice_t *>(l);
    }
}
