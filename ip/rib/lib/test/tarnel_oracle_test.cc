// libprotobuf as an independent oracle: the messages declared again as
// proto2 (generated from the same declaration file) must read our
// encodings with the same field values, and we must read theirs.
#include <tarnel/ondel_msgs.h>

#include <tarnel_oracle.pb.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Fills records with seeded random values by walking the library's descriptor tables, has
// libprotobuf parse their encoding, then decodes libprotobuf's own output, comparing field values
// by reflection in both directions. One descriptor drives filling, encoding, comparing and
// freeing, so a record has to stay with the layout it was filled from. Bytes are compared only
// between encodings made by the library itself; what libprotobuf writes is judged by its decoded
// values. A last test starts from a generated protobuf class instead of a record.
template <typename T> T &at(void *rec, uint32_t off) { return *reinterpret_cast<T *>(static_cast<uint8_t *>(rec) + off); }
template <typename T> const T &at(const void *rec, uint32_t off)
{
    return *reinterpret_cast<const T *>(static_cast<const uint8_t *>(rec) + off);
}

// The generator is the only state, so the order of draws decides all later values: adding a draw
// anywhere changes every record after it.
struct Filler {
    std::mt19937_64 rng;
    explicit Filler(uint64_t seed) : rng(seed) {}
    bool coin(int pct) { return static_cast<int>(rng() % 100) < pct; }
    // Mixes magnitudes so that varints of different lengths occur: up to 0x7f takes one byte, up
    // to 0xffff at most three, a full 64-bit value up to ten. The zero case gives fields that are
    // present yet hold zero.
    uint64_t number(unsigned bits)
    {
        uint64_t v = rng();
        switch (rng() % 4) {
        case 0: v &= 0x7f; break;
        case 1: v &= 0xffff; break;
        case 2: break;
        default: v = 0;
        }
        // Widths other than 64 and 8 are cut to 32 bits.
        return bits == 64 ? v : (bits == 8 ? v & 0xff : v & 0xffffffffu);
    }
    ondel_bytes bytes()
    {
        size_t n = rng() % 20;
        // malloc(0) may return null, so an empty value still gets one byte and a real pointer. The
        // record owns the buffer, and ondel_msg_free releases it at the end of the iteration.
        auto *p = static_cast<uint8_t *>(malloc(n ? n : 1));
        for (size_t i = 0; i < n; i++)
            p[i] = static_cast<uint8_t>(rng());
        return ondel_bytes{p, n};
    }
    char *text()
    {
        // Length 0 is possible and gives an empty string that is nevertheless marked present.
        size_t n = rng() % 12;
        char *s = static_cast<char *>(malloc(n + 1));
        for (size_t i = 0; i < n; i++)
            s[i] = static_cast<char>('a' + rng() % 26);
        s[n] = 0;
        return s;
    }

    // Walks the field table and sets each field with a 70% chance, or 40% once depth exceeds 2,
    // which thins out deeply nested messages. Depth is 0 for the outermost record.
    void fill(const ondel_msg_desc *d, void *rec, int depth)
    {
        // Skipped fields are left as this clears them, so their presence bits, pointers and counts
        // read zero.
        memset(rec, 0, d->size);
        for (uint32_t i = 0; i < d->nfields; i++) {
            const ondel_field_desc *f = &d->fields[i];
            if (!coin(depth > 2 ? 40 : 70))
                continue;
            switch (f->kind) {
            case ONDEL_K_U32: case ONDEL_K_FIXED32: at<uint32_t>(rec, f->offset) = static_cast<uint32_t>(number(32)); break;
            case ONDEL_K_U64: at<uint64_t>(rec, f->offset) = number(64); break;
            case ONDEL_K_BOOL: at<uint8_t>(rec, f->offset) = rng() & 1; break;
            case ONDEL_K_STRING: at<char *>(rec, f->offset) = text(); break;
            case ONDEL_K_BYTES: at<ondel_bytes>(rec, f->offset) = bytes(); break;
            // A single sub-message lies inside its parent at the field's offset, so nothing is
            // allocated for it; repeated ones get an array of their own below.
            case ONDEL_K_MSG: fill(f->sub, static_cast<uint8_t *>(rec) + f->offset, depth + 1); break;
            default: {
                // At least one element, because the wire format cannot tell an empty repeated
                // field from an absent one.
                uint32_t n = 1 + rng() % (depth > 1 ? 2 : 4);
                // The last alternative takes the size from f->sub, so a new repeated kind without
                // a sub-message needs its own branch here as well as in the switch below.
                size_t es = f->kind == ONDEL_K_REP_U32 ? 4 : f->kind == ONDEL_K_REP_U64 ? 8 : f->kind == ONDEL_K_REP_U8 ? 1
                          : f->kind == ONDEL_K_REP_BYTES ? sizeof(ondel_bytes) : f->sub->size;
                void *arr = calloc(n, es);
                for (uint32_t k = 0; k < n; k++) {
                    void *e = static_cast<uint8_t *>(arr) + k * es;
                    switch (f->kind) {
                    case ONDEL_K_REP_U32: *static_cast<uint32_t *>(e) = static_cast<uint32_t>(number(32)); break;
                    case ONDEL_K_REP_U64: *static_cast<uint64_t *>(e) = number(64); break;
                    case ONDEL_K_REP_U8: *static_cast<uint8_t *>(e) = static_cast<uint8_t>(number(8)); break;
                    case ONDEL_K_REP_BYTES: *static_cast<ondel_bytes *>(e) = bytes(); break;
                    default: fill(f->sub, e, depth + 1);
                    }
                }
                // A repeated field is split over two places in the record, the array pointer and
                // its count; both have to agree.
                at<void *>(rec, f->offset) = arr;
                at<uint32_t>(rec, f->count_offset) = n;
            }
            }
            // compare() trusts this bit: with it unset a scalar is not read and a repeated field
            // counts as empty.
            ondel_msg_set_has(d, rec, f->bit, 1);
        }
    }
};

// Compares our record with the oracle's message, field by field.
void compare(const ondel_msg_desc *d, const void *rec, const Message &m, const std::string &path)
{
    const Reflection *r = m.GetReflection();
    const auto *md = m.GetDescriptor();
    for (uint32_t i = 0; i < d->nfields; i++) {
        const ondel_field_desc *f = &d->fields[i];
        // Fields are paired by number, which is what the wire carries; the name only labels
        // failures.
        const FieldDescriptor *fd = md->FindFieldByNumber(static_cast<int>(f->number));
        std::string where = path + "." + f->name;
        ASSERT_NE(fd, nullptr) << where;
        bool ours = ondel_msg_has(d, rec, f->bit);
        // Relies on every repeated kind being numbered from ONDEL_K_REP_U32 upwards. They are
        // handled before HasField, which libprotobuf does not allow on repeated fields.
        if (f->kind >= ONDEL_K_REP_U32) {
            uint32_t n = ours ? at<uint32_t>(rec, f->count_offset) : 0;
            // A count mismatch has to stop here, since the loop would index past the end of the
            // shorter side. The assertion leaves only this call; a calling compare() carries on.
            ASSERT_EQ(static_cast<int>(n), r->FieldSize(m, fd)) << where;
            const void *arr = at<void *>(rec, f->offset);
            for (uint32_t k = 0; k < n; k++) {
                switch (f->kind) {
                case ONDEL_K_REP_U32: EXPECT_EQ(static_cast<const uint32_t *>(arr)[k], r->GetRepeatedUInt32(m, fd, k)) << where; break;
                case ONDEL_K_REP_U64: EXPECT_EQ(static_cast<const uint64_t *>(arr)[k], r->GetRepeatedUInt64(m, fd, k)) << where; break;
                // Byte elements are held as uint32 on the oracle's side, so they are read with the
                // 32-bit getter.
                case ONDEL_K_REP_U8: EXPECT_EQ(static_cast<const uint8_t *>(arr)[k], r->GetRepeatedUInt32(m, fd, k)) << where; break;
                case ONDEL_K_REP_BYTES: {
                    const ondel_bytes &b = static_cast<const ondel_bytes *>(arr)[k];
                    // Built from pointer and length, so zero bytes inside the value are compared
                    // too.
                    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data), b.len), r->GetRepeatedString(m, fd, k)) << where;
                    break;
                }
                default:
                    compare(f->sub, static_cast<const uint8_t *>(arr) + size_t{k} * f->sub->size, r->GetRepeatedMessage(m, fd, k),
                            where + "[" + std::to_string(k) + "]");
                }
            }
            continue;
        }
        // Presence is compared before the value, so a field set to zero is not mistaken for an
        // absent one.
        ASSERT_EQ(ours, r->HasField(m, fd)) << where;
        if (!ours)
            continue;
        switch (f->kind) {
        case ONDEL_K_U32: EXPECT_EQ(at<uint32_t>(rec, f->offset), r->GetUInt32(m, fd)) << where; break;
        case ONDEL_K_FIXED32: EXPECT_EQ(at<uint32_t>(rec, f->offset), r->GetUInt32(m, fd)) << where; break;
        case ONDEL_K_U64: EXPECT_EQ(at<uint64_t>(rec, f->offset), r->GetUInt64(m, fd)) << where; break;
        case ONDEL_K_BOOL: EXPECT_EQ(at<uint8_t>(rec, f->offset) != 0, r->GetBool(m, fd)) << where; break;
        case ONDEL_K_STRING: EXPECT_EQ(std::string(at<char *>(rec, f->offset)), r->GetString(m, fd)) << where; break;
        case ONDEL_K_BYTES: {
            const ondel_bytes &b = at<ondel_bytes>(rec, f->offset);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data), b.len), r->GetString(m, fd)) << where;
            break;
        }
        default: compare(f->sub, static_cast<const uint8_t *>(rec) + f->offset, r->GetMessage(m, fd), where);
        }
    }
}

// Gives the encoder a buffer of exactly the computed size and expects that size back, so a
// disagreement between the sizing and writing passes shows up here.
std::string encode(const ondel_msg_desc *d, const void *rec)
{
    std::string s(ondel_msg_size(d, rec), '\0');
    EXPECT_EQ(ondel_msg_encode(d, rec, s.data(), s.size(), nullptr, nullptr, 0), s.size());
    return s;
}

TEST(TarnelOracle, EveryMessageBothWays)
{
    const auto *pool = google::protobuf::DescriptorPool::generated_pool();
    // Messages made from this factory's prototypes need it alive, so it is declared outside the
    // loops.
    google::protobuf::DynamicMessageFactory factory(pool);
    // Pull the generated file into the pool.
    tarnel_oracle::rib_route touch;
    (void)touch;
    // A fixed seed makes a failure repeat on the next run.
    Filler fl(20261216);
    size_t checked = 0;
    for (size_t mi = 0; mi < ondel_all_descs_count; mi++) {
        const ondel_msg_desc *d = ondel_all_descs[mi];
        const auto *md = pool->FindMessageTypeByName(std::string("tarnel_oracle.") + d->name);
        ASSERT_NE(md, nullptr) << d->name;
        for (int iter = 0; iter < 25; iter++) {
            // Only the outermost records live in these vectors; strings, bytes and arrays hang off
            // them on the heap and need ondel_msg_free.
            std::vector<uint8_t> rec(d->size), back(d->size), copy(d->size);
            fl.fill(d, rec.data(), 0);
            std::string ours = encode(d, rec.data());

            std::unique_ptr<Message> m(factory.GetPrototype(md)->New());
            ASSERT_TRUE(m->ParseFromString(ours)) << d->name;
            // An unknown field here would mean that a field number or wire type was written which
            // the oracle's declaration does not have.
            EXPECT_TRUE(m->GetReflection()->GetUnknownFields(*m).empty()) << d->name;
            compare(d, rec.data(), *m, d->name);

            std::string theirs;
            ASSERT_TRUE(m->SerializeToString(&theirs));
            ASSERT_EQ(ondel_msg_decode(d, back.data(), theirs.data(), theirs.size(), ondel_sys_alloc, nullptr, 0), 0) << d->name;
            compare(d, back.data(), *m, d->name);
            EXPECT_EQ(encode(d, back.data()), ours) << d->name;
            // The table engine alone (the descriptor without its generated
            // decoder and writer) gives the same bytes and the same record.
            ondel_msg_desc table = *d;
            // The copy is shallow: clearing its pointers leaves the shared descriptor alone, and
            // sub-messages are still reached through their own unchanged descriptors.
            table.decode_fn = nullptr;
            table.write_fn = nullptr;
            EXPECT_EQ(encode(&table, rec.data()), ours) << d->name;
            std::vector<uint8_t> tback(d->size);
            ASSERT_EQ(ondel_msg_decode(&table, tback.data(), theirs.data(), theirs.size(), ondel_sys_alloc, nullptr, 0), 0)
                << d->name;
            compare(d, tback.data(), *m, d->name);
            ondel_msg_free(d, tback.data(), ondel_sys_release, nullptr, 0);
            // The duplicate has to own its storage, because back and copy are both freed below.
            ASSERT_EQ(ondel_msg_duplicate(d, copy.data(), back.data(), ondel_sys_alloc, nullptr), 0);
            EXPECT_EQ(encode(d, copy.data()), ours) << d->name;

            ondel_msg_free(d, rec.data(), ondel_sys_release, nullptr, 0);
            ondel_msg_free(d, back.data(), ondel_sys_release, nullptr, 0);
            ondel_msg_free(d, copy.data(), ondel_sys_release, nullptr, 0);
            checked++;
        }
    }
    EXPECT_EQ(checked, ondel_all_descs_count * 25);
}

// A route built by libprotobuf's generated class, with the path fields in
// ascending order (40 after 34), decodes into the same route.
TEST(TarnelOracle, GeneratedRouteClass)
{
    tarnel_oracle::rib_route r;
    r.mutable_prefix()->mutable_address()->set_family(1);
    r.mutable_prefix()->mutable_address()->set_ipv4(0x0100000a);
    r.mutable_prefix()->set_prefix_len(32);
    // A value above 32 bits shows whether the full 64-bit varint survives.
    r.set_table_version(1ull << 50);
    for (int i = 0; i < 3; i++) {
        auto *p = r.add_paths();
        p->set_nh_table_id(0xe0000000u + i);
        p->mutable_ip_tunnel_info()->set_vni(7);
        p->mutable_grouping_info()->set_grouping_id(9);
        p->add_labelstk(16000 + i);
        p->add_labelstk(17000);
    }
    r.add_algo_labels()->set_label(5);
    std::string wire = r.SerializeAsString();
    // The record is not cleared first, so the decoder itself has to give absent fields a defined
    // state; compare and free both read it.
    ondel_rib_route rec;
    ASSERT_EQ(ondel_rib_route_decode_ext(&rec, wire.data(), wire.size(), ondel_sys_alloc, nullptr, 0), 0);
    compare(&ondel_rib_route_desc, &rec, r, "route");
    EXPECT_EQ(rec.n_paths, 3u);
    // The third path has i = 2, so its first label is 16000 + 2.
    EXPECT_EQ(rec.paths[2].labelstk[0], 16002u);
    ondel_rib_route_free_ext(&rec, ondel_sys_release, nullptr, 0);
}

} // namespace
