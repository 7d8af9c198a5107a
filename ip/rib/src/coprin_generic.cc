// libcoprin: one API over both families' client cores.
#include "coprin.h"
#include "coprin_notify.h"

#include "rib_errors.h"

// Gives callers one entry point per operation and forwards it to the coprin6_ or coprin4_ core.
// Binding takes the family from the caller; later calls read it back from the connection, through
// the IPv4 core's accessor whichever family the connection has. The lock, the notification list
// and the opaque value are also reached through the IPv4 core for both families, with no family
// test. An unknown family runs no family-specific call and gives a fallback value that differs
// from function to function.
#define EXPORT extern "C" __attribute__((visibility("default")))

// Only the chosen core function runs, so the arguments are evaluated at most once, but afi is
// evaluated a second time whenever it is not IPv6. Any other family gives -1 and leaves the handle
// argument untouched.
#define DISPATCH_BIND(fn, afi, ...)                                                                            \
    ((afi) == COPRIN_AFI_IPV6 ? coprin6_##fn(__VA_ARGS__) : (afi) == COPRIN_AFI_IPV4 ? coprin4_##fn(__VA_ARGS__) \
                                                                                     : -1)

EXPORT int coprin_bind(uint32_t afi, coprin_conn_p *h) { return DISPATCH_BIND(bind, afi, h); }
EXPORT int coprin_bind_v2(uint32_t afi, coprin_conn_p *h, uint64_t opaque) { return DISPATCH_BIND(bind_v2, afi, h, opaque); }
EXPORT int coprin_bind_active(uint32_t afi, coprin_conn_p *h) { return DISPATCH_BIND(bind_active, afi, h); }
EXPORT int coprin_bind_standby(uint32_t afi, coprin_conn_p *h) { return DISPATCH_BIND(bind_standby, afi, h); }
EXPORT int coprin_bind_primary_active(uint32_t afi, coprin_conn_p *h) { return DISPATCH_BIND(bind_primary_active, afi, h); }
EXPORT int coprin_bind_mevm(uint32_t afi, event_mgr_t *evm, coprin_conn_p *h) { return DISPATCH_BIND(bind_mevm, afi, evm, h); }
EXPORT int coprin_bind_active_mevm(uint32_t afi, event_mgr_t *evm, coprin_conn_p *h)
{
    return DISPATCH_BIND(bind_active_mevm, afi, evm, h);
}
EXPORT int coprin_bind_standby_mevm(uint32_t afi, event_mgr_t *evm, coprin_conn_p *h)
{
    return DISPATCH_BIND(bind_standby_mevm, afi, evm, h);
}

#define AFI(conn) coprin4_get_conn_afi(conn)
EXPORT int coprin_rebind(coprin_conn_p c) { return DISPATCH_BIND(rebind, AFI(c), c); }
EXPORT int coprin_rebind_active(coprin_conn_p c) { return DISPATCH_BIND(rebind_active, AFI(c), c); }
EXPORT int coprin_rebind_standby(coprin_conn_p c) { return DISPATCH_BIND(rebind_standby, AFI(c), c); }

// Returns the family the connection had, not a status, so a caller can tell from it which core did
// the unbinding.
EXPORT uint32_t coprin_unbind(coprin_conn_p *h)
{
    // The family has to be read before the unbind, which is given the handle itself. A null h is
    // looked up as a null connection, and *h is read again only after a known family came back.
    uint32_t afi = AFI(h ? *h : nullptr);
    // Notifications are dropped first, while *h still names a bound connection.
    if (afi == COPRIN_AFI_IPV6 || afi == COPRIN_AFI_IPV4)
        coprin_notification_unregister_all(*h);
    if (afi == COPRIN_AFI_IPV6)
        coprin6_unbind(h);
    else if (afi == COPRIN_AFI_IPV4)
        coprin4_unbind(h);
    return afi;
}

EXPORT zumet coprin_notify_afi(uint32_t afi, event_mgr_t *evm, int code, event_handler_t handler, void *arg)
{
    if (afi == COPRIN_AFI_IPV6)
        return coprin6_notify(evm, code, handler, arg);
    if (afi == COPRIN_AFI_IPV4)
        return coprin4_notify(evm, code, handler, arg);
    return RIB_ERR_BAD_AFI;
}

// Registers the same handler with both cores, IPv4 first. IPv6 is tried only when IPv4 returned 0,
// so a nonzero result may come from either core, and IPv4 may already be registered by then.
EXPORT zumet coprin_notify(event_mgr_t *evm, int code, event_handler_t handler, void *arg)
{
    zumet rc = coprin4_notify(evm, code, handler, arg);
    return rc != 0 ? rc : coprin6_notify(evm, code, handler, arg);
}

// Same order as coprin_notify: a nonzero IPv4 status is returned at once and the IPv6 core is not
// called.
EXPORT zumet coprin_unnotify(event_mgr_t *evm)
{
    zumet rc = coprin4_unnotify(evm);
    return rc != 0 ? rc : coprin6_unnotify(evm);
}

EXPORT uint32_t coprin_conn_p_get_msg_conn(coprin_conn_p c)
{
    uint32_t afi = AFI(c);
    return afi == COPRIN_AFI_IPV6 ? coprin6_conn_p_get_msg_conn(c) : afi == COPRIN_AFI_IPV4 ? coprin4_conn_p_get_msg_conn(c) : 0;
}

// The fallback is all ones here, while coprin_conn_p_get_msg_conn falls back to 0.
EXPORT uint32_t coprin_get_my_client_id(coprin_conn_p c)
{
    uint32_t afi = AFI(c);
    return afi == COPRIN_AFI_IPV6 ? coprin6_get_my_client_id(c)
           : afi == COPRIN_AFI_IPV4 ? coprin4_get_my_client_id(c)
                                    : 0xFFFFFFFFu;
}

// The query runs under the connection lock, taken and released through the IPv4 core for either
// family. A result of 0 can also mean an unknown family or a lock that could not be taken.
EXPORT int coprin_collocated(coprin_conn_p c)
{
    uint32_t afi = AFI(c);
    if (afi != COPRIN_AFI_IPV6 && afi != COPRIN_AFI_IPV4)
        return 0;
    if (coprin4_mutex_lock(c) != 0)
        return 0;
    int r = afi == COPRIN_AFI_IPV6 ? coprin6_collocated(c) : coprin4_collocated(c);
    coprin4_mutex_unlock(c);
    return r;
}

EXPORT uint32_t coprin_client_get_afi(coprin_conn_p c) { return coprin4_get_conn_afi(c); }
EXPORT uint64_t coprin_client_get_opaque(coprin_conn_p c) { return coprin4_get_conn_opaque(c); }
EXPORT void *coprin_client_get_notification(coprin_conn_p c, uint32_t id) { return coprin4_get_conn_notification(c, id); }
EXPORT void *coprin_client_get_notification_first(coprin_conn_p c) { return coprin4_get_conn_notification_first(c); }
EXPORT int coprin_client_set_notification(coprin_conn_p c, void *p, uint32_t id, int add)
{
    return coprin4_set_conn_notification(c, p, id, add);
}
EXPORT int coprin_client_mutex_lock(coprin_conn_p c) { return coprin4_mutex_lock(c); }
EXPORT int coprin_client_mutex_unlock(coprin_conn_p c) { return coprin4_mutex_unlock(c); }
EXPORT int coprin_client_mutex_only_lock(coprin_conn_p c) { return coprin4_mutex_only_lock(c); }
EXPORT int coprin_client_mutex_only_unlock(coprin_conn_p c) { return coprin4_mutex_only_unlock(c); }

// Takes the event's pulse pointer as the connection without checking what it points to, so pass
// only events that were set up with a connection. *conn is written only on success; a null
// argument or null pointer gives 22.
EXPORT int coprin_evc_to_conn(const struct sigevent *ev, coprin_conn_p *conn)
{
    if (!ev || !conn)
        return 22;
    void *p = event_pulse_ptr(ev);
    if (!p)
        return 22;
    *conn = static_cast<coprin_conn_p>(p);
    return 0;
}
