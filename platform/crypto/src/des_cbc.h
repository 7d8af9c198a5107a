/*
 * DES in CBC mode for the engine's DES objects: one chain is a key
 * schedule, a direction and the chaining value, kept from call to call.
 *
 * A pass runs a span through up to three chains in turn, as that many
 * passes one after the other would, but block by block: step s works
 * block s - k in chain k, so the chains' rounds run side by side and a
 * block is permuted in and out once for all of them (the chaining values
 * are kept in the permuted form, which XOR commutes with).
 */
#ifndef DES_CBC_H
#define DES_CBC_H

#include <stddef.h>
#include <stdint.h>

struct des_cbc_chain {
    uint32_t ks[32];  // two words a round, in the order the direction uses them
    uint32_t iv[2];   // chaining value, permuted
    bool enc;
};

/* Sets up a chain from an 8-byte key and IV (parity bits ignored). */
void des_cbc_init(des_cbc_chain *c, const uint8_t key[8], const uint8_t iv[8], bool enc);

/* Runs len bytes (a multiple of 8) at data in place through chains[0]
 * to chains[n - 1] in turn; n is 1 to 3. */
void des_cbc_pass(des_cbc_chain *const *chains, size_t n, uint8_t *data, size_t len);

#endif
