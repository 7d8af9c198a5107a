// Texts of the packet layer's debug and log lines: hex dumps of packet
// bytes and the peer's address.
#include <cstdio>

#include <arpa/inet.h>

#include "ssh1_packet.h"
#include "ssh_debug.h"

// Renders packet bytes and peer addresses as text for logging. The dump prints 16 bytes a row when
// its flag is on, padding a short last row so that the character column stays aligned.
extern "C" void dump_hex(const uint8_t *data, size_t len, int flag_index)
{
    if (flag_index < 0 || flag_index >= SSH_DEBUG_COUNT || !SSH_DEBUG_ON(flag_index))
        return;
    for (size_t off = 0; off < len; off += 16) {
        // A full row needs 7 + 48 + 2 + 16 + 2 = 75 bytes, or 79 with an eight-digit offset, so
        // the unchecked writes below fit.
        char line[96];
        int n = snprintf(line, sizeof(line), "%04x - ", static_cast<unsigned>(off));
        for (size_t i = 0; i < 16; i++) {
            if (off + i < len)
                n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "%02x%c", data[off + i],
                              i == 7 ? '-' : ' ');
            else
                n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "   ");
        }
        n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "  ");
        for (size_t i = 0; i < 16 && off + i < len; i++) {
            uint8_t ch = data[off + i];
            line[n++] = (ch < 32 || ch > 126) ? '.' : static_cast<char>(ch);
        }
        line[n++] = '\n';
        line[n] = 0;
        buginf(&ssh_debug_arr[flag_index], nullptr, 0, "%s", line);
    }
}

extern "C" const char *ssh_peer_text(const struct vesk_sockaddr *peer)
{
    // Shared by all calls: the next one overwrites the text. Other address families give an empty
    // string.
    static char buf[INET6_ADDRSTRLEN];
    buf[0] = 0;
    if (peer->family == 2)
        inet_ntop(AF_INET, peer->data + 2, buf, sizeof(buf));
    else if (peer->family == 10)
        inet_ntop(AF_INET6, peer->data + 6, buf, sizeof(buf));
    return buf;
}
