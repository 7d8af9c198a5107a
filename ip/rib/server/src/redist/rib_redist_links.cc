// Packers of the other subsystems' elements on the table change queues.
#include "rib_redist_links.h"

#include <string.h>

#include <atomic>

#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_msgcat.h"
#include "rib_wire.h"
#include "tarnel/rib_tlv.h"

namespace {
// Turns elements queued on a table's change queues into records for one reader, through tables of
// packers indexed by link kind. One table serves the byte-cursor stream and the other the
// forwarding buffer, and both start empty except for the IID kinds. The two pack functions share
// one pattern: look up the packer, run it, then report passed, packed or no room by whether the
// output grew. Failed elements and delete kinds also schedule the table's collection. The IID
// packer is implemented here and gets the content of set links from an installable reader.
constexpr zumet k_link_no_room = 0x42D2B000u;
constexpr zumet k_link_invalid = 0xA2D28000u;

std::atomic<rib_redist_link_packer_fn> g_link_packers[RIB_DTL_LINK_KINDS];
// Stays null until a reader is installed; until then a set link fails as invalid for clients
// registered for IID updates.
std::atomic<rib_iid_update_from_link_fn> g_iid_set_reader{nullptr};
std::atomic<rib_redist_fib_link_packer_fn> g_fib_link_packers[RIB_DTL_LINK_KINDS];

// Gates installation only: kinds 13 and 17 are below the array bound yet are refused here, so
// their slots stay null and the walk passes them over.
bool link_packed_kind(uint16_t k)
{
    switch (k) {
    case RIB_DTL_SRV6_OPCODE:
    case RIB_DTL_SRV6_OPCODE_DEL:
    case RIB_DTL_IID_SET:
    case RIB_DTL_IID_DEL:
    case RIB_DTL_SRV6_LOCATOR:
    case RIB_DTL_SRV6_LOCATOR_DEL:
    case RIB_DTL_SRV6_STATIC:
    case RIB_DTL_SRV6_STATIC_DEL:
        return true;
    default:
        return false;
    }
}

bool link_delete_kind(uint16_t k)
{
    return k == RIB_DTL_SRV6_OPCODE_DEL || k == RIB_DTL_IID_DEL || k == RIB_DTL_SRV6_LOCATOR_DEL ||
           k == RIB_DTL_SRV6_STATIC_DEL;
}

// The default covers only the static endpoint kinds, because both callers get here after finding a
// packer and installation refuses other kinds.
const char *link_what(uint16_t k)
{
    switch (k) {
    case RIB_DTL_SRV6_OPCODE:
    case RIB_DTL_SRV6_OPCODE_DEL:
        return "opcode";
    case RIB_DTL_SRV6_LOCATOR:
    case RIB_DTL_SRV6_LOCATOR_DEL:
        return "locator";
    case RIB_DTL_IID_SET:
    case RIB_DTL_IID_DEL:
        return "iid";
    default:
        return "srv6 static endpoint";
    }
}

// The IID packers are this server's own; the others come with their
// subsystems.
[[maybe_unused]] const bool g_iid_packers = [] {
    // Runs during static initialization, so both IID slots are filled before main. One function
    // serves both kinds and tells them apart by the link.
    g_link_packers[RIB_DTL_IID_SET] = rib_server_redist_pack_iid_update;
    g_link_packers[RIB_DTL_IID_DEL] = rib_server_redist_pack_iid_update;
    return true;
}();
}  // namespace

bool rib_redist_link_packer_set(uint16_t kind, rib_redist_link_packer_fn fn)
{
    if (kind >= RIB_DTL_LINK_KINDS || !link_packed_kind(kind))
        return false;
    g_link_packers[kind] = fn;
    return true;
}

rib_redist_link_step rib_server_redist_pack_link(rib_db_t *db, rib_dtl_link_t *l, rib_client_redist_table_t *t,
                                                 uint8_t **pos, int64_t *left)
{
    uint16_t k = rib_dtl_kind(l);
    // Loaded once into a local, so the null test and the call use the same pointer even if the
    // slot is replaced in between.
    rib_redist_link_packer_fn fn = k < RIB_DTL_LINK_KINDS ? g_link_packers[k].load() : nullptr;
    if (!fn)
        return RIB_LINK_PASSED;
    int64_t before = *left;
    zumet rc = fn(db, l, t, pos, left);
    // Returns before any collection is scheduled, since the element has not been sent yet.
    if (rc == k_link_no_room)
        return RIB_LINK_NO_ROOM;
    const char *pre = rib_debug_pre(RIB_DEBUG_REDIST, nullptr);
    if (rc != 0) {
        RIB_ERRMSG(generic_error, "rib_server_pack_redist_updates", "an element of the table could not be sent");
        rib_debug_line(RIB_DEBUG_REDIST, "%s, Packing %s failed, status: %d, table 0x%x", pre, link_what(k), (int)rc,
                       t->tableid);
        rib_server_gc_db_schedule(db);
        return RIB_LINK_PASSED;
    }
    // Success alone does not mean a record was written: a packer may return 0 with *left
    // unchanged, which gives count 0 and a passed step.
    const int count = before != *left;
    switch (k) {
    case RIB_DTL_SRV6_OPCODE:
    case RIB_DTL_SRV6_OPCODE_DEL:
        rib_debug_line(RIB_DEBUG_REDIST, "%s, Packed opcode, status: %d, bytesleft %u, update count %d", pre, (int)rc,
                       (unsigned)*left, count);
        break;
    case RIB_DTL_SRV6_LOCATOR:
    case RIB_DTL_SRV6_LOCATOR_DEL:
        rib_debug_line(RIB_DEBUG_REDIST, "%s, Packed locator, status: %d, bytesleft %u, update count %d", pre, (int)rc,
                       (unsigned)*left, count);
        break;
    case RIB_DTL_IID_SET:
    case RIB_DTL_IID_DEL:
        rib_debug_line(RIB_DEBUG_REDIST, "%s, Packed iid, status: %d, bytesleft %u, update count %d", pre, (int)rc,
                       (unsigned)*left, count);
        break;
    default:
        rib_debug_line(RIB_DEBUG_REDIST, "%s, Packed srv6 static endpoint, status: %d, bytesleft %u, update count %d",
                       pre, (int)rc, (unsigned)*left, count);
        break;
    }
    // Applies even when the packer wrote nothing, as for a client without IID registration,
    // because this reader is done with the delete record either way.
    if (link_delete_kind(k))
        rib_server_gc_db_schedule(db);
    return before != *left ? RIB_LINK_PACKED : RIB_LINK_PASSED;
}

bool rib_redist_fib_link_kind(uint16_t k)
{
    return k == RIB_DTL_SRV6_OPCODE || k == RIB_DTL_SRV6_OPCODE_DEL || k == RIB_DTL_SRV6_LOCATOR ||
           k == RIB_DTL_SRV6_LOCATOR_DEL;
}

bool rib_redist_fib_link_packer_set(uint16_t kind, rib_redist_fib_link_packer_fn fn)
{
    // This test also bounds the index: the accepted kinds are 19, 20, 24 and 25, all below the
    // array size of 32.
    if (!rib_redist_fib_link_kind(kind))
        return false;
    g_fib_link_packers[kind] = fn;
    return true;
}

rib_redist_link_step rib_server_redist_pack_fib_link(rib_db_t *db, rib_dtl_link_t *l, rib_client_redist_table_t *t,
                                                     fib_upd_buf_t *b)
{
    uint16_t k = rib_dtl_kind(l);
    rib_redist_fib_link_packer_fn fn = rib_redist_fib_link_kind(k) ? g_fib_link_packers[k].load() : nullptr;
    if (!fn)
        return RIB_LINK_PASSED;
    // The buffer has no byte cursor here, so progress is judged by its update count: 7 before and
    // 8 after is packed, 7 and 7 is passed.
    const uint32_t before = fib_upd_msg_encode_buffer_get_count(b);
    zumet rc = fn(db, l, t, b);
    if (rc == k_link_no_room)
        return RIB_LINK_NO_ROOM;
    const char *pre = rib_debug_pre(RIB_DEBUG_REDIST, nullptr);
    if (rc != 0) {
        RIB_ERRMSG(generic_error, "rib_server_redist_pack_fib", "an SRv6 element of the table could not be sent");
        rib_debug_line(RIB_DEBUG_REDIST, "%s, Packing FIB %s failed, status: %d, table 0x%x", pre, link_what(k),
                       (int)rc, t->tableid);
        rib_server_gc_db_schedule(db);
        return RIB_LINK_PASSED;
    }
    const bool packed = fib_upd_msg_encode_buffer_get_count(b) != before;
    rib_debug_line(RIB_DEBUG_REDIST, "%s, Packed FIB %s, status: %d, update count %d", pre, link_what(k), (int)rc,
                   (int)packed);
    if (link_delete_kind(k))
        rib_server_gc_db_schedule(db);
    return packed ? RIB_LINK_PACKED : RIB_LINK_PASSED;
}

void rib_redist_iid_set_link_reader(rib_iid_update_from_link_fn fn) { g_iid_set_reader = fn; }

// Leaves *out untouched on error. The cast relies on the link being the first member of the delete
// record.
zumet iidmgr_get_iid_del_update_from_redist_link(rib_db_t *, rib_dtl_link_t *l, rib_iid_update_rec *out)
{
    if (!l || !out || rib_dtl_kind(l) != RIB_DTL_IID_DEL)
        return k_link_invalid;
    *out = reinterpret_cast<const rib_iid_del_record_t *>(l)->update;
    return 0;
}

// Builds the record around the encoded payload: 16 header bytes, an 8-byte TLV header, the
// payload, then an 8-byte delimiter. A payload of 20 bytes thus takes 52. *pos and *left move only
// at the end, so every early return leaves them as they were.
zumet rib_server_redist_pack_iid_update(rib_db_t *db, rib_dtl_link_t *l, rib_client_redist_table_t *t,
                                        uint8_t **pos, int64_t *left)
{
    if (!t || !t->client)
        return k_link_invalid;
    // Bit 0 marks a client that asked for IID updates; for others this is success with nothing
    // written.
    if (!(t->client->iid_redist_reg & 0x1u))
        return 0;
    rib_iid_update_rec u{};
    bool del;
    if (rib_dtl_kind(l) == RIB_DTL_IID_SET) {
        rib_iid_update_from_link_fn reader = g_iid_set_reader.load();
        if (!reader)
            return k_link_invalid;
        zumet rc = reader(db, l, &u);
        if (rc != 0)
            return rc;
        del = false;
    } else if (rib_dtl_kind(l) == RIB_DTL_IID_DEL) {
        (void)iidmgr_get_iid_del_update_from_redist_link(db, l, &u);
        del = true;
    } else
        return k_link_invalid;
    // The fixed parts take 32 bytes, so 33 is the least that leaves the encoder a byte, and the
    // subtraction below cannot go negative.
    if (*left < 33)
        return k_link_no_room;
    uint8_t *p = *pos;
    size_t len = 0;
    // The payload is encoded first, at its final place, because the TLV header in front of it
    // needs its length.
    zumet rc = rib_server_encode_iid_update(p + 24, (size_t)(*left - 32), &u, del, &len);
    if (rc != 0 || len > (size_t)(*left - 32))
        return k_link_no_room;
    // Clears the whole header before the fields are stored; bytes 6 to 11 are not set below and
    // stay zero.
    memset(p, 0, 16);
    uint8_t *tlv = p + 16;
    uint64_t room = (uint64_t)*left - 16;
    rib_tlv_stamp(RIB_TLV_IID_UPDATE, (uint16_t)len, &tlv, &room);
    tlv = p + 24 + len;
    // Exactly the delimiter's size, which the encoder's limit of *left - 32 kept free behind the
    // payload.
    room = 8;
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &tlv, &room);
    put32(p, t->tableid);
    put16(p + 4, RIB_UPD_IID);
    put32(p + 12, (uint32_t)(len + 32));
    *pos += len + 32;
    *left -= (int64_t)(len + 32);
    return 0;
}
