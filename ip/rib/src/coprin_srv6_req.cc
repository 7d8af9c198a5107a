// libcoprin: SID request entries of a route.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_route.h"
#include "coprin_srv6.h"
#include "rib_client_batch_buf.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

static_assert(sizeof(srv6_sid_req_t) == 240 && offsetof(srv6_sid_req_t, opcode) == 232);
static_assert(sizeof(coprin_srv6_sid_info) == 48 && sizeof(coprin_srv6_sid_info_list) == 16);

namespace {
// The request's explicit opcode (offset 232) is not checked here: the
// platform offers no SRv6 utility to ask, and the server validates it.
int sid_req(rib_batch_buffer *b, const void *req, uint64_t ctx, uint32_t free_flag, uint32_t immediate)
{
    if (!b || !req) {
        fprintf(stderr, "rib_batch_buffer_handle_srv6_sid_req: missing buffer or request\n");
        abort();
    }
    srv6_sid_req_t sr;
    memcpy(&sr, req, sizeof sr);
    if (sr.locator_id == 0 || sr.locator_id == 0xffffffffu)
        return BATCH_BUFFER_INVALID_SRV6_LOCATOR_ID;
    const uint8_t *r = rib_batch_open_route_item(b);
    static const uint8_t zero[16] = {};
    if (r && memcmp(r + 48, zero, 16) != 0)
        return BATCH_BUFFER_PREFIX_WITH_ALLOC_REQ;
    uint8_t e[256];
    memcpy(e, &sr, sizeof sr);
    memcpy(e + 240, &ctx, 8);
    memcpy(e + 248, &free_flag, 4);
    memcpy(e + 252, &immediate, 4);
    return coprin6_batch_buffer_route_set_attr_array(b, 14, e, sizeof e);
}
bool v6(coprin_conn_p conn) { return coprin4_get_conn_afi(conn) == COPRIN_AFI_IPV6; }
}  // namespace

EXPORT int coprin6_batch_buffer_add_srv6_sid_req(rib_batch_buffer *b, const void *req, uint64_t ctx)
{
    return sid_req(b, req, ctx, 0, 0);
}
EXPORT int coprin6_batch_buffer_free_srv6_sid_req(rib_batch_buffer *b, const void *req, uint64_t ctx)
{
    return sid_req(b, req, ctx, 1, 0);
}
EXPORT int coprin6_batch_buffer_immediate_free_srv6_sid_req(rib_batch_buffer *b, const void *req, uint64_t ctx)
{
    return sid_req(b, req, ctx, 1, 1);
}
EXPORT int coprin_batch_buffer_add_srv6_sid_req(coprin_conn_p conn, rib_batch_buffer *b, const void *req, uint64_t ctx)
{
    return v6(conn) ? coprin6_batch_buffer_add_srv6_sid_req(b, req, ctx) : 3;
}
EXPORT int coprin_batch_buffer_free_srv6_sid_req(coprin_conn_p conn, rib_batch_buffer *b, const void *req,
                                                 uint64_t ctx)
{
    return v6(conn) ? coprin6_batch_buffer_free_srv6_sid_req(b, req, ctx) : 3;
}
EXPORT int coprin_batch_buffer_immediate_free_srv6_sid_req(coprin_conn_p conn, rib_batch_buffer *b, const void *req,
                                                           uint64_t ctx)
{
    return v6(conn) ? coprin6_batch_buffer_immediate_free_srv6_sid_req(b, req, ctx) : 3;
}
