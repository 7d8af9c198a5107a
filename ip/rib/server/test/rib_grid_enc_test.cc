// GRID sync lists on the wire: what the encoder sets for each kind of key,
// read back with the codec and with the client library's list decoder, and
// the fetch step that drains the queue and puts back what does not fit.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "rib_client.h"
#include "rib_server_grid_enc.h"
#include "rib_server_grid_ha.h"
#include "rib_stats.h"
#include "rib_wire.h"
#include "tarnel/ondel_codec.h"
#include "tarnel/ondel_msgs.h"
#include "tarnel/rib_lib_api.h"

namespace {
// The encoder tests build keys with key() and let a list_holder lay them out as one list; encode()
// turns that list into bytes, which decoded reads for the presence of each field and native() for
// the values a client ends up with. Results point into storage held by these helpers or by the
// caller, so that storage must outlive the checks. The fetch test starts instead from
// service_key() and the process-wide queue, which is initialised before the first enqueue and
// destroyed at the end.
rib_grid_key_t key(uint32_t type, uint8_t last)
{
    rib_grid_key_t k{};
    k.version = 1;
    k.table_id = 0xE0800000u;
    k.prefix = {10, 16, {0x20, 0x01, 0x0d, 0xb8}};
    // With a prefix length of 64 only bytes 0 to 7 travel, so last, in byte 15, tells keys apart
    // in memory but reads back as zero.
    k.prefix.addr[15] = last;
    k.prefix_len = 64;
    k.local_label = 0x100001;
    k.key_type = type;
    // For these two kinds the interface, next hop, binding label and path flags stay zero, and the
    // encoder is expected to leave their fields out.
    if (type == FIB_ENCAP_ID_KEY_PREFIX || type == FIB_ENCAP_ID_KEY_PATH_LIST)
        return k;
    k.ifh = 0x40;
    k.ifh_type = 3;
    k.nexthop = {10, 16, {0xfe, 0x80}};
    k.nexthop.addr[15] = 1;
    // This is the no-label mark rather than zero; with it the encoder must leave value_15 out.
    k.binding_label = 0x100001;
    k.path_flags = 0x10;
    if (type == FIB_ENCAP_ID_KEY_LABEL) {
        k.u.label.kind = 2;
        k.u.label.count = 2;
        k.u.label.labels[0] = 24001;
        k.u.label.labels[1] = 24002;
    } else {
        // word[0] stays zero, so the client's decoder falls back to word[4]: the operation reads 0
        // and its value 7.
        k.u.srv6.word[4] = 7;
        k.u.srv6.count = 2;
        for (int i = 0; i < 2; i++) {
            k.u.srv6.carriers[i].format = 2;
            k.u.srv6.carriers[i].usid_slots = 6;
            k.u.srv6.carriers[i].sid[0] = (uint8_t)(0xfc + i);
        }
    }
    return k;
}

// Owns the arrays that a rib_grid_list_t only points to. The holder must outlive every use of
// list, a copy's list would still point into the source's vectors, and code that changes a vector
// has to set the pointer in list again.
struct list_holder {
    std::vector<rib_grid_key_t> keys;
    std::vector<fib_encap_id_t> ids;
    rib_grid_list_t list{};
    list_holder(std::vector<rib_grid_key_t> k, bool add) : keys(std::move(k))
    {
        // Ids count up from 0x1000 by position, so a misplaced one shows: entry 1025 must read
        // 0x1401. For a deletion the vector stays empty and list.ids is null.
        for (size_t i = 0; add && i < keys.size(); i++)
            ids.push_back(0x1000 + i);
        list.keys = keys.data();
        list.ids = add ? ids.data() : nullptr;
        list.num_keys = (uint32_t)keys.size();
        list.add = add;
    }
};

// The message as the codec reads it back, released with the test.
struct decoded {
    ondel_rib_grid_sync_list m{};
    int rc;
    decoded(const std::vector<uint8_t> &b, uint32_t len)
    {
        rc = ondel_rib_grid_sync_list_decode_ext(&m, b.data(), len, ondel_sys_alloc, nullptr, 0);
    }
    // The release function has to be the partner of the ondel_sys_alloc given to the decoder.
    // References into m, such as the first key the tests look at, end with this object.
    ~decoded() { ondel_rib_grid_sync_list_free_ext(&m, ondel_sys_release, nullptr, 0); }
};

// One MiB leaves about 1021 bytes for each of 1026 keys. The vector returned keeps its full size,
// and only its first *len bytes are the message, so len must be handed on with it.
std::vector<uint8_t> encode(const rib_grid_list_t &l, uint32_t *len)
{
    std::vector<uint8_t> b(1 << 20);
    EXPECT_EQ(rib_server_encode_grid_list_update(b.data(), (uint32_t)b.size(), &l, len), 0u);
    return b;
}

// The native list the client library rebuilds; its result.
int native(const std::vector<uint8_t> &b, uint32_t len, grid_sync_list *out,
           std::unique_ptr<fib_encap_id_t[]> &ids, std::unique_ptr<rib_encap_id_path_key_t[]> &keys)
{
    // Both arrays start zeroed, so an entry the decoder leaves alone reads as 0. The list in out
    // points into them, and the caller keeps both pointers for as long as it reads the list.
    ids.reset(new fib_encap_id_t[RIB_GRID_MAX_KEYS]());
    keys.reset(new rib_encap_id_path_key_t[RIB_GRID_MAX_KEYS]());
    *out = grid_sync_list{ids.get(), keys.get(), 0, 0};
    return rib_server_decode_grid_list_update(b.data(), len, out);
}

// One key is sent at a time, so a field found in the message can only come from that row's kind.
// The false flags matter as much as the true ones: a field sent for the wrong kind fails too.
TEST(RibGridEnc, EachKeyKindCarriesWhatItsTypeSays)
{
    struct row {
        const char *name;
        rib_grid_key_t k;
        // path_part stands for value_6, key_addr and value_18, which come and go together; binding
        // stands for value_15 and backups for key_prefixes.
        bool path_part, labels, carriers, binding, backups;
    };
    rib_grid_key_t bound = key(FIB_ENCAP_ID_KEY_LABEL, 2);
    bound.binding_label = 3000;
    bound.num_backups = 2;
    bound.backups[0] = {10, 16, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}};
    bound.backups[1] = {10, 16, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}};
    const row rows[] = {
        {"labelled, no binding label, no backups", key(FIB_ENCAP_ID_KEY_LABEL, 1), true, true, false, false, false},
        {"labelled with binding label and two backups", bound, true, true, false, true, true},
        {"SRv6", key(FIB_ENCAP_ID_KEY_SRV6, 3), true, false, true, false, false},
        {"prefix", key(FIB_ENCAP_ID_KEY_PREFIX, 4), false, false, false, false, false},
        {"path list", key(FIB_ENCAP_ID_KEY_PATH_LIST, 5), false, false, false, false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        list_holder h({r.k}, true);
        uint32_t len = 0;
        auto b = encode(h.list, &len);
        decoded d(b, len);
        ASSERT_EQ(d.rc, 0);
        ASSERT_EQ(d.m.n_keys, 1u);
        const ondel_rib_encap_id_key &k = d.m.keys[0];
        EXPECT_EQ(k.value_2, 0xE0800000u);
        EXPECT_EQ(k.path_prefix_len, 64u);
        EXPECT_EQ(k.key_type, r.k.key_type);
        // The prefix travels as many bytes as its length covers.
        EXPECT_EQ(k.path_addr.ipv6_addr.len, 8u);
        EXPECT_EQ((bool)ondel_rib_encap_id_key_has_value_6(&k), r.path_part);
        EXPECT_EQ((bool)ondel_rib_encap_id_key_has_key_addr(&k), r.path_part);
        EXPECT_EQ((bool)ondel_rib_encap_id_key_has_value_18(&k), r.path_part);
        EXPECT_EQ((bool)ondel_rib_encap_id_key_has_label(&k), r.labels);
        EXPECT_EQ((bool)ondel_rib_encap_id_key_has_carriers(&k), r.carriers);
        EXPECT_EQ((bool)ondel_rib_encap_id_key_has_value_15(&k), r.binding);
        EXPECT_EQ((bool)ondel_rib_encap_id_key_has_key_prefixes(&k), r.backups);
        EXPECT_FALSE(ondel_rib_encap_id_key_has_key_sid(&k));
        // Neither field is set even in the SRv6 row, whose SIDs travel in carriers.
        EXPECT_FALSE(ondel_rib_encap_id_key_has_srv6(&k));

        grid_sync_list n;
        std::unique_ptr<fib_encap_id_t[]> ids;
        std::unique_ptr<rib_encap_id_path_key_t[]> keys;
        ASSERT_EQ(native(b, len, &n, ids, keys), 0);
        EXPECT_EQ(n.encap_id_list[0], 0x1000u);
        const rib_encap_id_path_key_t &nk = n.encap_id_key_list[0];
        EXPECT_EQ(nk.path_addr.addr[15], 0) << "bytes past the prefix length stay out";
        if (r.labels) {
            EXPECT_EQ(nk.u.label.key_label_value, 2u);
            ASSERT_EQ(nk.u.label.key_num_labels, 2u);
            EXPECT_EQ(nk.u.label.key_labels[1], 24002u);
            // A value_15 that was left out comes back as RIB_NO_LABEL, not as the 0 the array was
            // filled with.
            EXPECT_EQ(nk.key_value_15, r.binding ? 3000u : RIB_NO_LABEL);
            EXPECT_EQ(nk.key_num_prefixes, r.backups ? 2 : 0);
            if (r.backups) {
                EXPECT_EQ(nk.key_prefixes[1].addr[15], 3);
            }
        }
        if (r.carriers) {
            ASSERT_EQ(nk.u.srv6.key_num_carriers, 2u);
            EXPECT_EQ(nk.u.srv6.key_carriers[1].sid[0], 0xfd);
            EXPECT_EQ(nk.u.srv6.key_carriers[0].num_slots, 6);
            // First byte of the word zero: the function is the second choice.
            EXPECT_EQ(nk.u.srv6.key_srv6_oper, 0);
            EXPECT_EQ(nk.u.srv6.key_srv6_oper_value, 7);
        }
        if (r.path_part) {
            EXPECT_EQ(nk.key_value_6, 0x40u);
        }
    }
}

// A deletion carries no ids: one empty entry per key, the flag clear.
TEST(RibGridEnc, DeletionCarriesNoIds)
{
    list_holder h({key(FIB_ENCAP_ID_KEY_LABEL, 1)}, false);
    uint32_t len = 0;
    auto b = encode(h.list, &len);
    decoded d(b, len);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.m.with_ids, 0);
    ASSERT_EQ(d.m.n_encap_ids, 1u);
    // The entry exists but is unset, which keeps ids and keys at the same index. A reader has to
    // go by with_ids, since the native list shows 0 here.
    EXPECT_FALSE(ondel_rib_encap_id_has_encap_id(&d.m.encap_ids[0]));
    grid_sync_list n;
    std::unique_ptr<fib_encap_id_t[]> ids;
    std::unique_ptr<rib_encap_id_path_key_t[]> keys;
    ASSERT_EQ(native(b, len, &n, ids, keys), 0);
    EXPECT_EQ(n.with_ids, 0);
    EXPECT_EQ(n.encap_id_list[0], 0u);
}

// A route's whole list (a prefix key, 1024 path keys, a path-list key)
// fits; one key more is refused before anything is written.
TEST(RibGridEnc, AListOf1026KeysFitsAndALongerOneIsRefused)
{
    std::vector<rib_grid_key_t> ks{key(FIB_ENCAP_ID_KEY_PREFIX, 1)};
    // The cast wraps at 256, so the last byte repeats, and it does not travel anyway. Equal keys
    // still count one by one: 1 + 1024 + 1 = 1026.
    for (int i = 0; i < 1024; i++)
        ks.push_back(key(FIB_ENCAP_ID_KEY_LABEL, (uint8_t)i));
    ks.push_back(key(FIB_ENCAP_ID_KEY_PATH_LIST, 1));
    // The holder gets its own copy of ks, so ks can grow below without moving the keys that h
    // points to.
    list_holder h(ks, true);
    uint32_t len = 0;
    auto b = encode(h.list, &len);
    grid_sync_list n;
    std::unique_ptr<fib_encap_id_t[]> ids;
    std::unique_ptr<rib_encap_id_path_key_t[]> keys;
    ASSERT_EQ(native(b, len, &n, ids, keys), 0);
    EXPECT_EQ(n.num_keys, 1026u);
    EXPECT_EQ(n.encap_id_list[1025], 0x1000u + 1025);

    ks.push_back(key(FIB_ENCAP_ID_KEY_LABEL, 9));
    list_holder more(ks, true);
    // The buffer is still the one of 1 MiB, so this refusal comes from the number of keys; its
    // code differs from the no-room code 0x42d29200.
    EXPECT_EQ(rib_server_encode_grid_list_update(b.data(), (uint32_t)b.size(), &more.list, &len), 0xa2d28000u);
}

TEST(RibGridEnc, ATooSmallBufferIsNoRoom)
{
    list_holder h({key(FIB_ENCAP_ID_KEY_LABEL, 1)}, true);
    std::vector<uint8_t> b(16);
    uint32_t len = 0;
    EXPECT_EQ(rib_server_encode_grid_list_update(b.data(), 16, &h.list, &len), 0x42d29200u);
    // len began at 0, so the encoder reports a size even when it fails for want of room, and that
    // size is above the 16 bytes offered.
    EXPECT_GT(len, 16u);
}

// Builds a key in the service's own layout, which needs rib_grid_copy_path_key_to_feid_key before
// the encoder can take it. The prefix length is 128, so here last does travel. carriers must not
// exceed 12, the number a key holds.
fib_encap_id_path_key_t service_key(uint8_t last, uint8_t carriers)
{
    fib_encap_id_path_key_t k{};
    k.version = 1;
    k.table_id = 0xE0800000u;
    k.prefix = {10, 16, {}, {0x20, 0x01}};
    k.prefix.addr[15] = last;
    k.prefix_len = 128;
    k.key_type = FIB_ENCAP_ID_KEY_SRV6;
    k.ifh = 0x40;
    k.nexthop = {10, 16, {}, {0xfe, 0x80}};
    k.num_carriers = carriers;
    for (uint8_t i = 0; i < carriers; i++)
        k.carriers[i].sid[0] = 0xfc;
    return k;
}

// The fetch step packs type-19 records while more than the minimum room is
// left; a route's list that does not fit is put back and read first by the
// next fetch.
TEST(RibGridEnc, FetchPutsBackWhatDoesNotFitAndReadsItFirstNext)
{
    // The counts checked at the end are absolute, so the statistics have to start afresh here.
    ASSERT_EQ(rib_stats_init(), 0u);
    ASSERT_EQ(rib_grid_collection_init(), 0u);
    for (uint8_t i = 1; i <= 3; i++) {
        // Two keys with all 12 carriers filled make each list large, which the budget further down
        // depends on.
        fib_encap_id_path_key_t k[2] = {service_key(i, 12), service_key(i, 12)};
        fib_encap_id_t id[2] = {(fib_encap_id_t)0x500 + i, (fib_encap_id_t)0x600 + i};
        ASSERT_EQ(rib_grid_collection_list_enqueue(id, k, 2, 1), 0u);
    }
    rib_client_t c{};
    c.version = 2;
    c.proc_name = const_cast<char *>("standby");
    c.flags = RIB_CLIENT_FLAG_GRID;
    EXPECT_EQ(rib_grid_collection_queue_empty(&c), 0);

    // One record's size, from the same keys.
    rib_grid_key_t rk;
    fib_encap_id_path_key_t sk = service_key(1, 12);
    ASSERT_EQ(rib_grid_copy_path_key_to_feid_key(&rk, &sk), 0u);
    list_holder one({rk, rk}, true);
    one.ids = {0x501, 0x601};
    // Assigning to the vector may move its storage, so the pointer in the list is taken again.
    one.list.ids = one.ids.data();
    std::vector<uint8_t> tmp(4096);
    int64_t room = 4096;
    ASSERT_EQ(rib_server_pack_grid_item(&c, &one.list, tmp.data(), &room), 0u);
    const uint32_t rec = (uint32_t)(4096 - room);
    // The length at offset 12 of a record includes the record's own 16-byte header.
    EXPECT_EQ(be32(tmp.data() + 12), rec);
    ASSERT_GT(rec, 553u) << "a second list must find less than it needs";

    // Room for one record and one byte more than the minimum.
    std::vector<uint8_t> buf(4096);
    // The message header takes 8 bytes and the first list rec, leaving 553. That is above the
    // minimum of 552, so a second list is dequeued, but it needs rec bytes, more than 553, and has
    // to go back.
    const int64_t budget = 8 + rec + 553;
    int64_t left = budget;
    uint32_t n = rib_server_pack_grid_updates(&c, buf.data(), &left);
    EXPECT_EQ(n, budget - left);
    EXPECT_EQ(n, 8 + rec) << "one record fitted";
    EXPECT_EQ(be16(buf.data() + 8 + 4), 19);
    EXPECT_EQ(be32(buf.data() + 8 + 8), 46u);
    EXPECT_EQ(rib_grid_collection_queue_empty(&c), 0);

    left = 4096;
    n = rib_server_pack_grid_updates(&c, buf.data(), &left);
    EXPECT_EQ(n, 8 + 2 * rec);
    // Skips the 8-byte message header and the first record's 16-byte header to reach the encoded
    // list.
    std::vector<uint8_t> body(buf.begin() + 8 + 16, buf.begin() + 8 + rec);
    decoded first(body, (uint32_t)body.size());
    ASSERT_EQ(first.rc, 0);
    ASSERT_EQ(first.m.n_encap_ids, 2u);
    EXPECT_EQ(first.m.encap_ids[0].encap_id, 0x502u) << "the list put back comes first";
    EXPECT_EQ(rib_grid_collection_queue_empty(&c), 1);
    // The put-back is counted, and reported with the next dequeue.
    rib_stats_grid_t st = rib_stats_grid_get();
    EXPECT_EQ(st.num_requeue, 1u);
    // The first fetch dequeues lists 1 and 2, the second takes list 2 again and then list 3, so
    // three lists give four dequeues.
    EXPECT_EQ(st.num_dequeue, 4u);
    EXPECT_EQ(st.num_in_queue, 0u);
    // With nothing queued the result is 0, not the 8 bytes of a lone message header.
    EXPECT_EQ(rib_server_pack_grid_updates(&c, buf.data(), &left), 0u);
    rib_grid_collection_destroy();
}
}  // namespace
