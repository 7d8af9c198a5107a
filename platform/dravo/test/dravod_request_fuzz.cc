// Fuzzes the broker's request handling: the input is the byte stream of one
// peer (frames as the client library sends them). The broker may answer or
// drop the peer, never crash or grow without bound.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "dravod_broker.h"

namespace {

dravod::Broker *g_broker;

void setup()
{
    g_broker = new dravod::Broker;
    if (!g_broker->setup())
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (setup(), true);
    (void)ready;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    uint64_t peer = g_broker->add_peer(sv[0], getpid());
    // In pieces, as a socket delivers them.
    size_t half = size / 2;
    g_broker->feed(peer, data, half);
    g_broker->feed(peer, data + half, size - half);
    g_broker->turn_end();
    char sink[65536];
    while (read(sv[1], sink, sizeof sink) > 0) {
    }
    g_broker->drop_peer(peer);  // closes sv[0]; its registrations go
    g_broker->turn_end();
    close(sv[1]);
    return 0;
}
