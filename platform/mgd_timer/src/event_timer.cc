// Timers on an event manager: a tree whose expired leaves each run a handler.
#include "mgd_timer_impl.h"

#include <cerrno>

namespace {

int on_expiry(event_context_t *, void *arg)
{
    auto *t = static_cast<mgd_timer_tree *>(arg);
    // Stop each leaf before its handler so the handler may restart or free it.
    while (mgd_timer_leaf_t *l = mgd_timer_tree_first_expired(t)) {
        mgd_timer_leaf_stop(l);
        t->handler(l, t->handler_arg);
    }
    return 0;
}

}  // namespace

extern "C" mgd_timer_tree_t *event_timer_attach(event_mgr_t *evm, uint16_t type, event_timer_handler_t handler,
                                                void *arg)
{
    if (!evm || !handler) {
        errno = EINVAL;
        return nullptr;
    }
    auto *t = new (std::nothrow) mgd_timer_tree;
    if (!t) {
        errno = ENOMEM;
        return nullptr;
    }
    t->evm = evm;
    t->leaf_type = type;
    t->handler = handler;
    t->handler_arg = arg;
    int code = event_async_attach(evm, EVENT_ASYNC_ANY, on_expiry, t);
    if (code < 0) {
        delete t;
        return nullptr;
    }
    t->code = code;
    return mgd_impl::tree_register(t);
}

extern "C" mgd_timer_leaf_t *event_timer_leaf_new(mgd_timer_tree_t *tree, uint64_t context)
{
    if (!tree) {
        errno = EINVAL;
        return nullptr;
    }
    return mgd_timer_leaf_new(tree, tree->leaf_type, context);
}
