// FIB update messages: encoder over caller memory, and the bounded decoder.
#include "fib_upd_msg_encode.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
// Writes v high byte first, one byte at a time, so the result doesn't depend on the host's byte
// order or on p being aligned. For example, 0x1234 becomes 0x12, 0x34. The wider writers build on
// this one, and the decoder reads back with the matching _be cursor calls.
void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, (uint16_t)(v >> 16));
    put16(p + 2, (uint16_t)v);
}
void put64(uint8_t *p, uint64_t v)
{
    put32(p, (uint32_t)(v >> 32));
    put32(p + 4, (uint32_t)v);
}

// Stands for "no encap id". Zero and -1 count as real ids here: every value but -2 causes the id
// to be sent, so a cleared struct must have its encap ids set to this before use.
constexpr int64_t k_no_id = -2;

// Derives the route's optional sections from its values. Both encap ids share one section, so
// setting either one sends both, and the unset one travels as -2. An aft_txn_id of 0 means absent
// and takes no space.
uint8_t route_sections(const fib_upd_route_t *r)
{
    uint8_t s = r->prefix_encap_id != k_no_id || r->pl_encap_id != k_no_id ? FIB_UPD_ROUTE_SEC_ENCAP_IDS : 0;
    return r->aft_txn_id ? (uint8_t)(s | FIB_UPD_ROUTE_SEC_AFT_TXN) : s;
}

// Works out which sections a path will carry. The sizing pass and the writing pass both call this,
// which is what keeps the computed length and the written bytes in step.
uint16_t path_sections(const fib_upd_path_t &x)
{
    // Bits in the FROM_FIELDS mask are dropped from the stored sec, and the encap id, IDS and
    // VIA_AFT bits are worked out again from the fields below. A caller can therefore fill those
    // fields directly without touching sec, while the other sections depend on their setter having
    // set the bit.
    uint16_t s = (uint16_t)(x.sec & FIB_UPD_PATH_SEC_ALL & ~FIB_UPD_PATH_SEC_FROM_FIELDS);
    if (x.encap_id != k_no_id)
        s |= FIB_UPD_PATH_SEC_ENCAP_ID;
    // One nonzero value is enough to send all four ids; the others go out as zero. When all are
    // zero the section is left out, and the decoder restores the zeros.
    if (x.tunnel_id || x.recursion_len || x.stats_id || x.grouping_id)
        s |= FIB_UPD_PATH_SEC_IDS;
    if (x.via_aft_vrf || x.via_aft_type || x.via_aft_id)
        s |= FIB_UPD_PATH_SEC_VIA_AFT;
    return s;
}

// Whether a path carries no section but its id: most of a download's
// paths, sized and written without going through the other sections.
bool path_plain(uint16_t sections) { return (sections & ~FIB_UPD_PATH_SEC_ENCAP_ID) == 0; }

// Gives the exact encoded length of one path, and must change together with the path loop in the
// route encoder. A path with two labels and an encap id takes 48 fixed bytes, 8 for labels and 8
// for the id, 64 in all.
size_t path_size(const fib_upd_path_t &x)
{
    uint16_t s = path_sections(x);
    size_t n = FIB_UPD_PATH_FIXED + 4u * x.nlabels;
    if (s & FIB_UPD_PATH_SEC_ENCAP_ID)
        n += 8;
    if (path_plain(s))
        return n;
    // The 4 bytes ahead of the entries are a count and three zero bytes; each entry is a type and
    // a value of 4 bytes each. Three entries take 4 + 24 = 28 bytes.
    if (s & FIB_UPD_PATH_SEC_NNH)
        n += 4 + 8u * x.nnnh;
    // The 8 leading bytes hold the count, three zero bytes and the SID format word, followed by 16
    // bytes for each SID.
    if (s & FIB_UPD_PATH_SEC_SRV6_SIDS)
        n += 8 + 16u * x.nsids;
    if (s & FIB_UPD_PATH_SEC_PW)
        n += 16;
    if (s & FIB_UPD_PATH_SEC_VIA_SID)
        n += 20;
    if (s & FIB_UPD_PATH_SEC_TUNNEL)
        n += 20;
    if (s & FIB_UPD_PATH_SEC_SL_ID)
        n += 8;
    if (s & FIB_UPD_PATH_SEC_SUBSCRIBER)
        n += 4;
    if (s & FIB_UPD_PATH_SEC_L2_XCID)
        n += 4;
    if (s & FIB_UPD_PATH_SEC_PNODE)
        n += 16;
    if (s & FIB_UPD_PATH_SEC_QNODE)
        n += 16;
    if (s & FIB_UPD_PATH_SEC_SRV6_END)
        n += 8;
    if (s & FIB_UPD_PATH_SEC_SRV6_ENCAP)
        n += 4;
    if (s & FIB_UPD_PATH_SEC_IDS)
        n += 16;
    if (s & FIB_UPD_PATH_SEC_VIA_AFT)
        n += 16;
    return n;
}

// Tells whether a record with an n-byte body fits, its record head included. The first test keeps
// the unsigned subtraction from wrapping, and n is 64 bits wide so that body lengths summed from
// 32-bit counts don't wrap either.
bool fits(const fib_upd_buf_t *b, uint64_t n)
{
    return b->used <= b->size && (uint64_t)(b->size - b->used) >= FIB_UPD_REC_HEAD_LEN + n;
}

// Marks the buffer as full and gives the caller its error code. The used size and the count stay
// as they were, so the records already written remain a valid message. The flag stays set for the
// life of this descriptor.
int refuse(fib_upd_buf_t *b)
{
    b->out_of_space = 1;
    return -1;
}
}  // namespace

extern "C" {

int fib_upd_msg_encode_module_startup(void) { return 0; }

// Sets up a descriptor over memory that the caller keeps owning. Returns null when mem is null,
// when it can't hold even the message head, or when the descriptor can't be allocated.
fib_upd_buf_t *fib_upd_msg_encode_buffer_init(void *mem, size_t size, uint32_t afi)
{
    if (!mem || size < FIB_UPD_HEAD_LEN)
        return nullptr;
    // Only the descriptor is allocated here. Writing starts just past the message head, whose
    // bytes stay untouched until the bake call fills them in.
    auto *b = static_cast<fib_upd_buf_t *>(calloc(1, sizeof(fib_upd_buf_t)));
    if (!b)
        return nullptr;
    *b = fib_upd_buf_t{static_cast<uint8_t *>(mem), size, FIB_UPD_HEAD_LEN, afi, 0, 0, 0, 0};
    return b;
}

// Releases the descriptor alone; the message memory belongs to the caller and outlives it.
void fib_upd_msg_encode_buffer_free(fib_upd_buf_t *b) { free(b); }

void fib_upd_msg_encode_buffer_add_global_flag(fib_upd_buf_t *b, uint32_t flag) { b->gflags |= flag; }

uint32_t fib_upd_msg_encode_buffer_get_global_flags(const fib_upd_buf_t *b) { return b->gflags; }

// The callback sees the flags gathered so far and returns bits to add. Its result is ORed in, so
// it can't clear a flag that is already set. A null callback changes nothing.
void fib_upd_msg_encode_buffer_conditional_add_global_flags_post_encode(fib_upd_buf_t *b,
                                                                        uint32_t (*cb)(uint32_t, void *), void *ctx)
{
    if (cb)
        b->gflags |= cb(b->gflags, ctx);
}

size_t fib_upd_msg_encode_buffer_get_space_used(const fib_upd_buf_t *b) { return b->used; }
uint32_t fib_upd_msg_encode_buffer_get_count(const fib_upd_buf_t *b) { return b->count; }
int fib_upd_msg_encode_buffer_out_of_space(const fib_upd_buf_t *b) { return b->out_of_space; }

// Writes the message head from the descriptor and returns the total length to send. Flags and
// records added later don't reach the head by themselves, so this comes after the last of them;
// calling it again simply rewrites the head.
size_t fib_upd_msg_encode_buffer_bake_for_fundle(fib_upd_buf_t *b)
{
    put32(b->mem, b->afi);
    put32(b->mem + 4, b->gflags);
    put32(b->mem + 8, b->count);
    return b->used;
}

// Gives the largest body the next record can have. With 150 bytes of memory, 100 used and an
// 8-byte record head, that is 42. Zero can mean either that only the head fits or that not even
// the head does.
size_t fib_upd_msg_encode_buffer_record_space(const fib_upd_buf_t *b)
{
    return fits(b, 0) ? b->size - b->used - FIB_UPD_REC_HEAD_LEN : 0;
}

// Points at where the next record's body goes, leaving a gap for its head. It checks nothing and
// reserves nothing: the caller first makes sure of the room, then writes the body, then commits.
// Until the commit, a second call returns the same place.
uint8_t *fib_upd_msg_encode_buffer_record_body(fib_upd_buf_t *b) { return b->mem + b->used + FIB_UPD_REC_HEAD_LEN; }

// Turns the bytes already written at the body pointer into a record by filling in the head before
// them and moving past both. The body length must be within the space checked beforehand, as it
// isn't checked again here.
void fib_upd_msg_encode_buffer_record_commit(fib_upd_buf_t *b, uint16_t type, size_t body_len)
{
    uint8_t *p = b->mem + b->used;
    put16(p, type);
    // The record's flags field, always sent as zero by this encoder.
    put16(p + 2, 0);
    put32(p + 4, (uint32_t)body_len);
    b->used += FIB_UPD_REC_HEAD_LEN + body_len;
    b->count++;
}

// Formats a one-line summary into the caller's buffer. Text longer than n is cut, and still
// terminated when n is not zero.
void fib_upd_msg_encode_trace_fundle_xmit(const fib_upd_buf_t *b, char *out, size_t n)
{
    snprintf(out, n, "fib update: family %u, flags 0x%x, %u records, %zu bytes", b->afi, b->gflags, b->count,
             b->used);
}

// Starts a table record of two words, the table id and its flags, and remembers where it lies so
// that flags can still be added once later records follow it.
int fib_upd_msg_encode_table(fib_upd_buf_t *b, uint32_t tableid, uint32_t flags)
{
    if (!fits(b, 8))
        return refuse(b);
    uint8_t *p = fib_upd_msg_encode_buffer_record_body(b);
    put32(p, tableid);
    put32(p + 4, flags);
    // Has to be taken before the commit, which moves the used size past this record. It holds the
    // offset of the record's head, not of its body.
    b->last_table = b->used;
    fib_upd_msg_encode_buffer_record_commit(b, FIB_UPD_REC_TABLE, 8);
    return 0;
}

// Adds flags to the most recent table record by patching its encoded bytes in place; earlier
// tables can't be reached.
void fib_upd_msg_encode_table_add_flags(fib_upd_buf_t *b, uint32_t flags)
{
    // Offset 0 can stand for "no table yet" because the message head lies there, so no record ever
    // starts at 0.
    if (!b->last_table)
        return;
    // Skips the record head and the table id to reach the flags word. For a table that comes first
    // in the message this is 12 + 8 + 4 = 24 bytes from the start.
    uint8_t *p = b->mem + b->last_table + FIB_UPD_REC_HEAD_LEN + 4;
    // Reads the stored big-endian word back byte by byte, adds the new bits and writes it out in
    // the same order, so flags given at first are kept.
    put32(p, ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]) | flags);
}

int fib_upd_msg_encode_attribute(fib_upd_buf_t *b, uint32_t attr_id, uint32_t flags, const uint8_t *data,
                                 uint32_t len)
{
    // The sum is done in 64 bits: 12 added to a length near the 32-bit limit would otherwise wrap
    // to a small number and pass the space check.
    uint64_t body = 12 + (uint64_t)len;
    // A nonzero length with no data is refused in the same way as a lack of room, so it also sets
    // the out-of-space flag. An empty attribute with null data is accepted.
    if ((len && !data) || !fits(b, body))
        return refuse(b);
    uint8_t *p = fib_upd_msg_encode_buffer_record_body(b);
    put32(p, attr_id);
    put32(p + 4, flags);
    put32(p + 8, len);
    if (len)
        memcpy(p + 12, data, len);
    fib_upd_msg_encode_buffer_record_commit(b, FIB_UPD_REC_ATTRIBUTE, (size_t)body);
    return 0;
}

// Writes type, op and both lengths, then the key and the data back to back with no padding. A
// 3-byte key puts the data at body offset 19. Either part may be empty.
int fib_upd_msg_encode_opaque(fib_upd_buf_t *b, uint32_t type, uint32_t op, const uint8_t *key, uint32_t key_len,
                              const uint8_t *data, uint32_t data_len)
{
    uint64_t body = 16 + (uint64_t)key_len + data_len;
    // Returns before the buffer is touched, so the out-of-space flag stays clear and the caller
    // can tell this from a full buffer.
    if (type == 0)
        return -1;  // an attribute's type: not an opaque record
    if ((key_len && !key) || (data_len && !data) || !fits(b, body))
        return refuse(b);
    uint8_t *p = fib_upd_msg_encode_buffer_record_body(b);
    put32(p, type);
    put32(p + 4, op);
    put32(p + 8, key_len);
    put32(p + 12, data_len);
    if (key_len)
        memcpy(p + 16, key, key_len);
    if (data_len)
        memcpy(p + 16 + key_len, data, data_len);
    fib_upd_msg_encode_buffer_record_commit(b, FIB_UPD_REC_OPAQUE, (size_t)body);
    return 0;
}

namespace {
// Shared by the encoder and the decoder, so both accept the same records. The memchr test demands
// a terminator inside the name array, which lets later code treat the name as a string.
bool srv6_valid(const fib_upd_srv6_t *s)
{
    return (s->object == FIB_UPD_SRV6_LOCATOR || s->object == FIB_UPD_SRV6_SID) &&
           (s->op == FIB_UPD_SRV6_ADD || s->op == FIB_UPD_SRV6_DELETE) && s->prefix_len <= 128 &&
           s->operational <= 1 && memchr(s->name, 0, sizeof s->name) != nullptr;
}
}  // namespace

int fib_upd_msg_encode_srv6(fib_upd_buf_t *b, const fib_upd_srv6_t *s)
{
    // Bad contents return -1 without setting the out-of-space flag; only a lack of room sets it.
    if (!s || !srv6_valid(s))
        return -1;
    if (!fits(b, FIB_UPD_SRV6_LEN))
        return refuse(b);
    uint8_t *p = fib_upd_msg_encode_buffer_record_body(b);
    p[0] = s->object;
    p[1] = s->op;
    p[2] = s->prefix_len;
    p[3] = s->operational;
    put32(p + 4, s->locator_id);
    put32(p + 8, s->function);
    put32(p + 12, s->format);
    put32(p + 16, s->behavior);
    put32(p + 20, s->algorithm);
    memcpy(p + 24, s->prefix, 16);
    memcpy(p + 40, s->adjacency, 16);
    // The whole name field is zeroed before the copy, so bytes lying after the terminator in the
    // caller's struct don't go out in the message.
    memset(p + 56, 0, FIB_UPD_SRV6_NAME_LEN);
    memcpy(p + 56, s->name, strnlen(s->name, FIB_UPD_SRV6_NAME_LEN));
    fib_upd_msg_encode_buffer_record_commit(b, FIB_UPD_REC_SRV6, FIB_UPD_SRV6_LEN);
    return 0;
}

int fib_upd_msg_encode_route_label_verify(fib_upd_buf_t *b, uint32_t scan_id, uint32_t count, const uint8_t *entries)
{
    // The count is widened before multiplying so that a large one can't wrap. The entries are
    // copied as they are, so the caller supplies them already in their encoded form.
    uint64_t body = 8 + (uint64_t)count * FIB_UPD_VERIFY_ENTRY_LEN;
    if ((count && !entries) || !fits(b, body))
        return refuse(b);
    uint8_t *p = fib_upd_msg_encode_buffer_record_body(b);
    put32(p, scan_id);
    put32(p + 4, count);
    if (count)
        memcpy(p + 8, entries, (size_t)count * FIB_UPD_VERIFY_ENTRY_LEN);
    fib_upd_msg_encode_buffer_record_commit(b, FIB_UPD_REC_LABEL_VERIFY, (size_t)body);
    return 0;
}

// The zeroed route isn't ready to encode: it has no buffer, and its encap ids of 0 would count as
// real ids. The init call must come first, and again for each route that reuses the memory.
fib_upd_route_t *fib_upd_msg_encode_route_alloc(void)
{
    return static_cast<fib_upd_route_t *>(calloc(1, sizeof(fib_upd_route_t)));
}

void fib_upd_msg_encode_route_free(fib_upd_route_t *r) { free(r); }

void fib_upd_msg_encode_route_init(fib_upd_route_t *r, fib_upd_buf_t *b)
{
    // Clears only the members declared ahead of the path array, which spares wiping every path
    // slot for each route; a slot is cleared when it is added. A new member that must start at
    // zero for each route has to be declared before paths.
    memset(r, 0, offsetof(fib_upd_route_t, paths));
    r->buf = b;
    r->prefix_encap_id = -2;
    r->pl_encap_id = -2;
}

// Appends one entry, and marks both the section, which makes it travel, and the kind, which is
// sent in the path's fixed part. A full list returns -1 and leaves the path unchanged.
int fib_upd_msg_encode_path_add_nnh(fib_upd_path_t *p, uint32_t type, uint32_t value)
{
    if (p->nnnh >= FIB_UPD_MAX_NNH)
        return -1;
    p->nnh[p->nnnh].type = type;
    p->nnh[p->nnnh++].value = value;
    p->sec |= FIB_UPD_PATH_SEC_NNH;
    p->kinds |= FIB_UPD_PATH_KIND_NNH;
    return 0;
}

// Replaces the whole SID list instead of appending to it. The limit is tested before the copy and
// before n is narrowed to 8 bits. With n of 0 the section is still sent, holding a zero count and
// the format.
int fib_upd_msg_encode_path_set_srv6_sids(fib_upd_path_t *p, uint32_t n, const uint8_t (*sids)[16])
{
    if (n > FIB_UPD_MAX_SIDS || (n && !sids))
        return -1;
    memcpy(p->sids, sids, 16u * n);
    p->nsids = (uint8_t)n;
    p->sec |= FIB_UPD_PATH_SEC_SRV6_SIDS;
    p->kinds |= FIB_UPD_PATH_KIND_SRV6;
    return 0;
}

// Sets no section bit: the format travels inside the SID list section, so it is sent only if the
// SID list has been set as well.
void fib_upd_msg_encode_path_set_srv6_sid_format(fib_upd_path_t *p, uint32_t fmt) { p->sid_fmt = fmt; }

void fib_upd_msg_encode_path_set_pw(fib_upd_path_t *p, uint32_t ac, uint32_t xc, uint32_t shg, uint32_t bridge)
{
    p->pw_ac_ifh = ac;
    p->pw_xconnect_id = xc;
    p->pw_shg_id = shg;
    p->pw_bridge_id = bridge;
    p->sec |= FIB_UPD_PATH_SEC_PW;
}

void fib_upd_msg_encode_path_set_via_srv6_sid(fib_upd_path_t *p, const uint8_t *sid, uint32_t rec_len)
{
    memcpy(p->via_sid, sid, 16);
    p->via_sid_rec_len = rec_len;
    p->sec |= FIB_UPD_PATH_SEC_VIA_SID;
    p->kinds |= FIB_UPD_PATH_KIND_SRV6;
}

void fib_upd_msg_encode_path_set_tunnel(fib_upd_path_t *p, uint32_t flags, uint32_t evni, uint64_t rtep, uint8_t type)
{
    p->tunnel_flags = flags;
    p->evni = evni;
    p->rtep_id = rtep;
    p->tunnel_type = type;
    p->sec |= FIB_UPD_PATH_SEC_TUNNEL;
}

// The section is sent for every id type, but only the SRv6 type also marks the path as an SRv6
// one.
void fib_upd_msg_encode_path_set_sl_id(fib_upd_path_t *p, uint32_t type, uint32_t id)
{
    p->sl_id_type = type;
    p->sl_id = id;
    p->sec |= FIB_UPD_PATH_SEC_SL_ID;
    if (type == FIB_UPD_SL_ID_SRV6)
        p->kinds |= FIB_UPD_PATH_KIND_SRV6;
}

void fib_upd_msg_encode_path_set_subscriber_intf(fib_upd_path_t *p, uint32_t ifh)
{
    p->subscriber_ifh = ifh;
    p->sec |= FIB_UPD_PATH_SEC_SUBSCRIBER;
}

void fib_upd_msg_encode_path_set_l2_subscriber_xcid(fib_upd_path_t *p, uint32_t id)
{
    p->l2_xconnect_id = id;
    p->sec |= FIB_UPD_PATH_SEC_L2_XCID;
}

void fib_upd_msg_encode_path_set_pnode(fib_upd_path_t *p, const uint8_t *addr)
{
    memcpy(p->pnode, addr, 16);
    p->sec |= FIB_UPD_PATH_SEC_PNODE;
}

void fib_upd_msg_encode_path_set_qnode(fib_upd_path_t *p, const uint8_t *addr)
{
    memcpy(p->qnode, addr, 16);
    p->sec |= FIB_UPD_PATH_SEC_QNODE;
}

// Shares its section with the local SID format. Calling either setter sends both words, and the
// one not set goes out as the zero left when the path was added.
void fib_upd_msg_encode_path_set_srv6_end_op(fib_upd_path_t *p, uint32_t op)
{
    p->srv6_end_op = op;
    p->sec |= FIB_UPD_PATH_SEC_SRV6_END;
}

void fib_upd_msg_encode_path_set_srv6_local_sid_format(fib_upd_path_t *p, uint32_t fmt)
{
    p->srv6_local_sid_fmt = fmt;
    p->sec |= FIB_UPD_PATH_SEC_SRV6_END;
}

void fib_upd_msg_encode_path_set_srv6_encap_op(fib_upd_path_t *p, uint32_t op)
{
    p->srv6_encap_op = op;
    p->sec |= FIB_UPD_PATH_SEC_SRV6_ENCAP;
}

// Marks the path's kind without adding a section, for an SRv6 path that has none of the setters'
// data to carry.
void fib_upd_msg_encode_path_set_srv6(fib_upd_path_t *p) { p->kinds |= FIB_UPD_PATH_KIND_SRV6; }

// Passing -2 takes the id away again; any other value, 0 included, is sent.
void fib_upd_msg_encode_route_set_prefix_encap_id(fib_upd_route_t *r, int64_t id) { r->prefix_encap_id = id; }
void fib_upd_msg_encode_route_set_pl_encap_id(fib_upd_route_t *r, int64_t id) { r->pl_encap_id = id; }
void fib_upd_msg_encode_path_set_encap_id(fib_upd_path_t *p, int64_t id) { p->encap_id = id; }

void fib_upd_msg_encode_route_set_prefix(fib_upd_route_t *r, const uint8_t *prefix, uint8_t len)
{
    memcpy(r->prefix, prefix, 16);
    r->prefix_len = len;
}
void fib_upd_msg_encode_route_set_version(fib_upd_route_t *r, uint64_t v) { r->version = v; }
void fib_upd_msg_encode_route_add_flags(fib_upd_route_t *r, uint32_t f) { r->flags |= f; }
void fib_upd_msg_encode_route_add_flags2(fib_upd_route_t *r, uint32_t f) { r->flags2 |= f; }
void fib_upd_msg_encode_route_add_ext_flags(fib_upd_route_t *r, uint32_t f) { r->ext_flags |= f; }
void fib_upd_msg_encode_route_set_li_type(fib_upd_route_t *r, uint8_t t) { r->li_type = t; }
void fib_upd_msg_encode_route_set_stats_type(fib_upd_route_t *r, uint8_t t) { r->stats_type = t; }
void fib_upd_msg_encode_route_set_rr_disabled(fib_upd_route_t *r, uint8_t d) { r->rr_disabled = d; }
void fib_upd_msg_encode_route_set_iid_type(fib_upd_route_t *r, uint8_t t) { r->iid_type = t; }
void fib_upd_msg_encode_route_set_aft_txn_id(fib_upd_route_t *r, uint64_t id) { r->aft_txn_id = id; }
void fib_upd_msg_encode_route_set_origin(fib_upd_route_t *r, uint8_t code) { r->origin = code; }

// Claims the next path slot and returns its index, or -1 when the route is full. The path setters
// are to be used on a slot only after this, since it still holds whatever an earlier route left in
// it.
int fib_upd_msg_encode_route_add_path(fib_upd_route_t *r)
{
    if (r->npaths >= FIB_UPD_MAX_PATHS)
        return -1;
    // The label, NNH and SID arrays are most of a path and are read only
    // up to their counts: the rest is cleared, which was a good part of a
    // many-path route's encoding.
    auto *x = reinterpret_cast<uint8_t *>(&r->paths[r->npaths]);
    // The four ranges below rest on the order of the struct's members: labels, nnh and sids are
    // each skipped up to the member that follows them. A field added between one of these arrays
    // and that next member would keep stale data, and reordering them could make a range run
    // backwards.
    auto clear = [x](size_t from, size_t to) { memset(x + from, 0, to - from); };
    clear(0, offsetof(fib_upd_path_t, labels));
    clear(offsetof(fib_upd_path_t, encap_id), offsetof(fib_upd_path_t, nnh));
    clear(offsetof(fib_upd_path_t, nsids), offsetof(fib_upd_path_t, sids));
    clear(offsetof(fib_upd_path_t, pw_ac_ifh), sizeof(fib_upd_path_t));
    // The clearing above left this at 0, which would be sent as a real id, so it is put back to
    // "none".
    r->paths[r->npaths].encap_id = -2;
    return r->npaths++;
}

// Replaces the label stack. An empty stack is allowed and doesn't mark the path as labelled.
int fib_upd_msg_encode_path_set_labels(fib_upd_path_t *p, uint32_t n, const uint32_t *labels)
{
    if (n > FIB_UPD_MAX_LABELS)
        return -1;
    memcpy(p->labels, labels, n * sizeof *labels);
    p->nlabels = (uint8_t)n;
    if (n)
        p->kinds |= FIB_UPD_PATH_KIND_LABELLED;
    return 0;
}

int fib_upd_msg_encode_route_add_label_nbr(fib_upd_route_t *r, uint32_t tableid, const uint8_t *addr)
{
    if (r->nlabel_nbrs >= FIB_UPD_MAX_LABEL_NBRS)
        return -1;
    fib_upd_label_nbr_t &n = r->label_nbrs[r->nlabel_nbrs++];
    n.tableid = tableid;
    memcpy(n.addr, addr, 16);
    return 0;
}

// Computes the exact body length without writing, so that the encoder can check the space once and
// then write freely. A route with no optional sections and one plain path with two labels takes 60
// + 48 + 8 = 116 bytes.
size_t fib_upd_msg_encode_route_size(const fib_upd_route_t *r)
{
    size_t n = FIB_UPD_ROUTE_FIXED;
    const uint8_t s = route_sections(r);
    if (s & FIB_UPD_ROUTE_SEC_ENCAP_IDS)
        n += 16;
    if (s & FIB_UPD_ROUTE_SEC_AFT_TXN)
        n += 8;
    for (uint16_t i = 0; i < r->npaths; i++)
        n += path_size(r->paths[i]);
    return n + (size_t)FIB_UPD_LABEL_NBR_LEN * r->nlabel_nbrs;
}

// Tells whether the route could go into an empty buffer of this size behind the table record it
// needs: the message head, two record heads, the 8-byte table body and the route. For a 116-byte
// route that is 12 + 16 + 8 + 116 = 152 bytes. When it returns 0, starting a new message of the
// same size won't help.
int fib_upd_msg_encode_route_fits_empty(const fib_upd_route_t *r)
{
    const fib_upd_buf_t *b = r->buf;
    uint64_t need = FIB_UPD_HEAD_LEN + 2u * FIB_UPD_REC_HEAD_LEN + 8u + (uint64_t)fib_upd_msg_encode_route_size(r);
    return b && need <= b->size;
}

int fib_upd_msg_encode_opaque_fits_empty(const fib_upd_buf_t *b, uint32_t type, uint32_t key_len, uint32_t data_len)
{
    // Type 0 is sized as an attribute record, which has a 12-byte lead and no key, so key_len is
    // ignored for it.
    uint64_t body = type == 0 ? 12u + (uint64_t)data_len : 16u + (uint64_t)key_len + data_len;
    return b && FIB_UPD_HEAD_LEN + 2u * FIB_UPD_REC_HEAD_LEN + 8u + body <= b->size;
}

// Writes the whole route as one record or nothing at all. On failure the used size and count are
// unchanged, so the same route can be encoded again into another buffer.
int fib_upd_msg_encode_route_encode(fib_upd_route_t *r)
{
    fib_upd_buf_t *b = r->buf;
    size_t n = fib_upd_msg_encode_route_size(r);
    // A route with no buffer returns a plain -1, as there is no descriptor to mark as full.
    if (!b || !fits(b, n))
        return b ? refuse(b) : -1;
    uint8_t *p = fib_upd_msg_encode_buffer_record_body(b);
    memset(p, 0, FIB_UPD_ROUTE_FIXED);
    p[0] = r->prefix_len;
    p[1] = r->nlabel_nbrs;
    put16(p + 2, r->npaths);
    memcpy(p + 4, r->prefix, 16);
    put64(p + 20, r->version);
    put32(p + 28, r->flags);
    put32(p + 32, r->flags2);
    put32(p + 36, r->ext_flags);
    put32(p + 40, r->attr_id);
    put32(p + 44, r->local_label);
    p[48] = r->label_type;
    p[49] = r->li_type;
    p[50] = r->traffic_index;
    p[51] = r->flow_tag;
    p[52] = r->fwd_class;
    p[53] = r->origin;
    p[54] = r->rr_disabled;
    p[55] = r->stats_type;
    put16(p + 56, r->qppb);
    p[58] = r->iid_type;
    // The sections byte ends the fixed part and tells the decoder what follows. The tests below
    // read it back, so what is announced and what is written can't differ.
    p[59] = route_sections(r);
    uint8_t *q = p + FIB_UPD_ROUTE_FIXED;
    if (p[59] & FIB_UPD_ROUTE_SEC_ENCAP_IDS) {
        // The cast keeps the bit pattern, so -2 goes out as 0xFFFFFFFFFFFFFFFE and the decoder's
        // cast turns it back into -2.
        put64(q, (uint64_t)r->prefix_encap_id);
        put64(q + 8, (uint64_t)r->pl_encap_id);
        q += 16;
    }
    if (p[59] & FIB_UPD_ROUTE_SEC_AFT_TXN) {
        put64(q, r->aft_txn_id);
        q += 8;
    }
    for (uint16_t i = 0; i < r->npaths; i++) {
        const fib_upd_path_t &x = r->paths[i];
        put32(q, x.flags);
        put32(q + 4, x.weight);
        put32(q + 8, x.ifhandle);
        put32(q + 12, x.nh_tableid);
        memcpy(q + 16, x.nexthop, 16);
        put16(q + 32, x.path_id);
        put16(q + 34, x.backup_id);
        put32(q + 36, x.nhid);
        put32(q + 40, x.via_label);
        q[44] = x.kinds;
        q[45] = x.nlabels;
        // Derived from the fields again instead of taken from x.sec, just as the sizing did,
        // because sec alone may lack the sections that come from field values.
        uint16_t sec = path_sections(x);
        put16(q + 46, sec);
        q += FIB_UPD_PATH_FIXED;
        for (uint8_t k = 0; k < x.nlabels; k++, q += 4)
            put32(q, x.labels[k]);
        // Handled before the plain-path shortcut, because a plain path may still carry this one
        // section.
        if (sec & FIB_UPD_PATH_SEC_ENCAP_ID) {
            put64(q, (uint64_t)x.encap_id);
            q += 8;
        }
        if (path_plain(sec))
            continue;
        // From here on the sections follow in a fixed order with no type or length of their own.
        // The decoder has to test the same bits in the same order, or everything after the first
        // mismatch is misread.
        if (sec & FIB_UPD_PATH_SEC_NNH) {
            memset(q, 0, 4);
            q[0] = x.nnnh;
            q += 4;
            for (uint8_t k = 0; k < x.nnnh; k++, q += 8) {
                put32(q, x.nnh[k].type);
                put32(q + 4, x.nnh[k].value);
            }
        }
        if (sec & FIB_UPD_PATH_SEC_SRV6_SIDS) {
            memset(q, 0, 4);
            q[0] = x.nsids;
            put32(q + 4, x.sid_fmt);
            memcpy(q + 8, x.sids, 16u * x.nsids);
            q += 8 + 16u * x.nsids;
        }
        if (sec & FIB_UPD_PATH_SEC_PW) {
            put32(q, x.pw_ac_ifh);
            put32(q + 4, x.pw_xconnect_id);
            put32(q + 8, x.pw_shg_id);
            put32(q + 12, x.pw_bridge_id);
            q += 16;
        }
        if (sec & FIB_UPD_PATH_SEC_VIA_SID) {
            memcpy(q, x.via_sid, 16);
            put32(q + 16, x.via_sid_rec_len);
            q += 20;
        }
        if (sec & FIB_UPD_PATH_SEC_TUNNEL) {
            put32(q, x.tunnel_flags);
            put32(q + 4, x.evni);
            put64(q + 8, x.rtep_id);
            q[16] = x.tunnel_type;
            // The padding is written out explicitly because the caller's memory isn't cleared
            // beforehand, and old bytes would otherwise be sent.
            q[17] = q[18] = q[19] = 0;
            q += 20;
        }
        if (sec & FIB_UPD_PATH_SEC_SL_ID) {
            put32(q, x.sl_id_type);
            put32(q + 4, x.sl_id);
            q += 8;
        }
        if (sec & FIB_UPD_PATH_SEC_SUBSCRIBER) {
            put32(q, x.subscriber_ifh);
            q += 4;
        }
        if (sec & FIB_UPD_PATH_SEC_L2_XCID) {
            put32(q, x.l2_xconnect_id);
            q += 4;
        }
        if (sec & FIB_UPD_PATH_SEC_PNODE) {
            memcpy(q, x.pnode, 16);
            q += 16;
        }
        if (sec & FIB_UPD_PATH_SEC_QNODE) {
            memcpy(q, x.qnode, 16);
            q += 16;
        }
        if (sec & FIB_UPD_PATH_SEC_SRV6_END) {
            put32(q, x.srv6_end_op);
            put32(q + 4, x.srv6_local_sid_fmt);
            q += 8;
        }
        if (sec & FIB_UPD_PATH_SEC_SRV6_ENCAP) {
            put32(q, x.srv6_encap_op);
            q += 4;
        }
        if (sec & FIB_UPD_PATH_SEC_IDS) {
            put32(q, x.tunnel_id);
            put32(q + 4, x.recursion_len);
            put32(q + 8, x.stats_id);
            put32(q + 12, x.grouping_id);
            q += 16;
        }
        if (sec & FIB_UPD_PATH_SEC_VIA_AFT) {
            put32(q, x.via_aft_vrf);
            put32(q + 4, x.via_aft_type);
            put64(q + 8, x.via_aft_id);
            q += 16;
        }
    }
    // Label neighbours come after all the paths, each as a table id and a 16-byte address; their
    // number was already given in the fixed part.
    for (uint8_t i = 0; i < r->nlabel_nbrs; i++, q += FIB_UPD_LABEL_NBR_LEN) {
        put32(q, r->label_nbrs[i].tableid);
        memcpy(q + 4, r->label_nbrs[i].addr, 16);
    }
    // Commits the length computed before writing, not the distance q has moved, so the two must
    // agree for the next record to start in the right place.
    fib_upd_msg_encode_buffer_record_commit(b, FIB_UPD_REC_ROUTE, n);
    return 0;
}

// The first two results are ignored because a failed cursor stays failed, so the last read reports
// for all three. The decoders below lean on this too, and check once after a run of reads.
int fib_upd_msg_decode_head(plat_cursor *c, fib_upd_head_t *h)
{
    cursor_get_u32_be(c, &h->afi);
    cursor_get_u32_be(c, &h->gflags);
    return cursor_get_u32_be(c, &h->count);
}

// Returns 0 with a record, 1 when the input ends exactly on a record boundary, and -1 when it is
// malformed or an earlier read has failed. The failure test comes first so that a broken cursor
// isn't mistaken for the end.
int fib_upd_msg_decode_next(plat_cursor *c, fib_upd_rec_t *rec)
{
    if (c->failed)
        return -1;
    if (cursor_left(c) == 0)
        return 1;
    cursor_get_u16_be(c, &rec->type);
    cursor_get_u16_be(c, &rec->flags);
    cursor_get_u32_be(c, &rec->len);
    if (cursor_get_span(c, &rec->body, rec->len) != 0)
        return -1;
    return 0;
}

int fib_upd_msg_decode_table(const fib_upd_rec_t *rec, uint32_t *tableid, uint32_t *flags)
{
    if (rec->type != FIB_UPD_REC_TABLE)
        return -1;
    plat_cursor c;
    cursor_init(&c, rec->body, rec->len);
    cursor_get_u32_be(&c, tableid);
    cursor_get_u32_be(&c, flags);
    return cursor_end(&c);
}

namespace {
// The attribute sections of a path (counts checked before their entries).
int decode_path_attrs(plat_cursor *c, fib_upd_path_t &x, uint16_t sec)
{
    // Keeps only the bits that the setters would have stored. The others are worked out from the
    // decoded fields if the route is encoded again.
    x.sec = (uint16_t)(sec & ~FIB_UPD_PATH_SEC_FROM_FIELDS);
    x.nnnh = x.nsids = 0;
    x.sid_fmt = 0;
    // A record reused across routes keeps nothing of the last one.
    x.pw_ac_ifh = x.pw_xconnect_id = x.pw_shg_id = x.pw_bridge_id = 0;
    memset(x.via_sid, 0, sizeof x.via_sid);
    x.via_sid_rec_len = x.tunnel_flags = x.evni = x.sl_id_type = x.sl_id = 0;
    x.rtep_id = 0;
    x.tunnel_type = 0;
    x.subscriber_ifh = x.l2_xconnect_id = 0;
    memset(x.pnode, 0, sizeof x.pnode);
    memset(x.qnode, 0, sizeof x.qnode);
    x.srv6_end_op = x.srv6_local_sid_fmt = x.srv6_encap_op = 0;
    // Receives the padding bytes, which are read past but not compared with zero.
    uint8_t spare[3];
    if (sec & FIB_UPD_PATH_SEC_NNH) {
        cursor_get_u8(c, &x.nnnh);
        cursor_get_bytes(c, spare, 3);
        // The count comes from the input and bounds the writes into a fixed array, so it is
        // checked before the loop starts.
        if (c->failed || x.nnnh > FIB_UPD_MAX_NNH)
            return -1;
        for (uint8_t k = 0; k < x.nnnh; k++) {
            cursor_get_u32_be(c, &x.nnh[k].type);
            cursor_get_u32_be(c, &x.nnh[k].value);
        }
    }
    if (sec & FIB_UPD_PATH_SEC_SRV6_SIDS) {
        cursor_get_u8(c, &x.nsids);
        cursor_get_bytes(c, spare, 3);
        cursor_get_u32_be(c, &x.sid_fmt);
        if (c->failed || x.nsids > FIB_UPD_MAX_SIDS)
            return -1;
        for (uint8_t k = 0; k < x.nsids; k++)
            cursor_get_bytes(c, x.sids[k], 16);
    }
    if (sec & FIB_UPD_PATH_SEC_PW) {
        cursor_get_u32_be(c, &x.pw_ac_ifh);
        cursor_get_u32_be(c, &x.pw_xconnect_id);
        cursor_get_u32_be(c, &x.pw_shg_id);
        cursor_get_u32_be(c, &x.pw_bridge_id);
    }
    if (sec & FIB_UPD_PATH_SEC_VIA_SID) {
        cursor_get_bytes(c, x.via_sid, 16);
        cursor_get_u32_be(c, &x.via_sid_rec_len);
    }
    if (sec & FIB_UPD_PATH_SEC_TUNNEL) {
        cursor_get_u32_be(c, &x.tunnel_flags);
        cursor_get_u32_be(c, &x.evni);
        cursor_get_u64_be(c, &x.rtep_id);
        cursor_get_u8(c, &x.tunnel_type);
        cursor_get_bytes(c, spare, 3);
    }
    if (sec & FIB_UPD_PATH_SEC_SL_ID) {
        cursor_get_u32_be(c, &x.sl_id_type);
        cursor_get_u32_be(c, &x.sl_id);
    }
    if (sec & FIB_UPD_PATH_SEC_SUBSCRIBER)
        cursor_get_u32_be(c, &x.subscriber_ifh);
    if (sec & FIB_UPD_PATH_SEC_L2_XCID)
        cursor_get_u32_be(c, &x.l2_xconnect_id);
    if (sec & FIB_UPD_PATH_SEC_PNODE)
        cursor_get_bytes(c, x.pnode, 16);
    if (sec & FIB_UPD_PATH_SEC_QNODE)
        cursor_get_bytes(c, x.qnode, 16);
    if (sec & FIB_UPD_PATH_SEC_SRV6_END) {
        cursor_get_u32_be(c, &x.srv6_end_op);
        cursor_get_u32_be(c, &x.srv6_local_sid_fmt);
    }
    if (sec & FIB_UPD_PATH_SEC_SRV6_ENCAP)
        cursor_get_u32_be(c, &x.srv6_encap_op);
    // Cleared whether or not the section is present, since its absence means that all four are
    // zero and the path slot may hold an earlier route's values.
    x.tunnel_id = x.recursion_len = x.stats_id = x.grouping_id = 0;
    if (sec & FIB_UPD_PATH_SEC_IDS) {
        cursor_get_u32_be(c, &x.tunnel_id);
        cursor_get_u32_be(c, &x.recursion_len);
        cursor_get_u32_be(c, &x.stats_id);
        cursor_get_u32_be(c, &x.grouping_id);
    }
    x.via_aft_vrf = x.via_aft_type = 0;
    x.via_aft_id = 0;
    if (sec & FIB_UPD_PATH_SEC_VIA_AFT) {
        cursor_get_u32_be(c, &x.via_aft_vrf);
        cursor_get_u32_be(c, &x.via_aft_type);
        cursor_get_u64_be(c, &x.via_aft_id);
    }
    return c->failed ? -1 : 0;
}
}  // namespace

// Fills a caller's route that may be reused from one record to the next. On -1 the route is only
// partly written and its counts may exceed the arrays, so it may be read only after a 0.
int fib_upd_msg_decode_route(const fib_upd_rec_t *rec, fib_upd_route_t *r)
{
    if (rec->type != FIB_UPD_REC_ROUTE)
        return -1;
    plat_cursor c;
    cursor_init(&c, rec->body, rec->len);
    memset(r, 0, offsetof(fib_upd_route_t, paths));
    // An absent encap section must read as "no id", and the zeros from the memset would not mean
    // that.
    r->prefix_encap_id = k_no_id;
    r->pl_encap_id = k_no_id;
    cursor_get_u8(&c, &r->prefix_len);
    cursor_get_u8(&c, &r->nlabel_nbrs);
    cursor_get_u16_be(&c, &r->npaths);
    cursor_get_bytes(&c, r->prefix, 16);
    cursor_get_u64_be(&c, &r->version);
    cursor_get_u32_be(&c, &r->flags);
    cursor_get_u32_be(&c, &r->flags2);
    cursor_get_u32_be(&c, &r->ext_flags);
    cursor_get_u32_be(&c, &r->attr_id);
    cursor_get_u32_be(&c, &r->local_label);
    cursor_get_u8(&c, &r->label_type);
    cursor_get_u8(&c, &r->li_type);
    cursor_get_u8(&c, &r->traffic_index);
    cursor_get_u8(&c, &r->flow_tag);
    cursor_get_u8(&c, &r->fwd_class);
    cursor_get_u8(&c, &r->origin);
    cursor_get_u8(&c, &r->rr_disabled);
    cursor_get_u8(&c, &r->stats_type);
    cursor_get_u16_be(&c, &r->qppb);
    cursor_get_u8(&c, &r->iid_type);
    uint8_t rsec = 0;
    cursor_get_u8(&c, &rsec);
    // The counts are checked against the array sizes before any loop uses them. Unknown section
    // bits are an error because sections carry no length, so one that isn't understood couldn't be
    // skipped.
    if (c.failed || r->npaths > FIB_UPD_MAX_PATHS || r->prefix_len > 128 || r->nlabel_nbrs > FIB_UPD_MAX_LABEL_NBRS ||
        (rsec & ~(FIB_UPD_ROUTE_SEC_ENCAP_IDS | FIB_UPD_ROUTE_SEC_AFT_TXN)))
        return -1;
    if (rsec & FIB_UPD_ROUTE_SEC_ENCAP_IDS) {
        uint64_t a = 0, b = 0;
        cursor_get_u64_be(&c, &a);
        cursor_get_u64_be(&c, &b);
        r->prefix_encap_id = (int64_t)a;
        r->pl_encap_id = (int64_t)b;
    }
    if (rsec & FIB_UPD_ROUTE_SEC_AFT_TXN)
        cursor_get_u64_be(&c, &r->aft_txn_id);
    for (uint16_t i = 0; i < r->npaths; i++) {
        fib_upd_path_t &x = r->paths[i];
        // Set for each path because slots are not cleared between routes; the value is replaced
        // only if the section is present.
        x.encap_id = k_no_id;
        cursor_get_u32_be(&c, &x.flags);
        cursor_get_u32_be(&c, &x.weight);
        cursor_get_u32_be(&c, &x.ifhandle);
        cursor_get_u32_be(&c, &x.nh_tableid);
        cursor_get_bytes(&c, x.nexthop, 16);
        cursor_get_u16_be(&c, &x.path_id);
        cursor_get_u16_be(&c, &x.backup_id);
        cursor_get_u32_be(&c, &x.nhid);
        cursor_get_u32_be(&c, &x.via_label);
        cursor_get_u8(&c, &x.kinds);
        cursor_get_u8(&c, &x.nlabels);
        uint16_t sec = 0;
        cursor_get_u16_be(&c, &sec);
        // Checks this path's label count and section bits before its labels are stored, for the
        // same reasons as the route's own counts.
        if (c.failed || x.nlabels > FIB_UPD_MAX_LABELS || (sec & ~FIB_UPD_PATH_SEC_ALL))
            return -1;
        for (uint8_t k = 0; k < x.nlabels; k++)
            cursor_get_u32_be(&c, &x.labels[k]);
        if (sec & FIB_UPD_PATH_SEC_ENCAP_ID) {
            uint64_t id = 0;
            cursor_get_u64_be(&c, &id);
            x.encap_id = (int64_t)id;
        }
        if (decode_path_attrs(&c, x, sec) != 0)
            return -1;
    }
    for (uint8_t i = 0; i < r->nlabel_nbrs; i++) {
        cursor_get_u32_be(&c, &r->label_nbrs[i].tableid);
        cursor_get_bytes(&c, r->label_nbrs[i].addr, 16);
    }
    return cursor_end(&c);
}

int fib_upd_msg_decode_label_verify(const fib_upd_rec_t *rec, uint32_t *scan_id, uint32_t *count,
                                    const uint8_t **entries)
{
    if (rec->type != FIB_UPD_REC_LABEL_VERIFY)
        return -1;
    plat_cursor c;
    cursor_init(&c, rec->body, rec->len);
    cursor_get_u32_be(&c, scan_id);
    cursor_get_u32_be(&c, count);
    // The product is taken in 64 bits, so a huge count asks for a span that is too long instead of
    // wrapping to a short one that would pass.
    if (cursor_get_span(&c, entries, (uint64_t)*count * FIB_UPD_VERIFY_ENTRY_LEN) != 0)
        return -1;
    return cursor_end(&c);
}

// The outputs are cleared before anything else, so a record of the wrong type leaves zero values
// and a null pointer, not the caller's old contents.
int fib_upd_msg_decode_attribute(const fib_upd_rec_t *rec, uint32_t *attr_id, uint32_t *flags, const uint8_t **data,
                                 uint32_t *len)
{
    *attr_id = *flags = *len = 0;
    *data = nullptr;
    if (rec->type != FIB_UPD_REC_ATTRIBUTE)
        return -1;
    plat_cursor c;
    cursor_init(&c, rec->body, rec->len);
    cursor_get_u32_be(&c, attr_id);
    cursor_get_u32_be(&c, flags);
    cursor_get_u32_be(&c, len);
    if (cursor_get_span(&c, data, *len) != 0)
        return -1;
    // A deleted attribute has no data.
    if ((*flags & FIB_UPD_ATTR_DELETED) && *len)
        return -1;
    return cursor_end(&c);
}

int fib_upd_msg_decode_opaque(const fib_upd_rec_t *rec, uint32_t *type, uint32_t *op, const uint8_t **key,
                              uint32_t *key_len, const uint8_t **data, uint32_t *data_len)
{
    *type = *op = *key_len = *data_len = 0;
    *key = *data = nullptr;
    if (rec->type != FIB_UPD_REC_OPAQUE)
        return -1;
    plat_cursor c;
    cursor_init(&c, rec->body, rec->len);
    cursor_get_u32_be(&c, type);
    cursor_get_u32_be(&c, op);
    cursor_get_u32_be(&c, key_len);
    cursor_get_u32_be(&c, data_len);
    // The key is taken first and the data starts right behind it, in the order the encoder wrote
    // them. The second span isn't tried if the first one fails.
    if (cursor_get_span(&c, key, *key_len) != 0 || cursor_get_span(&c, data, *data_len) != 0)
        return -1;
    // Type 0 travels as an attribute record, never as an opaque one.
    if ((*op != FIB_UPD_OPAQUE_ADD && *op != FIB_UPD_OPAQUE_DELETE) || *type == 0)
        return -1;
    return cursor_end(&c);
}

int fib_upd_msg_decode_srv6(const fib_upd_rec_t *rec, fib_upd_srv6_t *s)
{
    memset(s, 0, sizeof *s);
    if (rec->type != FIB_UPD_REC_SRV6)
        return -1;
    plat_cursor c;
    cursor_init(&c, rec->body, rec->len);
    cursor_get_u8(&c, &s->object);
    cursor_get_u8(&c, &s->op);
    cursor_get_u8(&c, &s->prefix_len);
    cursor_get_u8(&c, &s->operational);
    cursor_get_u32_be(&c, &s->locator_id);
    cursor_get_u32_be(&c, &s->function);
    cursor_get_u32_be(&c, &s->format);
    cursor_get_u32_be(&c, &s->behavior);
    cursor_get_u32_be(&c, &s->algorithm);
    if (cursor_get_bytes(&c, s->prefix, 16) != 0 || cursor_get_bytes(&c, s->adjacency, 16) != 0 ||
        cursor_get_bytes(&c, reinterpret_cast<uint8_t *>(s->name), FIB_UPD_SRV6_NAME_LEN) != 0)
        return -1;
    // Checked only after the name has been read in full, since the check searches it for a
    // terminator; an unterminated name from the input is rejected here.
    if (!srv6_valid(s))
        return -1;
    return cursor_end(&c);
}

// Walks a complete message and decodes each record only to see whether it is well formed; the
// decoded values are thrown away. Returns 0 when every record passes and the head's count matches,
// and -1 at the first problem.
int fib_upd_msg_decode_check(const uint8_t *buf, size_t len)
{
    plat_cursor c;
    cursor_init(&c, buf, len);
    fib_upd_head_t h;
    if (fib_upd_msg_decode_head(&c, &h) != 0)
        return -1;
    // Holds the full path array, which is large for a stack frame, and is reused for each route
    // record. Being per thread, it lets several threads check messages at the same time.
    static thread_local fib_upd_route_t r;
    uint32_t n = 0;
    for (;;) {
        fib_upd_rec_t rec;
        int rc = fib_upd_msg_decode_next(&c, &rec);
        if (rc < 0)
            return -1;
        if (rc > 0)
            break;
        n++;
        uint32_t a, b2;
        const uint8_t *e;
        switch (rec.type) {
        case FIB_UPD_REC_TABLE:
            rc = fib_upd_msg_decode_table(&rec, &a, &b2);
            break;
        case FIB_UPD_REC_ROUTE:
            rc = fib_upd_msg_decode_route(&rec, &r);
            break;
        case FIB_UPD_REC_LABEL_VERIFY:
            rc = fib_upd_msg_decode_label_verify(&rec, &a, &b2, &e);
            break;
        case FIB_UPD_REC_ATTRIBUTE: {
            uint32_t dl;
            rc = fib_upd_msg_decode_attribute(&rec, &a, &b2, &e, &dl);
            break;
        }
        case FIB_UPD_REC_OPAQUE: {
            uint32_t kl, dl;
            const uint8_t *d;
            rc = fib_upd_msg_decode_opaque(&rec, &a, &b2, &e, &kl, &d, &dl);
            break;
        }
        case FIB_UPD_REC_SRV6: {
            fib_upd_srv6_t s6;
            rc = fib_upd_msg_decode_srv6(&rec, &s6);
            break;
        }
        // Counted and accepted by its framing alone: the body isn't examined, and rc is still 0
        // from reading the record.
        case FIB_UPD_REC_ROUTE_PB:
            break;
        // A type not listed above fails the whole message, so a new record type needs a case here
        // before messages carrying it can pass.
        default:
            return -1;
        }
        if (rc != 0)
            return -1;
    }
    // Catches a message cut off exactly between two records, which the walk alone would take for a
    // normal end: a head that says 3 with 2 records present gives -1.
    return n == h.count ? 0 : -1;
}

}  // extern "C"
