// Fuzz targets of libtarnel: one per decoder family and one per
// update-record parser, chosen at build time by TARNEL_FUZZ_TARGET.
#include <tarnel/rib_lib_api.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Decodes, re-encodes, decodes again and duplicates; a message that decodes
// must re-encode to the same bytes the second time.
void codec_round(const ondel_msg_desc *d, const uint8_t *data, size_t size, uint32_t flags)
{
    std::vector<uint8_t> a(d->size), b(d->size), c(d->size);
    int r = ondel_msg_decode(d, a.data(), data, size, ondel_sys_alloc, nullptr, flags);
    if (r == 0) {
        size_t n = ondel_msg_encode(d, a.data(), nullptr, 0, nullptr, nullptr, 0);
        std::vector<uint8_t> out(n), out2(n);
        if (ondel_msg_encode(d, a.data(), out.data(), n, nullptr, nullptr, 0) != n)
            abort();
        // A short buffer must not be overrun.
        if (n > 1 && ondel_msg_encode(d, a.data(), out2.data(), n / 2, nullptr, nullptr, 0) != n)
            abort();
        if (ondel_msg_decode(d, b.data(), out.data(), n, ondel_sys_alloc, nullptr, 0) != 0)
            abort();
        std::vector<uint8_t> again(n);
        if (ondel_msg_encode(d, b.data(), again.data(), n, nullptr, nullptr, 0) != n || again != out)
            abort();
        ondel_span spans[4];
        uint32_t ns = 4;
        ondel_msg_encode(d, a.data(), out2.data(), n, spans, &ns, flags);
        if (ondel_msg_duplicate(d, c.data(), a.data(), ondel_sys_alloc, nullptr) == 0)
            ondel_msg_free(d, c.data(), ondel_sys_release, nullptr, 0);
        ondel_msg_free(d, b.data(), ondel_sys_release, nullptr, 0);
    }
    ondel_msg_free(d, a.data(), ondel_sys_release, nullptr, flags);
}

// The generated decoder and writer of a message must agree with the table
// engine (the same descriptor without them): result, encoding, and an
// arena decode; a short buffer is never overrun.
void agree(const ondel_msg_desc *d, const uint8_t *data, size_t size, uint32_t flags)
{
    ondel_msg_desc t = *d;
    t.decode_fn = nullptr;
    t.write_fn = nullptr;
    std::vector<uint8_t> a(d->size), b(d->size), c(d->size);
    int ra = ondel_msg_decode(d, a.data(), data, size, ondel_sys_alloc, nullptr, flags);
    int rb = ondel_msg_decode(&t, b.data(), data, size, ondel_sys_alloc, nullptr, flags);
    if (ra != rb)
        abort();
    ondel_arena arena = ONDEL_ARENA_INIT;
    if (ondel_msg_decode_arena(d, c.data(), data, size, &arena, flags) != ra)
        abort();
    // And into one arena kept from input to input, as a decoding loop keeps
    // it: its block then takes long runs as they are read.
    static ondel_arena kept = ONDEL_ARENA_INIT;
    std::vector<uint8_t> k(d->size);
    if (ondel_msg_decode_arena(d, k.data(), data, size, &kept, flags) != ra)
        abort();
    if (ra == 0) {
        size_t n = ondel_msg_encode(&t, b.data(), nullptr, 0, nullptr, nullptr, 0);
        std::vector<uint8_t> x(n), y(n), z(n), w(n);
        if (ondel_msg_encode(d, a.data(), x.data(), n, nullptr, nullptr, 0) != n ||
            ondel_msg_encode(&t, b.data(), y.data(), n, nullptr, nullptr, 0) != n ||
            ondel_msg_encode(d, c.data(), z.data(), n, nullptr, nullptr, 0) != n ||
            ondel_msg_encode(d, k.data(), w.data(), n, nullptr, nullptr, 0) != n || x != y || x != z || x != w)
            abort();
        if (n > 1) {
            std::vector<uint8_t> half(n / 2);
            if (ondel_msg_encode(d, a.data(), half.data(), half.size(), nullptr, nullptr, 0) != n)
                abort();
        }
    }
    ondel_arena_release(&arena);
    ondel_msg_free(d, a.data(), ondel_sys_release, nullptr, flags);
    ondel_msg_free(d, b.data(), ondel_sys_release, nullptr, flags);
}

[[maybe_unused]] void codecs(std::initializer_list<const ondel_msg_desc *> ds, const uint8_t *data, size_t size)
{
    for (const ondel_msg_desc *d : ds) {
        codec_round(d, data, size, 0);
        codec_round(d, data, size, ONDEL_FLAG_NOCOPY);
        agree(d, data, size, 0);
        agree(d, data, size, ONDEL_FLAG_NOCOPY);
    }
}

[[maybe_unused]] void grid_cb(void *, void *, uint32_t) {}
[[maybe_unused]] void map_cb(uint32_t, rib_protoid_map_t *rec, void *) { (void)strlen(rec->proto_name); }
[[maybe_unused]] void opq_cb(uint32_t, uint32_t, rib_opaque_update_t *rec, void *)
{
    volatile uint8_t x = 0;
    for (uint32_t i = 0; i < rec->key_size; i++)
        x = x ^ rec->key[i];
    for (uint32_t i = 0; rec->data && i < rec->data_size; i++)
        x = x ^ rec->data[i];
}
[[maybe_unused]] void pb_route_cb(uint32_t, rib_routetype *r, void *)
{
    volatile uint32_t x = r->path_count;
    (void)x;
}

// First byte: item type index and header form; the rest is the value (long
// form) or an item stream (8-byte form), in a private copy the parser may
// convert in place.
template <typename F> [[maybe_unused]] void parse(const uint32_t *types, size_t ntypes, const uint8_t *data, size_t size, F call)
{
    if (!size)
        return;
    uint8_t sel = data[0];
    std::vector<uint8_t> buf(data + 1, data + size);
    updatetype_local st{};
    st.table_id = 7;
    st.rec_type = (sel & 0x40) ? 2 : 10;
    st.tlv_value = buf.empty() ? nullptr : buf.data();
    st.tlv_len = static_cast<uint32_t>(buf.size());
    if (sel & 0x80) {
        st.long_hdr = 1;
        st.tlv_type = types[(sel & 0x3f) % ntypes];
    }
    call(&st);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
#if TARNEL_FUZZ_TARGET == 1
    codecs({&ondel_rib_route_desc, &ondel_rib_path_desc}, data, size);
#elif TARNEL_FUZZ_TARGET == 2
    codecs({&ondel_rib_grid_sync_list_desc, &ondel_rib_encap_id_key_desc}, data, size);
#elif TARNEL_FUZZ_TARGET == 3
    codecs({&ondel_coprin_iid_update_desc, &ondel_coprin_iid_ctx_desc}, data, size);
#elif TARNEL_FUZZ_TARGET == 4
    codecs({&ondel_coprin_srv6_update_desc, &ondel_coprin_srv6_locator_desc, &ondel_coprin_srv6_glb_info_desc,
            &ondel_coprin_srv6_opcode_update_desc, &ondel_coprin_srv6_static_endpoint_update_desc},
           data, size);
#elif TARNEL_FUZZ_TARGET == 5
    codecs({&ondel_coprin_proto_update_desc, &ondel_coprin_opaque_desc, &ondel_rib_nhid_update_desc,
            &ondel_rib_bind_reply_desc},
           data, size);
#elif TARNEL_FUZZ_TARGET == 6
    static const uint32_t t[] = {46, 49, 47};
    parse(t, 3, data, size, [](updatetype_local *st) { rib_lib_pvt_parse_grid_update(grid_cb, st, nullptr); });
#elif TARNEL_FUZZ_TARGET == 7
    static const uint32_t t[] = {38, 47, 3};
    parse(t, 3, data, size, [](updatetype_local *st) { rib_lib_pvt_parse_proto_update(map_cb, st, nullptr); });
#elif TARNEL_FUZZ_TARGET == 8
    static const uint32_t t[] = {51, 3, 37};
    static rib_routetype native{};
    parse(t, 3, data, size, [](updatetype_local *st) {
        rib_fetch_ctx fc{nullptr, nullptr, pb_route_cb};
        rib_lib_pvt_parse_route_update(
            st, [](uint32_t, rib_routetype *, void *) {}, [](uint8_t *, rib_tlv_cursor *) { return &native; },
            [](rib_routetype *) {}, 0, &fc);
    });
#elif TARNEL_FUZZ_TARGET == 9
    static const uint32_t t[] = {37, 50, 38};
    parse(t, 3, data, size, [](updatetype_local *st) { rib_lib_pvt_parse_opaque_update(opq_cb, st, nullptr); });
#else
#error "TARNEL_FUZZ_TARGET"
#endif
    return 0;
}
