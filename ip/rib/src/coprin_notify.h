/*
 * libcoprin: protocol and application notifications. The server publishes
 * a data-store notice whenever a protocol instance appears in or leaves a
 * table; these calls subscribe to the notices of one table and call the
 * client back on the event manager given.
 */
#ifndef COPRIN_NOTIFY_H
#define COPRIN_NOTIFY_H

#include <stdint.h>

#include "coprin_client.h"
#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COPRIN_NOTIFY_NAME_LEN 40u

typedef struct coprin_proto_notice {
    int up; /* 1 the instance exists or appeared, 0 it went away */
    uint32_t table_id;
    uint16_t protoid;
    char proto_name[COPRIN_NOTIFY_NAME_LEN + 1];
    char instance[COPRIN_NOTIFY_NAME_LEN + 1];
} coprin_proto_notice;

typedef void (*coprin_proto_notify_fn)(coprin_conn_p conn, const coprin_proto_notice *notice, void *user);
/* flags: 1. user is null when an instance could not be remembered. */
typedef void (*coprin_app_notify_fn)(coprin_conn_p conn, const coprin_proto_notice *notice, void *user,
                                     uint32_t flags);
typedef void (*coprin_app_release_fn)(void *user);

typedef struct coprin_proto_notify_reg coprin_proto_notify_reg;

/* One registration per connection and table. names: null-terminated list
 * of name prefixes; with include only the names beginning with one of
 * them are reported (the list is then required), otherwise those names
 * are left out. The instances already present are reported at once. */
zumet coprin_proto_notification_register(coprin_conn_p conn, const char *vrf, uint32_t table_id, void *evm,
                                         coprin_proto_notify_fn fn, void *user, int include,
                                         const char *const *names, coprin_proto_notify_reg **reg_out);
zumet coprin_proto_notification_unregister(coprin_conn_p conn, coprin_proto_notify_reg *reg);

/* Applications of one process share the table's registration: each is told
 * about the instances of the protocol "application" whose instance name is
 * its own name up to a ":". Registering a known name replaces its user
 * data (the old one is released). */
zumet coprin_app_notification_register(coprin_conn_p conn, const char *vrf, uint32_t table_id, const char *app,
                                       void *evm, coprin_app_notify_fn fn, coprin_app_release_fn release,
                                       void *user);
/* Reports every instance still up as gone (with arg), then releases. */
zumet coprin_app_notification_unregister(coprin_conn_p conn, uint32_t table_id, const char *app, void *arg);

/* Drops every registration of the connection (coprin_unbind does). */
void coprin_notification_unregister_all(coprin_conn_p conn);

#ifdef __cplusplus
}
#endif

#endif
