// The protocol-1 session identifier: MD5 over the host-key modulus, the
// server-key modulus and the cookie.
#include <cerrno>
#include <cstring>

#include "crypto_engine_ssh1.h"
#include "ssh1_packet.h"
#include "ssh_msg.h"

extern "C" int ssh_session_id_compute(uint8_t out[16], const uint8_t cookie[8], uint32_t host_len,
                                      const uint8_t *host_mod, uint32_t server_len, const uint8_t *server_mod)
{
    MD5_CTX_PLAT m;
    MD5Init(&m);
    if (!m.md) {
        SSH_LOG(sshd, err_malloc, "COMP SESN ID", strerror(errno));
        return -1;
    }
    MD5Update(&m, host_mod, host_len);
    MD5Update(&m, server_mod, server_len);
    MD5Update(&m, cookie, 8);
    MD5Final(out, &m);
    return 0;
}
