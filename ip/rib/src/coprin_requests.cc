// libcoprin maintenance requests: the family's core call, or a refusal for
// a family that has none.
#include "coprin_requests.h"

#include "coprin.h"
#include "rib_errors.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT zumet coprin_clear_aft_by_vrf(coprin_conn_p conn, uint16_t protoid, uint32_t vrf_id)
{
    if (coprin_client_get_afi(conn) != COPRIN_AFI_IPV6)
        return RIB_ERR_BAD_AFI;
    zumet st = 0;
    coprin6_clear_aft_by_vrf(conn, protoid, vrf_id, &st);
    return st;
}
