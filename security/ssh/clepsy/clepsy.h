// The protocol-1 client: state shared by its units.
#pragma once

#include <csignal>
#include <cstdint>
#include <vector>
#include <termios.h>
#include <sys/types.h>

#include "event_mgr.h"
#include "ssh1_packet.h"

struct clepsy_state {
    ssh1_conn conn;
    char host[256];
    char prefix[256];
    char user[64];
    int family = 2;
    int32_t cipher = SSH1_CIPHER_3DES;
    uint32_t auth_mask;
    bool escape_pending, mid_line;
    int session_no = -1;
    event_mgr_t *evm;
    // The terminal's settings before raw mode, restored on every way out.
    struct termios saved_tty;
    bool tty_saved;
};

extern clepsy_state g_c;
extern volatile sig_atomic_t clepsy_signal;
// Read end of the pipe the signal handler writes to (-1 if none).
extern int clepsy_wake_fd[2];

void clepsy_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ssh_cleanup(int sig);
void clepsy_check_signal();

// Record operations.
#define CLEPSY_REC_ADD 0
#define CLEPSY_REC_DELETE 1
#define CLEPSY_REC_UPDATE 3
// The client session record of this connection: 0 add, 3 update, 1 delete
// (other operations do nothing). The session number, or -1.
int ssh_client_session_record(int cipher, int state, const char *user, pid_t pid, const char *host, int op);
// The record with this connection's values.
int clepsy_record(int op);
void ssh_client_exec_record_delete();
// 1 accept, 0 refuse.
int ssh_client_known_host_check(const uint8_t fp[20], const char *host, const char *key_name);
// The client configuration subtree, bound; null (after debug lines) on failure.
struct dravo_conn *ssh_client_cfg_bind();
/* Binds the socket to the source interface's address; for a link-local
 * peer (given), to the interface's link-local address, and gives the peer
 * that interface's scope. 0 or -1. */
int bind_src_addr(void *evm, int sock, const char *ifname, int family, struct sockaddr_in6 *ll_peer);

// The server's keys as its SSH_SMSG_PUBLIC_KEY message gives them.
struct clepsy_server_keys {
    std::vector<uint8_t> cookie, s_e, s_n, h_e, h_n;  // every number non-empty
    uint32_t flags = 0, cipher_mask = 0, auth_mask = 0;
};
#define CLEPSY_KEYS_OK 0
#define CLEPSY_KEYS_NOT_KEYS 1      // another message, or too short for one
#define CLEPSY_KEYS_SHORT_SERVER 2  // the cookie or the server key cut short
#define CLEPSY_KEYS_SHORT_HOST 3    // the host key or the masks cut short
// Reads the message (its type byte first, len bytes from the peer) into *k
// (clepsy_keys.cc): one of the codes above.
int clepsy_parse_server_keys(const uint8_t *pk, uint32_t len, clepsy_server_keys *k);

int ssh_client_key_exchange();
int ssh_client_userauth();
int ssh_client_raw_mode();
[[noreturn]] void ssh_client_shell();
void ssh_client_resume();
