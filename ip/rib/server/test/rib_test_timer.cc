// One timer tree per test process, as in the server.

#include "event_mgr.h"
#include "rib_timer.h"

event_mgr_t *rib_test_timer_evm()
{
    static event_mgr_t *evm = [] {
        event_mgr_t *e = event_manager_create(nullptr, 0, 0, 0);
        rib_timer_tree_init(e);
        return e;
    }();
    return evm;
}
