// The protocol-1 receive path on arbitrary bytes from the peer: the first
// byte picks no cipher, DES or triple DES; the rest is the stream.
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ssh1_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    int fd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0)
        return 0;
    int sz = 1 << 18;
    setsockopt(fd[1], SOL_SOCKET, SO_SNDBUF, &sz, sizeof(sz));
    setsockopt(fd[0], SOL_SOCKET, SO_RCVBUF, &sz, sizeof(sz));
    ssh1_conn c;
    ssh1_conn_reset(&c);
    c.sock = fd[0];
    ssh1_link_state = 0;
    static const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    int mode = data[0] % 3;
    if (mode)
        ssh_set_cipher(mode == 1 ? SSH1_CIPHER_DES : SSH1_CIPHER_3DES, key, 32, &c);
    fcntl(fd[1], F_SETFL, O_NONBLOCK);
    ssize_t w = write(fd[1], data + 1, size - 1);
    (void)w;
    close(fd[1]);
    for (int i = 0; i < 64; i++) {
        uint8_t *p = nullptr;
        uint32_t n = 0;
        if (ssh_receive(&p, &n, SSH1_MODE_PACKET, &c) != 0)
            break;
        volatile uint8_t sink = 0;
        for (uint32_t k = 0; k < n; k++)
            sink = sink ^ p[k];
    }
    ssh_cipher_free(&c);
    ssh1_conn_release(&c);
    close(fd[0]);
    return 0;
}
