// What the AAA conversions share (module state and checks).
#pragma once

#include <stdint.h>

#include "dravo.h"
#include "yfw_map.h"

// The kind argument of orderingIndexFind and is_server_configured: it chooses user-name items or
// address-and-port items, and the data-store prefix searched.
enum { AAA_LOCAL_USER = 0, AAA_TACACS_SERVER = 1 };

// When family is 0 the length has not been set, so test family first.
struct aaa_ipaddr {
    uint8_t family; /* 2 IPv4, 10 IPv6, 0 none */
    uint8_t length;
    uint8_t bytes[16];
};

extern "C" {
// Four slots of 49 characters and a terminator; an empty first character marks a free slot.
extern char authenMethodList[4][50];
extern char authMethodList[4][50];
extern char acctMethodList[4][50];
extern uint32_t authen_method_subtree_counter;
extern uint32_t auth_method_flag;
extern uint32_t acct_method_flag;
extern char userName[50];
zumet checkVeskPathExists(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path);
}
extern uint32_t authenMethodCount;
extern uint32_t userOrderingIndex;
extern uint32_t orderingIndexCount;
extern unsigned char serverGroupTypeSeen;

zumet aaa_path_exists(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path);
void oc_aaa_util_str2ipaddr(void *, const char *text, aaa_ipaddr *addr);
// Answers 0 only when the look-up succeeds and finds at least one item.
zumet is_server_configured(dravo_conn_t conn, uint32_t index, const char *key, uint32_t port, int kind,
                           yfw_map_ctx ctx, uint32_t);
zumet orderingIndexFind(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, uint32_t *index,
                        int kind);
zumet isOtherRoleConfigured(yfw_map_ctx ctx, const char *);
