// Least forms of what the route database calls (see rib_db_standin.h).
// Replaced by:
// - the data-store notices of the default protocols at start-up
//   (rib_db_send_default_proto_notifications);
// - the FIB opaque-data codec's reading of gRIBI keys
//   (rib_fib_opaque_gribi_key_prefix).
#include "rib_db_standin.h"

#include <string.h>

void rib_db_send_default_proto_notifications() {}

int rib_fib_opaque_gribi_key_prefix(const uint8_t *key, uint32_t len, uint8_t *prefix, uint32_t *plen)
{
    if (!key || len < 1 || key[0] == 0 || key[0] > 16 || 1u + key[0] > len)
        return -1;
    memcpy(prefix, key + 1, key[0]);
    *plen = key[0];
    return 0;
}
