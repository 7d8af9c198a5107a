/*
 * pw_lib: the platform's password library as the AAA mapping uses it.
 * This is a stand-in: the secret formats are its own.
 *
 * Type 10: one-way hash of a clear password (SHA-512 crypt).
 * Type 7:  reversible obfuscation; it hides a key from a casual look and
 *          protects nothing.
 * Type 6:  AES-256-GCM under a key kept in "/var/run/pwlib/type6.key"
 *          below the runtime root, created 0600 on first use.
 * Returned texts are allocated with malloc; the caller frees them. No
 * function writes a secret or a clear text to a log.
 */
#ifndef PW_LIB_H
#define PW_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* The type-10 secret (type 10) or type-7 secret (type 7) of clear; NULL when none can be made. */
char *pw_encrypt(const char *clear, int type);
/* Nonzero when secret is a well-formed secret of type (7 only). */
int pw_valid(const char *secret, int type);
/* The clear text of a type-7 secret; NULL when it is none. */
char *pw_decrypt(const char *secret, int type);

/* A type-6 secret of clear; NULL when the key cannot be had. */
char *pw_encrypt_type6(const char *clear);
/* Nonzero when secret is a well-formed type-6 secret (48 characters or more). */
int pw_valid_type6(const char *secret);
/* The clear text of a type-6 secret made under this system's key; NULL otherwise. */
char *pw_decrypt_type6(const char *secret);

#ifdef __cplusplus
}
#endif

#endif
