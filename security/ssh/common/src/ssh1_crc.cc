// CRC-32 of protocol 1 (reflected IEEE 802.3 polynomial, initial value 0,
// no final inversion) and the CRC-32 compensation-attack detector.
#include <cstdlib>
#include <cstring>

#include "crypto_engine_ssh1.h"
#include "ssh1_packet.h"

namespace {

// t[0] is the per-byte table; t[k] advances a byte through k more zero
// bytes, so eight bytes fold in with one lookup each (same result).
struct CrcTable {
    uint32_t t[8][256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (int k = 1; k < 8; k++)
            for (uint32_t i = 0; i < 256; i++)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    }
};
const CrcTable kCrc;

constexpr size_t kBlock = 8;
constexpr uint32_t kEmpty = 0xffffffffu;

// Block numbers of a packet near the size bound exceed 16 bits, so the
// table holds 32-bit entries and its size is a size_t.
uint32_t *g_table;
size_t g_table_n = 4096;
bool g_table_made;

// The CRC-32 of v's four bytes, little-endian: one lookup a byte, as
// ssh_crc32 folds eight.
uint32_t crc_of_word(uint32_t v)
{
    const auto &t = kCrc.t;
    return t[3][v & 0xff] ^ t[2][(v >> 8) & 0xff] ^ t[1][(v >> 16) & 0xff] ^ t[0][v >> 24];
}

bool ssh_crc_attack_check_block(const uint8_t *blk, const uint8_t *buf, size_t len)
{
    uint32_t crc = 0;
    for (size_t off = 0; off + kBlock <= len; off += kBlock) {
        uint32_t m = memcmp(buf + off, blk, kBlock) == 0 ? 1 : 0;
        crc = crc_of_word(crc_of_word(crc ^ m));
    }
    return crc == 0;
}

// The table slot of a block: all eight bytes mixed with a key of the
// process. A peer writes the blocks (they are checked before decryption),
// and slots of their first bytes alone let it make every block probe past
// all the others.
size_t slot_of(const uint8_t *b, size_t mask)
{
    static const uint64_t key = [] {
        uint64_t k = 0x6a09e667f3bcc908ull;
        uint8_t *r = nullptr;
        if (crypto_engine_generate_random(sizeof(k), &r, 1) == 0 && r)
            memcpy(&k, r, sizeof(k));
        free(r);
        return k;
    }();
    uint64_t x;
    memcpy(&x, b, sizeof(x));
    x ^= key;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<size_t>(x ^ (x >> 31)) & mask;
}

}  // namespace

extern "C" uint32_t ssh_crc32(const uint8_t *data, size_t len)
{
    const auto &t = kCrc.t;
    uint32_t crc = 0;
    for (; len >= 8; data += 8, len -= 8) {
        uint32_t a = crc ^ (static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                            static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
        crc = t[7][a & 0xff] ^ t[6][(a >> 8) & 0xff] ^ t[5][(a >> 16) & 0xff] ^ t[4][a >> 24] ^ t[3][data[4]] ^
              t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (size_t i = 0; i < len; i++)
        crc = t[0][(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

extern "C" int ssh_crc_attack_detect(const uint8_t *data, size_t len)
{
    size_t blocks = len / kBlock;
    if (len <= 7 * kBlock) {
        for (size_t j = 1; j < blocks; j++)
            for (size_t i = 0; i < j; i++)
                if (memcmp(data + j * kBlock, data + i * kBlock, kBlock) == 0) {
                    if (ssh_crc_attack_check_block(data + j * kBlock, data, len))
                        return 1;
                    break;
                }
        return 0;
    }
    size_t l = g_table_n;
    while (l < blocks * 3 / 2)
        l *= 4;
    if (!g_table_made || l > g_table_n) {
        uint32_t *t = static_cast<uint32_t *>(realloc(g_table, l * sizeof(uint32_t)));
        if (!t)
            return 1;  // cannot check: treat the packet as unsafe
        g_table = t;
        g_table_n = l;
        g_table_made = true;
    }
    // The block check of one block value is a sum over GF(2): the step from
    // block to block is linear, so the check's crc is the XOR, over the
    // blocks equal to the value, of what a 1 at that block becomes by the
    // packet's end. Summed per value as the table finds them, the checks of
    // every repeated value cost one pass, where one check per repeat costs a
    // pass each (a packet of equal blocks, quadratic in its size).
    // The values seen again are listed as found, so the sums are read for
    // those alone, not by a walk over the whole table.
    uint32_t *at_end = static_cast<uint32_t *>(malloc(blocks * 3 * sizeof(uint32_t)));
    if (!at_end)
        return 1;
    uint32_t *sum = at_end + blocks, *repeated = sum + blocks;
    size_t repeats = 0;
    uint32_t v = 1;
    for (size_t j = blocks; j-- > 0;) {
        v = crc_of_word(crc_of_word(v));
        at_end[j] = v;
    }
    const size_t mask = g_table_n - 1;
    static_assert(kEmpty == 0xffffffffu, "every byte of an empty entry is 0xff");
    memset(g_table, 0xff, g_table_n * sizeof(uint32_t));
    // Table entries are block numbers; kRepeated marks a value seen again.
    constexpr uint32_t kRepeated = 0x80000000u;
    int attack = 0;
    for (size_t j = 0; j < blocks; j++) {
        const uint8_t *b = data + j * kBlock;
        size_t i = slot_of(b, mask);
        while (g_table[i] != kEmpty) {
            uint32_t first = g_table[i] & ~kRepeated;
            if (memcmp(b, data + static_cast<size_t>(first) * kBlock, kBlock) == 0)
                break;
            i = (i + 1) & mask;
        }
        if (g_table[i] == kEmpty) {
            g_table[i] = static_cast<uint32_t>(j);
            sum[j] = at_end[j];
        } else {
            uint32_t first = g_table[i] & ~kRepeated;
            if (!(g_table[i] & kRepeated))
                repeated[repeats++] = first;
            g_table[i] |= kRepeated;
            sum[first] ^= at_end[j];
        }
    }
    for (size_t k = 0; k < repeats && !attack; k++)
        if (sum[repeated[k]] == 0)
            attack = 1;
    free(at_end);
    return attack;
}
