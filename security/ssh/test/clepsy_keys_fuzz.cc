// The client's read of the server's SSH_SMSG_PUBLIC_KEY message on
// arbitrary bytes from the peer: every number it keeps is within the
// message and not empty, and a message it takes is read the same again.
#include <cstdint>
#include <cstdlib>

#include "clepsy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    clepsy_server_keys k;
    int rc = clepsy_parse_server_keys(data, static_cast<uint32_t>(size), &k);
    if (rc < CLEPSY_KEYS_OK || rc > CLEPSY_KEYS_SHORT_HOST)
        abort();
    if (rc != CLEPSY_KEYS_OK)
        return 0;
    size_t held = k.cookie.size() + k.s_e.size() + k.s_n.size() + k.h_e.size() + k.h_n.size();
    if (k.cookie.size() != 8 || k.s_e.empty() || k.s_n.empty() || k.h_e.empty() || k.h_n.empty() || held > size)
        abort();
    clepsy_server_keys again;
    if (clepsy_parse_server_keys(data, static_cast<uint32_t>(size), &again) != CLEPSY_KEYS_OK || again.s_n != k.s_n ||
        again.h_n != k.h_n || again.auth_mask != k.auth_mask)
        abort();
    return 0;
}
