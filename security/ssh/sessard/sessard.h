// The protocol-1 server session: state shared by its units.
#pragma once

#include <csignal>
#include <cstdint>

#include "crypto_engine_ssh1.h"
#include "ssh1_packet.h"
#include "ssh_shmem.h"
#include "vty.h"

struct sessard_state {
    ssh1_conn conn;
    ce_rsa_pub_t host;
    ce_keypair_t *server;
    uint8_t cookie[8];
    int32_t cipher_type = -1;
    char *user;
    uint32_t timeout = 30;
    ssh_shmem_block_t *blk;
    vty_handle_t *vty;
    char peer[64];
    // A terminal write that the line could not take at once.
    uint8_t *pend;
    uint32_t pend_len, pend_off;
    bool pending;
};

extern sessard_state g_s;
// The signal a handler recorded (0: none). Handlers only set it.
extern volatile sig_atomic_t sessard_signal;

void sessard_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The one clean-up: ends the process (exit status 0). The program defines
// it; the session's fuzzer defines one that ends the session only.
[[noreturn]] void ssh_cleanup(int sig);
// Acts on a recorded signal: SIGCHLD drains the line first.
void sessard_check_signal();
// Session-block row: add/remove code, session and channel state, conn type;
// peer text given or empty.
void sessard_record(int add_remove, uint32_t state, uint32_t chan_state, uint32_t conn_type, bool peer_text);

int ssh_server_key_exchange();
int ssh_server_user();
[[noreturn]] void ssh_interactive_shell();
void sessard_drain_pty();
