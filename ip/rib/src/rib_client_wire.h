/*
 * Big-endian fields of the request and reply layouts, and the optional
 * status out-parameter, shared by the client core's request files.
 */
#pragma once

#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

#include "zumet.h"

inline void rib_wr_be(uint8_t *p, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--, v >>= 8)
        p[i] = (uint8_t)v;
}
// Whole words in network order: one load or store each.
inline uint16_t rib_rd_be16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return ntohs(v);
}
inline uint32_t rib_rd_be32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}
inline void rib_wr_be16(uint8_t *p, uint16_t v)
{
    v = htons(v);
    memcpy(p, &v, 2);
}
inline void rib_wr_be32(uint8_t *p, uint32_t v)
{
    v = htonl(v);
    memcpy(p, &v, 4);
}
// Fields of an item still open in steps are in host order; its finish
// turns each to the wire form in place.
template <class T>
inline T rib_host_rd(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void rib_host_wr(uint8_t *p, T v)
{
    memcpy(p, &v, sizeof v);
}
template <class T>
inline void rib_host_to_wire(uint8_t *p)
{
    rib_wr_be(p, rib_host_rd<T>(p), (int)sizeof(T));
}
inline uint64_t rib_rd_be64(const uint8_t *p) { return (uint64_t)rib_rd_be32(p) << 32 | rib_rd_be32(p + 4); }
// Whether all n bytes at a equal v (a host prefix of ones, a zero address).
inline bool rib_bytes_are(const void *a, uint32_t n, uint8_t v)
{
    auto *p = static_cast<const uint8_t *>(a);
    for (uint32_t i = 0; i < n; i++)
        if (p[i] != v)
            return false;
    return true;
}
// Zeroes N bytes, a multiple of 8 fixed at compile time, in 16-byte
// stores: for an item of a few hundred bytes the string instruction a
// memset of a fixed size becomes costs about three times as much.
template <uint32_t N>
inline void rib_zero_fixed(uint8_t *p)
{
    static_assert(N % 8 == 0, "whole words");
    typedef uint64_t words2 __attribute__((vector_size(16), aligned(1)));
    const words2 z = {0, 0};
#pragma GCC unroll 64
    for (uint32_t i = 0; i + 16 <= N; i += 16)
        memcpy(p + i, &z, 16);
    if (N % 16)
        memset(p + N - 8, 0, 8);
}
inline void rib_set_status(zumet *out, zumet st)
{
    if (out)
        *out = st;
}
