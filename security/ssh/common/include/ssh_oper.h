/*
 * SSH session operational records: the session block's fields, the
 * key-exchange and server records under "/oper/crypto-ssh/", the IP type of
 * service of a socket, the server settings sessions read, and the removal
 * of records whose session process is gone.
 */
#ifndef SSH_OPER_H
#define SSH_OPER_H

#include <stdint.h>
#include <sys/types.h>

#include "dravo.h"
#include "ssh_shmem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SSH_OPER_SERVER_ROOT "/oper/crypto-ssh/gl/server/"
#define SSH_OPER_CLIENT_ROOT "/oper/crypto-ssh/client/&&/"
#define SSH_OPER_KEX_ROOT "/oper/crypto-ssh/kex/&&/"
#define SSH_SERVER_CMN_ROOT "/cfg/gl/crypto/ssh/server/cmn/"

#define SSH_SERVER_SESSION_FMT "%s%d%d%d%d%s%s%s%d%s%ld%ld"
#define SSH_CLIENT_SESSION_FMT "%d%d%d%d%s%s%s%d%s%ld%ld"
#define SSH_KEX_FMT "%d%d%d%s%s%s%s%s%s"

/* Kinds of ssh_kex_info_record_update. */
#define SSH_KEX_ADD 0
#define SSH_KEX_DELETE 1
#define SSH_KEX_UPDATE 3

/* 1 when the data-store client library is installed (looked up once). */
int ssh_dravo_present(void);
/* Binds a root whose "&&" stands for this node's own segment. */
zumet ssh_dravo_bind_node(dravo_conn_t *conn, const char *root, uint32_t mode);

zumet ssh_oper_bind(void);
void ssh_oper_unbind(void);
/* The bound server root, or null. */
dravo_conn_t ssh_oper_server_conn(void);
void ssh_sshd_pid_publish(void);
int ssh_kex_info_record_update(int first, pid_t pid, const char *s1, const char *s2, const char *s3, const char *s4,
                               const char *s5, const char *s6, int kind, int second);
int ssh_set_ip_tos(int sock, int family, int value);
/* Publishes a terminal's window size (rows as "length", columns as "width"). */
void ssh_set_tty_window_size(uint32_t terminal, uint32_t columns, uint32_t rows);
void ssh_rekey_settings_get(uint32_t *time_s, uint64_t *volume_b);
void ssh_timeout_get(uint32_t *timeout);

int update_sshd_session_details(ssh_shmem_block_t *blk, int add_remove, int chan, const char *tty, int line,
                                uint32_t session_state, uint32_t chan_state, uint32_t chan_count, const char *user,
                                const char *auth, uint32_t conn_type, pid_t pid, const char *peer, uint64_t num64,
                                uint32_t first, uint32_t second);
int update_sshd_session_start_time(ssh_shmem_block_t *blk, uint32_t t);
int update_sshd_session_end_time(ssh_shmem_block_t *blk, uint32_t t);
int update_sshd_exit_reason(ssh_shmem_block_t *blk, int reason);
int update_sshd_kexinfo_details(ssh_shmem_block_t *blk, uint32_t session_id, const char *kex, const char *hostkey,
                                const char *cipher_in, const char *cipher_out, const char *mac_in,
                                const char *mac_out);
void ssh_dead_session_info_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif
