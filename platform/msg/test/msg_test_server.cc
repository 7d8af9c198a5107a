// Channel test server: msg_test_server <channel> [service]
// Serves the test handlers on a pool of 6 threads until SIGTERM.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <signal.h>

#include "event_mgr.h"
#include "msg_test_handlers.h"
#include "msg_chan.h"
#include "qsm.h"

namespace {

event_pool_t *g_pool;

int on_term(event_context_t *ctx, void *)
{
    event_manager_stop(ctx->evm);
    return 0;
}

// A second client process: asks the server to pulse the notification given
// in hex (64 bytes). Exits with the server's answer (an errno value).
int pulse_client(const char *chan, const char *hex)
{
    struct sigevent se;
    if (strlen(hex) != 2 * sizeof se)
        return 100;
    for (size_t i = 0; i < sizeof se; i++) {
        unsigned v;
        if (sscanf(hex + 2 * i, "%2x", &v) != 1)
            return 100;
        ((unsigned char *)&se)[i] = (unsigned char)v;
    }
    msg_conn_t c;
    if (msg_chan_connect(chan, 0x20000, 0, &c) != 0)
        return 101;
    char req[8 + sizeof se + 8] = {};
    uint32_t type = T_PULSE;
    memcpy(req, &type, 4);
    memcpy(req + 8, &se, sizeof se);
    if (msg_send(c, req, sizeof req, nullptr, 0) < 0)
        return errno & 0xff;
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--pulse-client") == 0)
        return pulse_client(argv[2], argv[3]);
    if (argc < 2) {
        fprintf(stderr, "usage: %s <channel> [service [node]]\n", argv[0]);
        return 2;
    }
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    int chan = -1;
    event_mgr_t *evm = event_manager_create_xversion(0x10, argv[1], 55, nullptr, &chan);
    if (!evm || event_signal_attach(evm, SIGTERM, on_term, nullptr) != 0 || msg_test_server_setup(evm) != 0) {
        fprintf(stderr, "start failed: %s\n", strerror(errno));
        return 1;
    }
    uint32_t scope = argc > 3 && strcmp(argv[3], "node") == 0 ? QSM_SCOPE_NODE : QSM_SCOPE_ALL;
    if (argc > 2 && qsm_add_service(chan, argv[1], argv[2], scope) != 0) {
        fprintf(stderr, "qsm_add_service failed\n");
        return 1;
    }
    event_pool_attr_t pa = {};
    pa.lo_water = 6;
    pa.increment = 1;
    pa.hi_water = 6;
    pa.maximum = 6;
    g_pool = event_pool_create(evm, &pa, 2, 0x80000);
    if (!g_pool)
        return 1;
    event_pool_start(g_pool);
    event_pool_destroy(g_pool);
    event_manager_destroy(evm);
    return 0;
}
