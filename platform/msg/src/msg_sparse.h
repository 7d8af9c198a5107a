// Zero-word elision for large frame bodies. Bulk messages (a batch of
// fixed-size route records and its per-path results) are mostly zero
// bytes; sending only the nonzero 8-byte words cuts what the kernel
// allocates, zeroes and copies on both sides of the socket. The body goes
// in chunks so that the reader decodes one while the writer encodes the
// next.
//
// A zero-elided body of len plain bytes (the frame header's len) is a
// sequence of chunks, each a u32 word (host order: its byte count, the top
// bit set on the last chunk) and that many bytes of runs. A run covers 64
// words of the plain bytes (the frame's last run fewer, its last word
// padded with zero bytes): a u64 mask of its words that are not zero, then
// those words in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "msg_chan.h"

namespace msg_sparse {

// Bodies below this go as they are: the saving would not pay the scan.
constexpr size_t MIN_BYTES = 65536;
constexpr size_t RUN_BYTES = 512;
// Plain bytes per chunk, and the most its runs may take.
constexpr size_t CHUNK_PLAIN = 131072;
constexpr size_t CHUNK_MAX = CHUNK_PLAIN + CHUNK_PLAIN / 64;
constexpr size_t WORD_BYTES = 4;
constexpr uint32_t LAST = 0x80000000u;
// A buffer for one chunk with its word and the next chunk's word.
constexpr size_t BUF_BYTES = WORD_BYTES + CHUNK_MAX + WORD_BYTES;

// Encodes the plain bytes [off, off + n) of a body of len bytes (off a
// multiple of RUN_BYTES, n at most CHUNK_PLAIN and a multiple of RUN_BYTES
// unless it reaches len) into dst. Returns the bytes written.
size_t encode_runs(const uint8_t *body, size_t len, size_t off, size_t n, uint8_t *dst);

// Decodes the runs in src[0, n), which must end on a run, into a body of
// len bytes of which *off are done, keeping only its first cap bytes in
// dst. False when the runs are malformed or go past len.
bool decode_runs(const uint8_t *src, size_t n, uint8_t *dst, size_t cap, size_t len, size_t *off);

// A buffer of BUF_BYTES owned by the calling thread, made on first use;
// null when it cannot be made.
uint8_t *scratch();

// Whether the body's first PROBE_BYTES have few enough nonzero words to
// be worth encoding: a dense body costs only this look, not a chunk's
// encoding thrown away.
constexpr size_t PROBE_BYTES = 4096;
bool looks_sparse(const uint8_t *body, size_t len);

// Sends a body zero-elided through put(bytes, n, first) when its first
// PROBE_BYTES look sparse and its first chunk saves at least an eighth.
// 1 sent, 0 not worth it (nothing sent),
// -1 when put failed (its errno kept). scr: BUF_BYTES.
template <class Put>
int send(const uint8_t *body, size_t len, uint8_t *scr, Put &&put)
{
    if (!looks_sparse(body, len))
        return 0;
    for (size_t off = 0; off < len;) {
        const size_t n = len - off < CHUNK_PLAIN ? len - off : CHUNK_PLAIN;
        const size_t e = encode_runs(body, len, off, n, scr + WORD_BYTES);
        if (off == 0 && e > n - n / 8)
            return 0;
        const uint32_t word = (uint32_t)e | (off + n == len ? LAST : 0);
        memcpy(scr, &word, WORD_BYTES);
        if (!put(scr, WORD_BYTES + e, off == 0))
            return -1;
        off += n;
    }
    return 1;
}

// Receives one zero-elided body into dst (its first cap bytes). Bytes
// read go to buf + got; want() says how many to read next so that none
// past the frame is taken.
struct Receiver {
    size_t len = 0;  // plain bytes of the body
    size_t off = 0;  // plain bytes decoded
    size_t got = 0;  // bytes in buf: a chunk's word and what of it came
    bool done = false;
    uint8_t *buf = nullptr;  // BUF_BYTES

    size_t want() const;
    // Takes the n bytes just read to buf + got, decoding what is whole.
    // False when the body is malformed (bytes past its end included).
    bool took(size_t n, uint8_t *dst, size_t cap);
};

}  // namespace msg_sparse
