// Zero-word elision of large frame bodies.
#include "msg_sparse.h"

#include <cstring>
#include <memory>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace msg_sparse {

namespace {

// A body is coded as runs, each a 64-bit mask followed by the nonzero words it marks, lowest
// first; an all-zero run shrinks to its mask alone. On the wire the runs travel in chunks behind a
// length word, which Receiver reassembles and passes to decode_runs.
constexpr size_t WORD = 8;
constexpr size_t RUN = RUN_BYTES / WORD;  // words per mask

uint64_t load(const uint8_t *p)
{
    uint64_t w;
    memcpy(&w, p, WORD);
    return w;
}

uint64_t full_mask_plain(const uint8_t *s)
{
    uint64_t m = 0;
    for (size_t i = 0; i < RUN; i++)
        m |= (uint64_t)(load(s + WORD * i) != 0) << i;
    return m;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t full_mask_avx2(const uint8_t *s)
{
    const __m256i z = _mm256_setzero_si256();
    uint64_t m = 0;
    for (size_t i = 0; i < RUN; i += 4) {
        const __m256i v = _mm256_loadu_si256((const __m256i *)(s + WORD * i));
        // The compare fills zero words with ones, so each group of four yields its zero flags; the
        // final inversion turns these into nonzero flags.
        m |= (uint64_t)(unsigned)_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(v, z))) << i;
    }
    return ~m;
}
// The AVX2 variant may run only when this is true, since other CPUs fault on its instructions.
const bool g_avx2 = __builtin_cpu_supports("avx2");
#endif

// The mask of a run of 64 whole words.
uint64_t full_mask(const uint8_t *s)
{
#if defined(__x86_64__)
    if (g_avx2)
        return full_mask_avx2(s);
#endif
    return full_mask_plain(s);
}

// The mask of the nonzero words among the n at s (the last may hold only
// `last` bytes).
uint64_t mask_of(const uint8_t *s, size_t n, size_t last)
{
    // A short last word must not take this path, because full_mask reads all eight of its bytes
    // and would pass the body's end.
    if (n == RUN && last == WORD)
        return full_mask(s);
    uint64_t m = 0;
    for (size_t i = 0; i < n; i++) {
        uint64_t w = 0;
        memcpy(&w, s + WORD * i, i + 1 == n ? last : WORD);
        m |= (uint64_t)(w != 0) << i;
    }
    return m;
}

}  // namespace

// The offset must fall on a run boundary, since the decoder counts positions in whole runs. A
// range ending inside a run still emits that entire run, bounded only by the body.
size_t encode_runs(const uint8_t *body, size_t len, size_t off, size_t n, uint8_t *dst)
{
    size_t out = 0;
    const size_t words = (len + WORD - 1) / WORD;
    const size_t end = (off + n + WORD - 1) / WORD;
    for (size_t w0 = off / WORD; w0 < end; w0 += RUN) {
        const size_t nw = words - w0 < RUN ? words - w0 : RUN;
        const uint8_t *s = body + WORD * w0;
        // With len 20 there are three words and the last holds 4 bytes; it is sent zero-padded to
        // eight.
        const size_t last = w0 + nw == words && len % WORD ? len % WORD : WORD;
        uint64_t m = mask_of(s, nw, last);
        memcpy(dst + out, &m, WORD);
        out += WORD;
        if (last == WORD) {
            for (; m; m &= m - 1, out += WORD)
                memcpy(dst + out, s + WORD * (size_t)__builtin_ctzll(m), WORD);
            continue;
        }
        for (; m; m &= m - 1, out += WORD) {
            const size_t i = (size_t)__builtin_ctzll(m);
            memset(dst + out, 0, WORD);
            memcpy(dst + out, s + WORD * i, i + 1 == nw ? last : WORD);
        }
    }
    return out;
}

// Advances *off only on success, though dst may already be partly written on failure.
bool decode_runs(const uint8_t *src, size_t n, uint8_t *dst, size_t cap, size_t len, size_t *off)
{
    const uint8_t *p = src;
    const uint8_t *const end = src + n;
    size_t base = *off;
    while (p < end) {
        if (base >= len || (size_t)(end - p) < WORD)
            return false;
        const size_t span = len - base < RUN_BYTES ? len - base : RUN_BYTES;  // plain bytes of this run
        const size_t nw = (span + WORD - 1) / WORD;
        uint64_t m = load(p);
        p += WORD;
        // Testing nw first also avoids a shift by 64, which is undefined.
        if (nw < RUN && (m >> nw) != 0)
            return false;  // a word past the plain length
        // This single check covers every word copied below for the run.
        if ((size_t)(end - p) < WORD * (size_t)__builtin_popcountll(m))
            return false;
        if (span == RUN_BYTES && base + span <= cap) {
            uint8_t *d = dst + base;
            memset(d, 0, RUN_BYTES);
            for (; m; m &= m - 1, p += WORD)
                memcpy(d + WORD * (size_t)__builtin_ctzll(m), p, WORD);
        } else {
            // The frame's short last run, or one that crosses the caller's
            // capacity (or lies past it).
            if (base < cap)
                memset(dst + base, 0, (cap - base < span ? cap - base : span));
            for (; m; m &= m - 1, p += WORD) {
                const size_t at = base + WORD * (size_t)__builtin_ctzll(m);
                // In a 20-byte span the word at 16 yields 4 bytes, dropping its padding.
                size_t k = span - (at - base) < WORD ? span - (at - base) : WORD;
                if (at < cap)
                    memcpy(dst + at, p, cap - at < k ? cap - at : k);
            }
        }
        // Counts plain bytes even beyond cap, so the total can still be compared with len.
        base += span;
    }
    *off = base;
    return true;
}

bool looks_sparse(const uint8_t *body, size_t len)
{
    if (len < PROBE_BYTES)
        return true;  // too short to judge: the first chunk's size decides
    size_t nonzero = 0;
    for (size_t off = 0; off < PROBE_BYTES; off += RUN_BYTES)
        nonzero += (size_t)__builtin_popcountll(full_mask(body + off));
    const size_t words = PROBE_BYTES / WORD;
    // Sparse means at least an eighth of the probed words are zero.
    return nonzero <= words - words / 8;
}

// One buffer per thread, so successive calls share it; null if allocation fails, and the next call
// tries again.
uint8_t *scratch()
{
    thread_local std::unique_ptr<uint8_t[]> buf;
    if (!buf)
        buf.reset(new (std::nothrow) uint8_t[BUF_BYTES]);
    return buf.get();
}

size_t Receiver::want() const
{
    if (got < WORD_BYTES)
        return WORD_BYTES - got;
    uint32_t word;
    memcpy(&word, buf, WORD_BYTES);
    const size_t whole = WORD_BYTES + (word & ~LAST);
    if (whole > WORD_BYTES + CHUNK_MAX || got >= whole)
        return 0;  // took() refuses it, or the chunk is being decoded
    // The rest of this chunk, and the next one's word with it.
    return whole - got + ((word & LAST) ? 0 : WORD_BYTES);
}

// True means either finished or more input needed; done tells which.
bool Receiver::took(size_t n, uint8_t *dst, size_t cap)
{
    got += n;
    while (!done && got >= WORD_BYTES) {
        uint32_t word;
        memcpy(&word, buf, WORD_BYTES);
        const size_t bytes = word & ~LAST;
        if (bytes == 0 || bytes > CHUNK_MAX)
            return false;
        if (got < WORD_BYTES + bytes)
            return true;
        if (!decode_runs(buf + WORD_BYTES, bytes, dst, cap, len, &off))
            return false;
        got -= WORD_BYTES + bytes;
        if (word & LAST) {
            done = true;
            // A short body, or bytes past its last chunk.
            return off == len && got == 0;
        }
        // Only the last chunk may complete the body.
        if (off == len)
            return false;
        // Moves the next chunk's already received bytes to the front, where the loop expects its
        // length word.
        memmove(buf, buf + WORD_BYTES + bytes, got);
    }
    return true;
}

}  // namespace msg_sparse
