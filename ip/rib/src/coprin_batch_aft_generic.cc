// libcoprin forms of the AFT-id writers: through the connection's family.
#include "coprin.h"
#include "coprin_batch_aft.h"
#include "coprin_by_family.h"

// Forwards the stepwise AFT-id writers to the coprin4 or coprin6 core that the connection's family
// selects, and keeps no state of its own. A route is opened by init_route, takes its AFT id while
// open and is finished by add_route3.
#define EXPORT extern "C" __attribute__((visibility("default")))
// Answer for a connection of no family, kept apart from the cores' -1 for a refused write.
#define AFT_BAD_AFI 3

EXPORT int coprin_batch_buffer_init_route(coprin_conn_p c, rib_batch_buffer *b, const void *prefix, uint8_t len)
{
    return COPRIN_BY_FAMILY(c, AFT_BAD_AFI, batch_buffer_init_route, b, prefix, len);
}
EXPORT int coprin_batch_buffer_add_route3(coprin_conn_p c, rib_batch_buffer *b)
{
    return COPRIN_BY_FAMILY(c, AFT_BAD_AFI, batch_buffer_add_route3, b);
}
EXPORT int coprin_batch_buffer_route_set_aft_id(coprin_conn_p c, rib_batch_buffer *b, const coprin_aft_id *v)
{
    return COPRIN_BY_FAMILY(c, AFT_BAD_AFI, batch_buffer_route_set_aft_id, b, v);
}
EXPORT int coprin_batch_buffer_path_set_via_aft_id(coprin_conn_p c, rib_batch_buffer *b, const coprin_via_aft_id *v)
{
    return COPRIN_BY_FAMILY(c, AFT_BAD_AFI, batch_buffer_path_set_via_aft_id, b, v);
}
