/*
 * SSH shared-memory session tables: a header and fixed 2060-byte session
 * blocks. The backup table "/dev/shmem/backup_ssh_shmem_clients" (32-byte
 * header, one block) is created, validated and owned by the backup server;
 * session processes attach to their block by index. No lock guards the
 * table: each field has one writer at a time by the order of events.
 */
#ifndef SSH_SHMEM_H
#define SSH_SHMEM_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSH_SHMEM_MAGIC 0xfeedfaceu
#define SSH_SHMEM_VERSION 1u
#define SSH_SHMEM_DIRTY 0xfacebadeu
#define SSH_SHMEM_BLOCK_SIZE 2060u
#define SSH_SHMEM_MAX_CHANNELS 17
#define SSH_SHMEM_EXIT_REASONS 54

#define SSH_BACKUP_SHMEM_NAME "/dev/shmem/backup_ssh_shmem_clients"
#define SSH_BACKUP_SHMEM_HDR_SIZE 32u
#define SSH_BACKUP_SHMEM_CLIENTS 1u
#define SSH_BACKUP_SHMEM_SIZE 2092u

#define SSH_MAIN_SHMEM_NAME "/dev/shmem/ssh_shmem_clients"
#define SSH_MAIN_SHMEM_HDR_SIZE 76u
#define SSH_MAIN_SHMEM_CLIENTS 125u
#define SSH_MAIN_SHMEM_SIZE 257576u

/* Block types. */
#define SSH_BLOCK_FREE 1u
#define SSH_BLOCK_IN_USE 2u
#define SSH_BLOCK_RELEASED 3u

/* Table kinds of a session process. */
#define SSH_TABLE_MAIN 1
#define SSH_TABLE_BACKUP 2

typedef struct ssh_shmem_hdr {
    uint32_t magic;
    uint32_t version;
    uint32_t dirty;
    uint32_t size;
    uint32_t nclients;
    uint32_t session_count;
    uint32_t sequence;
    uint32_t hdr_size;
} ssh_shmem_hdr_t;

typedef struct ssh_shmem_block {
    uint32_t magic;
    int32_t index;
    uint32_t type;
    uint32_t orphan;
    uint32_t session_id;
    uint32_t in_use;
    uint32_t all_ones[2];
    uint32_t reserved0;
    uint32_t session_state;
    uint32_t chan_id[SSH_SHMEM_MAX_CHANNELS];
    char tty[SSH_SHMEM_MAX_CHANNELS][64];
    uint8_t reserved1[20];
    uint32_t chan_state[SSH_SHMEM_MAX_CHANNELS];
    char user[64];
    char peer[256];
    int32_t line;
    char auth[32];
    uint32_t conn_type[SSH_SHMEM_MAX_CHANNELS];
    char num64[24];
    uint32_t node_id;
    char algs[6][40];
    uint32_t start_time;
    uint32_t end_time;
    uint32_t trail2;
    uint32_t trail1;
    uint32_t pid;
    uint32_t chan_count;
    uint32_t chan_max;
    uint8_t exit_reasons[SSH_SHMEM_EXIT_REASONS];
    uint8_t reserved2[2];
} ssh_shmem_block_t;

/* ---- Owner side (the backup server) ---- */

/* Respawn count of the owner (1 first start); set before the set-up. */
extern uint32_t sshd_backup_respawn_count;

/* Opens or creates (0600) and validates the table, reconciles its block,
 * and starts the orphan timer for an existing table. 0, a system error
 * number, or -1 (validation failed: the object is removed). */
int sshd_backup_shmem_init(void *evm);
/* The mapped header and block (null before the set-up). */
ssh_shmem_hdr_t *sshd_backup_shmem_hdr(void);
ssh_shmem_block_t *sshd_backup_shmem_block(void);
/* Marks the block in use and returns it. */
ssh_shmem_block_t *sshd_backup_session_block_get(void);
/* 0; -1 bad block magic; -2 block not in use. */
int sshd_backup_session_block_release(void);
/* Releases the session of a reaped process: the release result. */
int sshd_backup_client_session_release(pid_t pid);
/* Lowers the header's session count unless it is 0 (then logs where). */
void sshd_backup_session_count_dec(const char *where);
/* Orphan polling. 0 or -1. */
int sshd_backup_orphan_timer_create(void *evm);
int sshd_backup_orphan_timer_start(void);
void sshd_backup_orphan_cleanup(void);
/* Orphans counted by this process. */
uint32_t sshd_backup_orphan_count(void);
/* Unmaps the table (for tests and exit). */
void sshd_backup_shmem_close(void);

/* ---- Session process side ---- */

/* The table kind of this process (SSH_TABLE_MAIN or SSH_TABLE_BACKUP). */
extern int ssh_shmem_table_kind;

/*
 * Attaches to block `index` of the process's table. The index is checked
 * against the table's own client count and size, so a number from a
 * command line cannot reach outside the table. 0 with *block set, -1 for a
 * bad kind, index or table, or a system error number.
 */
int ssh_shmem_session_attach(int index, ssh_shmem_block_t **block);

#ifdef __cplusplus
}
#endif

#endif
