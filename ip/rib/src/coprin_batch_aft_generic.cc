// libcoprin forms of the AFT-id writers and of the route opened in steps:
// through the connection's family.
#include "coprin.h"
#include "coprin_batch_aft.h"

#define EXPORT extern "C" __attribute__((visibility("default")))
#define AFT_BAD_AFI 3

#define AFT_BY_FAMILY(conn, fn, ...)                                                                           \
    do {                                                                                                       \
        uint32_t afi_ = coprin_client_get_afi(conn);                                                           \
        if (afi_ == COPRIN_AFI_IPV6)                                                                           \
            return coprin6_##fn(__VA_ARGS__);                                                                  \
        if (afi_ == COPRIN_AFI_IPV4)                                                                           \
            return coprin4_##fn(__VA_ARGS__);                                                                  \
        return AFT_BAD_AFI;                                                                                    \
    } while (0)

EXPORT int coprin_batch_buffer_init_route(coprin_conn_p c, rib_batch_buffer *b, const void *prefix, uint8_t len)
{
    AFT_BY_FAMILY(c, batch_buffer_init_route, b, prefix, len);
}
EXPORT int coprin_batch_buffer_add_route3(coprin_conn_p c, rib_batch_buffer *b)
{
    AFT_BY_FAMILY(c, batch_buffer_add_route3, b);
}
EXPORT int coprin_batch_buffer_route_set_aft_id(coprin_conn_p c, rib_batch_buffer *b, const coprin_aft_id *v)
{
    AFT_BY_FAMILY(c, batch_buffer_route_set_aft_id, b, v);
}
EXPORT int coprin_batch_buffer_path_set_via_aft_id(coprin_conn_p c, rib_batch_buffer *b, const coprin_via_aft_id *v)
{
    AFT_BY_FAMILY(c, batch_buffer_path_set_via_aft_id, b, v);
}
EXPORT int coprin_batch_buffer_path_del_via_aft_id(coprin_conn_p c, rib_batch_buffer *b, const coprin_via_aft_id *v)
{
    AFT_BY_FAMILY(c, batch_buffer_path_del_via_aft_id, b, v);
}
EXPORT int coprin_batch_buffer_route_set_local_label(coprin_conn_p c, rib_batch_buffer *b, uint32_t label)
{
    AFT_BY_FAMILY(c, batch_buffer_route_set_local_label, b, label);
}
EXPORT int coprin_batch_buffer_route_set_srv6_end_func_type(coprin_conn_p c, rib_batch_buffer *b, uint32_t type)
{
    AFT_BY_FAMILY(c, batch_buffer_route_set_srv6_end_func_type, b, type);
}
