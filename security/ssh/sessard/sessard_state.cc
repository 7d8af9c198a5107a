// The session's state and the helpers its units share, apart from the
// process's start and end so that a fuzzer can drive a session in-process.
#include <cstdarg>

#include <unistd.h>

#include "sessard.h"
#include "ssh_debug.h"
#include "ssh_oper.h"

sessard_state g_s;
volatile sig_atomic_t sessard_signal;

void sessard_debug(const char *fmt, ...)
{
    if (!SSH_DEBUG_ON(SSH_DEBUG_SERVER))
        return;
    va_list ap;
    va_start(ap, fmt);
    vbuginf(&ssh_debug_arr[SSH_DEBUG_SERVER], nullptr, 0, fmt, ap);
    va_end(ap);
}

void sessard_record(int add_remove, uint32_t state, uint32_t chan_state, uint32_t conn_type, bool peer_text)
{
    bool first = add_remove == 0;
    update_sshd_session_details(g_s.blk, add_remove, 0, g_s.conn.tty_name, first ? -1 : g_s.cipher_type, state,
                                chan_state, 1, first ? "" : (g_s.user ? g_s.user : ""), first ? "" : "password",
                                conn_type, getpid(), peer_text ? g_s.peer : "", 0, 0, 0);
}

void sessard_check_signal()
{
    int sig = sessard_signal;
    if (sig == 0)
        return;
    if (sig == SIGCHLD)
        sessard_drain_pty();
    ssh_cleanup(sig);
}
