/*
 * The ten SSH debug flags, registered under "/debug/ssh/" by ssh_debug_init.
 * A flag is on while DEBUG_FLAG_ON(&ssh_debug_arr[i]) holds.
 */
#ifndef SSH_DEBUG_H
#define SSH_DEBUG_H

#include "plat_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

enum ssh_debug_index {
    SSH_DEBUG_SERVER = 0,
    SSH_DEBUG_CLIENT = 1,
    SSH_DEBUG_TRAFFIC = 2,
    SSH_DEBUG_KEX = 3,
    SSH_DEBUG_SFTP = 4,
    SSH_DEBUG_SFTPSVR = 5,
    SSH_DEBUG_SCP = 6,
    SSH_DEBUG_SCPSVR = 7,
    SSH_DEBUG_BACKUP_SERVER = 8,
    SSH_DEBUG_TELEMETRY = 9,
    SSH_DEBUG_COUNT = 10
};

extern debug_flag_t ssh_debug_arr[SSH_DEBUG_COUNT];

/* Initialises the flags and registers them for the caller's event manager.
 * 0; 1 when a flag cannot be initialised (nothing registered); or the
 * registration's non-zero result. */
int ssh_debug_init(void *evm);

#define SSH_DEBUG_ON(i) DEBUG_FLAG_ON(&ssh_debug_arr[(i)])

#ifdef __cplusplus
}
#endif

#endif
