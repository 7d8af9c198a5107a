// The client's read of the server's public keys: the one message of the
// key exchange that comes from the peer before anything is checked.
#include "clepsy.h"

int clepsy_parse_server_keys(const uint8_t *pk, uint32_t len, clepsy_server_keys *k)
{
    if (!pk || len <= 11 || pk[0] != SSH1_SMSG_PUBLIC_KEY)
        return CLEPSY_KEYS_NOT_KEYS;
    ssh1_reader r = ssh1_reader_of(pk + 1, len - 1);
    const uint8_t *cookie, *p;
    uint32_t n, bits;
    auto mp = [&](std::vector<uint8_t> *v) {
        if (ssh1_get_mpint(&r, &p, &n) != 0 || n == 0)
            return false;
        v->assign(p, p + n);
        return true;
    };
    if (ssh1_get_bytes(&r, &cookie, 8) != 0 || ssh1_get_u32(&r, &bits) != 0 || !mp(&k->s_e) || !mp(&k->s_n))
        return CLEPSY_KEYS_SHORT_SERVER;
    if (ssh1_get_u32(&r, &bits) != 0 || !mp(&k->h_e) || !mp(&k->h_n) || ssh1_get_u32(&r, &k->flags) != 0 ||
        ssh1_get_u32(&r, &k->cipher_mask) != 0 || ssh1_get_u32(&r, &k->auth_mask) != 0)
        return CLEPSY_KEYS_SHORT_HOST;
    k->cookie.assign(cookie, cookie + 8);
    return CLEPSY_KEYS_OK;
}
