/*
 * ossery, the backup SSH server. Files: sshd_backup_main.cc (start-up,
 * signals, exit paths), sshd_backup_cfg.cc (the `portnvrf` item: verify,
 * apply, the service queue), sshd_backup_vrf.cc (VRF records and
 * registration, listeners), sshd_backup_conn.cc (accept, limits, spawn).
 *
 * Everything runs on one event loop. Data-store callbacks arrive on the data
 * store's own thread, so they take sshd_backup_loop_lock, which the loop
 * holds around every dispatch: no two handlers ever run at once.
 */
#ifndef SSHD_BACKUP_H
#define SSHD_BACKUP_H

#include <stdint.h>

#include <mutex>

#include "dravo.h"
#include "event_conn.h"
#include "event_mgr.h"
#include "vorrik.h"
#include "zumet.h"

#define SSHD_BACKUP_SERVICE 1u
#define SSHD_BACKUP_PORT_MIN 11000
#define SSHD_BACKUP_PORT_MAX 15000
#define SSHD_BACKUP_VRF_NAME_MAX 32
#define SSHD_BACKUP_CFG_ROOT "/cfg/gl/crypto/ssh/sshd_backup/"
#define SSHD_BACKUP_CHANNEL "/dev/ssh_lwm_backup_server"
#define SSHD_BACKUP_SHMEM_TRACE "ssh/backup-server/shmem"
/* The session program, by absolute platform path (never a PATH search). */
#define SSHD_CHILD_HANDLER_PATH "/pkg/bin/sshd_child_handler"
#define SSHD_CHILD_HANDLER_NAME "sshd_child_handler"

/* Service states. */
#define SSHD_STATE_CLOSED 0u
#define SSHD_STATE_WAIT_TRANSPORT 1u
#define SSHD_STATE_OPEN 2u

struct sshd_backup_vrf {
    char name[SSHD_BACKUP_VRF_NAME_MAX + 1];
    uint32_t vrf_id;
    uint64_t reg_id;
    uint32_t is_vrf_binded;
    sshd_backup_vrf *next;
};

struct sshd_backup_service {
    sshd_backup_service *next;
    uint32_t type;
    int32_t port;
    int32_t sock_v4;
    int32_t sock_v6;
    uint32_t vrf_bound;
    uint32_t listening;
    uint8_t protocol;
    sshd_backup_vrf *vrf;
    uint32_t state;
};

/* The settings record: fixed values. */
struct sshd_backup_settings {
    uint32_t timeout;
    uint32_t tos;
    uint32_t rekey_time;
    uint64_t rekey_volume;
    char ciphers[204];
};

struct sshd_backup_conn_ctx {
    event_mgr_t *evm;
    uint32_t type;
};

extern std::recursive_mutex sshd_backup_loop_lock;
extern sshd_backup_settings sshd_backup_cfg;
extern sshd_backup_service *sshd_backup_service_queue;
extern sshd_backup_conn_ctx sshd_backup_tcp_ctx;
extern event_conn_t *sshd_backup_tcp_conn;
extern event_mgr_t *sshd_backup_evm;
extern char sshd_backup_std_paths[3][256];

/* ---- start-up and exit (main) ---- */
[[noreturn]] void sshd_backup_exit(int code);
void sshd_backup_main_cleanup(int code);
int sshd_backup_stderr_handler(event_context_t *ctx, void *arg);

/* ---- configuration ---- */
/* Refuses an item that is not a complete, in-range `portnvrf` tuple: 0, or
 * 22 with *accept 0 and *msg a malloc'd text. */
int sshd_backup_verify_portnvrf(uint32_t event, const void *value, uint32_t len, char **msg, int *accept);
int sshd_backup_apply_portnvrf(uint32_t event, const void *value, uint32_t len, event_mgr_t *evm);
zumet sshd_backup_dravo_init(event_mgr_t *evm);
sshd_backup_service *sshd_backup_find_service(uint32_t type);
sshd_backup_service *sshd_backup_add_service(int32_t port);
void sshd_backup_del_service(sshd_backup_service *svc);
int sshd_backup_activate(int32_t port, const char *vrf_name, event_mgr_t *evm);
void sshd_backup_deactivate(void);

/* ---- VRFs and listeners ---- */
sshd_backup_vrf *sshd_backup_add_vrf(const char *name, uint32_t vrf_id, int must_exist, sshd_backup_service *svc);
void sshd_backup_delete_all_vrfs(sshd_backup_service *svc);
void sshd_backup_unset_is_vrf_binded_all_vrfs(sshd_backup_service *svc);
int sshd_backup_register_vrf_with_welk(sshd_backup_vrf *vrf, uint64_t *slot);
void sshd_backup_unregister_vrf_with_welk(uint64_t *slot);
int sshd_backup_register_with_welk(event_mgr_t *evm);
zumet sshd_backup_tcp_conn_create(sshd_backup_conn_ctx *ctx, event_conn_t **slot);
void sshd_backup_open_tcp_port(sshd_backup_service *svc);
int sshd_backup_vrf_bind(uint32_t vrf_id, sshd_backup_service *svc);
int sshd_backup_listen(sshd_backup_service *svc);

/* ---- sessions ---- */
int sshd_backup_conn_handler(event_context_t *ctx, void *arg);
/* Whether pid is an unreaped child of this process (nothing is reaped). */
bool sshd_backup_is_own_child(int pid);

#endif
