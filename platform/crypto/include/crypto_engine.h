/*
 * Crypto engine (stand-in on OpenSSL 3): FIPS mode, key pairs by label and
 * type, users' configured public keys, and SSH public key to DER.
 *
 * State lives under the runtime root: the FIPS mode is the platform fact
 * "fips_mode" (1 on, default 0); a key pair of label L and type T is the
 * file "/var/crypto/keys/L.T" (PEM); a user's public keys are the lines
 * "<type> <origin> <key text>" of "/var/crypto/authkeys/<user>".
 */
#ifndef CRYPTO_ENGINE_H
#define CRYPTO_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CE_ERR_NO_KEYPAIR ((zumet)0xa2863a00u)
#define CE_ERR_ARG ((zumet)0xa2863c00u)
#define CE_ERR_NOT_OPEN ((zumet)0xa2863e00u)
#define CE_ERR_FORMAT ((zumet)0xa2864000u)
#define CE_ERR_IO ((zumet)0xa2864200u)

/* Key types. */
#define CE_KEY_RSA 257
#define CE_KEY_DSA 4097
#define CE_KEY_ECDSA_P256 8209
#define CE_KEY_ECDSA_P384 8225
#define CE_KEY_ECDSA_P521 8257

/* Origins of a user's key. */
#define CE_KEY_ORIGIN_EXEC 0
#define CE_KEY_ORIGIN_CONFIG 1

typedef void (*crypto_engine_fips_cb)(int fips_on, void *ctx);

zumet crypto_engine_open(const char *client);
/* Registers for FIPS mode changes on the caller's event manager. */
zumet crypto_engine_fips_register(void *evm, crypto_engine_fips_cb cb, void *ctx);
/* *on: 1 when FIPS mode is on, else 0. */
zumet crypto_engine_get_fips_mode(int *on);
/* 0 when the key pair of label and type exists, CE_ERR_NO_KEYPAIR when not. */
zumet crypto_engine_get_key_req(const char *label, uint32_t key_type);
/*
 * The user's stored keys: parallel arrays of *count entries (types, key
 * texts, origins), freed with ce_free_auth_key_config. A user without keys
 * gives 0 entries.
 */
zumet ce_get_auth_key_config(const char *user, uint32_t **types, char ***keys, uint32_t **origins,
                             uint32_t *count);
void ce_free_auth_key_config(uint32_t *types, char **keys, uint32_t *origins, uint32_t count);
/* Converts an OpenSSH "ssh-rsa <base64> [comment]" key to a DER
 * SubjectPublicKeyInfo; *der is malloc'd. */
zumet convert_pubkey_to_der(const char *user, const char *key_text, uint8_t **der, size_t *der_len);
const char *crypto_engine_strerror(zumet rc);

#ifdef __cplusplus
}
#endif

#endif
