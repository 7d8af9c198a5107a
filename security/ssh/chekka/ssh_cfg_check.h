/*
 * chekka's verifiers and appliers of the SSH configuration: the client
 * subtree "/cfg/gl/crypto/ssh/client/" and the server's common subtree
 * "/cfg/gl/crypto/ssh/server/cmn/". They all run on the data store's
 * dispatcher of chekka's one event manager, one at a time.
 */
#ifndef SSH_CFG_CHECK_H
#define SSH_CFG_CHECK_H

#include <stdint.h>

#include "backend.h"
#include "dravo.h"

#define SSH_CLIENT_ROOT "/cfg/gl/crypto/ssh/client/"
#define SSH_SERVER_CMN_CFG_ROOT "/cfg/gl/crypto/ssh/server/cmn/"
#define SSH_AAA_USERNAME_ROOT "/cfg/gl/aaa/username/"

/* Bits of the MAC masks: the MAC is disabled. */
#define SSH_MAC_SHA512 0x1u
#define SSH_MAC_SHA1 0x2u
#define SSH_MAC_SHA256 0x4u

struct ssh_cfg_state {
    uint32_t auth_password;
    uint32_t auth_kbd_interactive;
    uint32_t auth_public_key;
    uint32_t server_mac_mask;
    uint32_t client_mac_mask;
};

extern ssh_cfg_state ssh_cfg;

/* Every method and MAC enabled. */
void ssh_cfg_reset(void);

/* Schemas of the two backend tables. */
const backend_schema_t *ssh_server_backend(void);
const backend_schema_t *ssh_client_backend(void);

/* Data-store verifiers registered directly. */
int ssh_verify_accept(dravo_conn_t conn, void *ctx, const dravo_change_t *chg, char **msg, int *accept);
int ssh_client_vrf_verify(dravo_conn_t conn, void *ctx, const dravo_change_t *chg, char **msg, int *accept);
int ssh_client_hmac_verify(dravo_conn_t conn, void *ctx, const dravo_change_t *chg, char **msg, int *accept);
/* ctx: the backend schema. */
int ssh_backend_verify_default(dravo_conn_t conn, void *ctx, const dravo_change_t *chg, char **msg, int *accept);
int ssh_backend_apply_default(dravo_conn_t conn, void *ctx, const dravo_change_t *chg);

/* Backend handlers. */
int ssh_server_hmac_verify(const dravo_change_t *chg, const backend_args_t *args, char **msg, int *accept);
int ssh_auth_methods_verify(const dravo_change_t *chg, const backend_args_t *args, char **msg, int *accept);
int ssh_auth_methods_apply(const dravo_change_t *chg, const backend_args_t *args);
int ssh_kex_algorithms_verify(const dravo_change_t *chg, const backend_args_t *args, char **msg, int *accept);
int ssh_cipher_algorithms_verify(const dravo_change_t *chg, const backend_args_t *args, char **msg, int *accept);
int ssh_host_key_algorithms_verify(const dravo_change_t *chg, const backend_args_t *args, char **msg, int *accept);
int ssh_user_pubkey_verify(const dravo_change_t *chg, const backend_args_t *args, char **msg, int *accept);

#endif
