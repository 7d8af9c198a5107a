// Statistics start-up and the synchronous-request counters.
#include "rib_stats.h"

#include <string.h>

#include "rib_errors.h"

namespace {
// Creates the mutexes and the event class at start-up, then counts synchronous requests by command
// number in g_lwm. g_mutex[1] guards those counters for updates and copies; an update that comes
// before that mutex exists is dropped uncounted.
rib_mutex_t *g_mutex[4];
rib_stats_lwm_t g_lwm;
rib_evt_class g_class;
}  // namespace

zumet rib_stats_init()
{
    for (auto &m : g_mutex) {
        m = rib_mutex_create("rib_stats_init", 0);
        if (!m)
            return RIB_ERR_NOMEM;
    }
    memset(&g_lwm, 0, sizeof g_lwm);
    g_class.name = "RIB-CLIENT-NOTIF-EVENT-CLASS";
    g_class.kinds[0] = {1, "pulse"};
    g_class.kinds[1] = {2, "select"};
    g_class.kinds[2] = {3, "read"};
    return 0;
}

const rib_evt_class *rib_stats_client_notif_evt_class_get() { return &g_class; }

void rib_stats_lwm_update(uint16_t, uint32_t command, int, uint32_t)
{
    if (!g_mutex[1])
        return;
    rib_pthread_mutex_lock(g_mutex[1], "rib_stats_lwm_update");
    // Commands 0 to 31 have a slot each; command 40, say, raises other instead of indexing past
    // the array.
    if (command < 32)
        g_lwm.count[command]++;
    else
        g_lwm.other++;
    rib_pthread_mutex_unlock(g_mutex[1], "rib_stats_lwm_update");
}

rib_stats_lwm_t rib_stats_lwm_get()
{
    rib_pthread_mutex_lock(g_mutex[1], "rib_stats_lwm_get");
    rib_stats_lwm_t copy = g_lwm;
    rib_pthread_mutex_unlock(g_mutex[1], "rib_stats_lwm_get");
    return copy;
}
