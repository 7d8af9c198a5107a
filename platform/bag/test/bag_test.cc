// Records: description forms, layouts, encode/decode and decoding by name
// in another process.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bag.h"
#include "tessa_test.h"

namespace {

// Copies the library's text into a string and frees it. A null result becomes an empty string, so
// a failed conversion shows as a failed comparison and not as a crash.
std::string unnamed(const std::string &named)
{
    char *u = nullptr;
    EXPECT_EQ(0u, bag_desc_unnamed(named.c_str(), &u));
    std::string s = u ? u : "";
    free(u);
    return s;
}

// A record using every kind of field.
struct Item {
    // Mirrors $2: id at 0, label at 8 after four bytes of padding, 16 bytes per array element.
    uint32_t id;
    char *label;
};
// Mirrors $3, which refers to itself through a pointer, so its size stays finite.
struct Node {
    Node *next;
    uint16_t v;
};
// The members must keep the order and the widths of kNamed, since encode and decode reach them
// only through the computed offsets.
struct Rec {
    char *name;
    uint32_t count;
    uint8_t flag;
    // Without the alignment the bytes would start at 13, right after flag. The description places
    // them at 16.
    alignas(8) uint8_t addr[16];
    struct {
        // An array field is a 32-bit count and then a pointer, at 32 and 40 in the record.
        uint32_t n;
        Item *p;
    } items;
    uint64_t big;
    struct {
        // The discriminator sits at 56, and the arms share offset 64 because the widest one is a
        // pointer that needs 8-byte alignment.
        uint32_t disc;
        union {
            uint32_t num;
            char *txt;
        } v;
    } u;
    Node *list;
    // A fixed array lies inside the record: three 16-bit values fill 80 to 86, and two bytes of
    // padding bring neg to 88.
    uint16_t arr[3];
    int32_t neg;
};
// Stops the build when the compiler's layout drifts from the offsets written out in kOffsets.
static_assert(sizeof(Rec) == 96 && offsetof(Rec, addr) == 16 && offsetof(Rec, u) == 56 && offsetof(Rec, neg) == 88);

// kTypes must be this text without the braces' names and the discriminator's type; one of the
// tests compares the two.
const char kNamed[] = "$1={name}40s{count}D{flag}C{addr}16x%s{items}a($2){big}H{u}?(<k,rec_kind_en>,0:{num}D,1:{txt}s,?:v)"
                      "{list}p($3){arr}3A(I){neg}d;$2={id}D{label}s;$3=L{next}p($3){v}I;";
const char kTypes[] = "$1=40sDC16x%sa($2)H?(,0:D,1:s,?:v)p($3)3A(I)d;$2=Ds;$3=Lp($3)I;";
// Ten fields give twelve offsets: the array adds its count at 32 and its pointer at 40, the union
// its discriminator at 56 and its arm at 64.
const uint64_t kOffsets[] = {0, 8, 12, 16, 32, 40, 48, 56, 64, 72, 80, 88};
// The 2 counts the records reached from the top one, $2 and $3; 96 is the size of the top record.
const bag_layout_t kLayout = {2, 96, kOffsets};
const bag_desc_t kDesc = {1, 0, "test_rec", 3, 1, "libtest_bag_desc.dll", &kLayout, kNamed, kTypes};

// The returned record points into items and nodes, so both vectors must outlive it and must not be
// resized while it is in use. The list gets nlist nodes whose values are their own indexes.
Rec make(std::vector<Item> &items, std::vector<Node> &nodes, unsigned nlist)
{
    Rec r{};
    r.name = const_cast<char *>("policy-1");
    r.count = 7;
    r.flag = 1;
    for (int i = 0; i < 16; i++)
        r.addr[i] = static_cast<uint8_t>(i);
    items = {{1, const_cast<char *>("one")}, {2, nullptr}};
    r.items.n = 2;
    r.items.p = items.data();
    r.big = 0x1122334455667788ull;
    // Key 1 selects the string arm, so txt is the member to set.
    r.u.disc = 1;
    r.u.v.txt = const_cast<char *>("arm");
    // All nodes exist before their addresses are taken; growing the vector inside the loop could
    // move them and leave next pointers dangling.
    nodes.resize(nlist);
    for (unsigned i = 0; i < nlist; i++) {
        nodes[i].v = static_cast<uint16_t>(i);
        nodes[i].next = i + 1 < nlist ? &nodes[i + 1] : nullptr;
    }
    // With no nodes the head is null, which is how an empty list is described.
    r.list = nlist ? nodes.data() : nullptr;
    r.arr[0] = 9;
    r.arr[2] = 11;
    r.neg = -5;
    return r;
}

}  // namespace

TEST(Bag, DescriptionFormsByteForByte)
{
    tessa_test::TempRoot root;
    // The show-record example.
    EXPECT_EQ("$152=sD;", unnamed("$152={InfoSourcePrefix}s{InfoSourceCount}D;"));
    // The string pointer takes 0 to 8 and the count 8 to 12; alignment to 8 makes the size 16.
    const uint64_t offs[] = {0, 8};
    const bag_layout_t lay = {0, 16, offs};
    bag_desc_t d = {1, 0, "coprin6_edm_infosrc_cnt", 10, 0, "librib_edm_bag_desc.dll", &lay,
                    "$152={InfoSourcePrefix}s{InfoSourceCount}D;", "$152=sD;"};
    ASSERT_EQ(0u, bag_register_start());
    EXPECT_EQ(0u, bag_register(&d));
    EXPECT_EQ(0u, bag_register_end());
    // Examples of the rewrite rules.
    EXPECT_EQ("$190=65seDD;", unnamed("$190={name}65s{type}[policy_map_type_en_]e{table_id}D{flags}D;"));
    // An embedded record's number gains a closing dot, which ends the number before the next
    // field. The references inside p( ) and a( ) below stay without one, as the bracket already
    // ends them.
    EXPECT_EQ("$191=$175.$175.;", unnamed("$191={del}$175{add}$175;"));
    // The discriminator's type in angle brackets vanishes altogether, leaving an empty place
    // before the first comma.
    EXPECT_EQ("$29=?(,0:$28.,1:C,?:v);", unnamed("$29=?(<type,plmgr_var_type_en>,0:{class_name}$28,1:{uint8_val}C,?:v);"));
    EXPECT_EQ("$4=ssssdsDDDDDss;",
              unnamed("$4={Transport}s{AddressFamily}s{TLS}s{Trustpoint}s{ListeningPort}d{VrfSocketNsPath}s"
                      "{MaxReqPerUser}D{MaxReqTotal}D{MaxStreams}D{MaxStreamsPerUser}D{MinClientKAIntvl}D"
                      "{LocalConnection}s{SvrName}s;"));
    // The records keep their order in the text: $4 stays first although it uses $2, which is
    // defined last.
    EXPECT_EQ("$4=$2.;$1=s;$2=p($1)p(b)p(I)p(b)p($1)a($1);",
              unnamed("$4={State}$2;$1=s;$2={Name}p($1){Enable}p(b){Port}p(I){TransportSecurity}p(b)"
                      "{CertificateId}p($1){ListenAddresses}a($1);"));
    EXPECT_EQ(kTypes, unnamed(kNamed));
}

TEST(Bag, RegistrationChecksAndBatches)
{
    tessa_test::TempRoot root;
    // A layout block that disagrees, a named form that disagrees, a bad text.
    const uint64_t offs[] = {0, 8};
    // The offsets are right and only the size is wrong: 12 leaves out the tail padding that makes
    // the record 16 bytes.
    const bag_layout_t wrong = {0, 12, offs};
    bag_desc_t bad_layout = {1, 0, "r_a", 1, 0, "x.dll", &wrong, "$1={a}s{b}D;", "$1=sD;"};
    // The named form ends in D and the unnamed one in H, so the two texts describe different
    // records.
    bag_desc_t bad_forms = {1, 0, "r_b", 1, 0, "x.dll", nullptr, "$1={a}s{b}D;", "$1=sH;"};
    bag_desc_t bad_text = {1, 0, "r_c", 1, 0, "x.dll", nullptr, nullptr, "$1=s(D;"};
    bag_desc_t good = {1, 0, "r_d", 1, 0, "x.dll", nullptr, "$1={a}s{b}D;", "$1=sD;"};
    // No batch is open yet, so even a correct description is refused.
    EXPECT_EQ(BAG_ERR_STATE, bag_register(&good));
    // Each bad description follows a good one in the same batch. The abort closes the batch, so
    // the next round can start one and register the good description again.
    for (bag_desc_t *d : {&bad_layout, &bad_forms, &bad_text}) {
        ASSERT_EQ(0u, bag_register_start());
        EXPECT_EQ(0u, bag_register(&good));
        EXPECT_EQ(BAG_ERR_BAD_DESC, bag_register(d)) << d->name;
        EXPECT_EQ(0u, bag_register_abort());
    }
    // An aborted batch registers nothing.
    EXPECT_EQ(nullptr, bag_lookup("r_d", 1));
    ASSERT_EQ(0u, bag_register_start());
    // The refused second start leaves the open batch as it was, for the registrations after it
    // succeed.
    EXPECT_EQ(BAG_ERR_STATE, bag_register_start());
    EXPECT_EQ(0u, bag_register(&kDesc));
    EXPECT_EQ(0u, bag_register(&good));
    EXPECT_EQ(0u, bag_register_end());
    // The lookup returns the very address that was registered, not a copy, so a descriptor has to
    // stay alive as long as it can be looked up.
    EXPECT_EQ(&good, bag_lookup("r_d", 1));
    // The same name and version with another shape is refused.
    bag_desc_t other = {1, 0, "r_d", 1, 0, "x.dll", nullptr, "$1={a}D;", "$1=D;"};
    ASSERT_EQ(0u, bag_register_start());
    // The comparison is with the description from the finished batch above, so the conflict is
    // found across batches.
    EXPECT_EQ(BAG_ERR_MISMATCH, bag_register(&other));
    EXPECT_EQ(0u, bag_register_abort());
}

TEST(Bag, WorkedSizesAndOffsetsOfTheQosTypes)
{
    // A line holds either a descriptor, marked by the word desc, or a type: its set, number, size
    // and body. Columns are split at white space, so a body must not contain any.
    std::ifstream in(BAG_TEST_DATA "/qos_types.txt");
    ASSERT_TRUE(in.good());
    std::map<std::string, std::map<int, std::pair<uint64_t, std::string>>> sets;
    struct D {
        std::string set, name;
        unsigned top;
        uint64_t size, nested;
    };
    std::vector<D> descs;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "desc") {
            D d;
            std::string ver, desc;
            // The version and the description text are read only to step over their columns; the
            // text is rebuilt from the types below.
            ls >> d.set >> d.name >> ver >> d.top >> d.size >> d.nested >> desc;
            descs.push_back(d);
        } else {
            int num;
            uint64_t size;
            std::string body;
            ls >> num >> size >> body;
            // The body is stored without its number and closing semicolon, which are added again
            // wherever a description is put together.
            sets[kind][num] = {size, body};
        }
    }
    // Without these counts a shortened data file would pass, because the loops below check only
    // what was read.
    ASSERT_EQ(132u, sets["policymgr"].size());
    ASSERT_EQ(13u, sets["qos"].size());
    for (auto &[set, types] : sets) {
        // One description holding every type of the set, each made the top in turn.
        for (auto &[num, t] : types) {
            // The first record in the text is the top one, so the type under test is written first
            // and the others follow to resolve its references.
            std::string named = "$" + std::to_string(num) + "=" + t.second + ";";
            for (auto &[n2, t2] : types)
                if (n2 != num)
                    named += "$" + std::to_string(n2) + "=" + t2.second + ";";
            std::string types_only = unnamed(named);
            bag_desc_t d = {1, 0, "qos_t", 1, 0, "x.dll", nullptr, named.c_str(), types_only.c_str()};
            uint64_t size = 0, align = 0, offs[64];
            uint32_t n = 0;
            // Record number 0 stands for the top record, whatever its own number is.
            ASSERT_EQ(0u, bag_record_layout(&d, 0, &size, &align, offs, 64, &n)) << set << " $" << num;
            EXPECT_EQ(t.first, size) << set << " $" << num << " " << t.second;
            if (set == "policymgr" && num == 42) {
                EXPECT_EQ(2u, n);
                EXPECT_EQ(0u, offs[0]);
                EXPECT_EQ(4u, offs[1]);
            }
            if (set == "policymgr" && num == 59) {
                EXPECT_EQ(2u, n);
                EXPECT_EQ(0u, offs[0]);
                EXPECT_EQ(16u, offs[1]);
            }
        }
    }
    // Each descriptor: its top type's size and the number of types it reaches.
    for (auto &d : descs) {
        auto &types = sets[d.set];
        std::set<int> seen;
        // Collects the records reachable from the top one with a work list. The set takes each
        // number once, so types that refer to each other do not loop for ever.
        std::vector<int> todo = {static_cast<int>(d.top)};
        while (!todo.empty()) {
            int t = todo.back();
            todo.pop_back();
            const std::string &body = types.at(t).second;
            for (size_t i = body.find('$'); i != std::string::npos; i = body.find('$', i + 1)) {
                // The conversion stops at the first character that is no digit, so "$28,1:" gives
                // 28.
                int r = std::stoi(body.substr(i + 1));
                // The top type is left out even when another type refers back to it, because
                // nested counts only the other records.
                if (r != static_cast<int>(d.top) && seen.insert(r).second)
                    todo.push_back(r);
            }
        }
        EXPECT_EQ(d.nested, seen.size()) << d.name;
        std::string named = "$" + std::to_string(d.top) + "=" + types.at(d.top).second + ";";
        // Only the reachable types are written out, so a reference missed by the walk would leave
        // the description incomplete.
        for (int r : seen)
            named += "$" + std::to_string(r) + "=" + types.at(r).second + ";";
        std::string types_only = unnamed(named);
        // The descriptor borrows the text of the strings above, which therefore have to live
        // through the layout call.
        bag_desc_t bd = {1, 0, d.name.c_str(), 156, 0, "policymgr_bag_desc.dll", nullptr, named.c_str(),
                         types_only.c_str()};
        uint64_t size = 0;
        // The outputs that are not wanted may be null; only the size is asked for here.
        ASSERT_EQ(0u, bag_record_layout(&bd, 0, &size, nullptr, nullptr, 0, nullptr)) << d.name;
        EXPECT_EQ(d.size, size) << d.name;
    }
}

TEST(Bag, EncodeDecodeRoundTripAndBadRecords)
{
    std::vector<Item> items;
    std::vector<Node> nodes;
    Rec r = make(items, nodes, 20000);  // a long list is walked, not recursed
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, bag_encode(&buf, &len, &r, &kDesc));
    char name[64];
    uint32_t major, minor;
    ASSERT_EQ(0u, bag_header_info(buf, len, name, sizeof name, &major, &minor));
    EXPECT_STREQ("test_rec", name);
    EXPECT_EQ(3u, major);
    EXPECT_EQ(1u, minor);

    Rec out;
    // The record starts out uninitialised, so every value checked below has to come from the
    // decode.
    ASSERT_EQ(0u, bag_decode(buf, len, &out, &kDesc));
    EXPECT_STREQ("policy-1", out.name);
    EXPECT_EQ(7u, out.count);
    EXPECT_EQ(0, memcmp(r.addr, out.addr, 16));
    ASSERT_EQ(2u, out.items.n);
    EXPECT_EQ(1u, out.items.p[0].id);
    EXPECT_STREQ("one", out.items.p[0].label);
    // A null string comes back as null and not as empty text.
    EXPECT_EQ(nullptr, out.items.p[1].label);
    EXPECT_EQ(r.big, out.big);
    EXPECT_EQ(1u, out.u.disc);
    EXPECT_STREQ("arm", out.u.v.txt);
    unsigned n = 0;
    for (Node *p = out.list; p; p = p->next)
        EXPECT_EQ(n++, p->v);
    // The count proves that the whole chain was rebuilt; the loop alone would also pass on a list
    // cut short.
    EXPECT_EQ(20000u, n);
    EXPECT_EQ(11, out.arr[2]);
    EXPECT_EQ(-5, out.neg);
    EXPECT_EQ(0u, bag_free_indirections(&out, &kDesc));
    // Freeing also resets the pointers in the record, so no stale address is left behind.
    EXPECT_EQ(nullptr, out.list);

    // Every truncation, and trailing bytes, are refused with nothing left allocated.
    for (uint32_t cut = 0; cut < len; cut += (cut < 200 ? 1 : 997)) {
        // Lengths below 200 are tried one by one, which covers the start of the record; after that
        // the cut moves 997 bytes at a time to keep the loop short.
        Rec bad;
        EXPECT_NE(0u, bag_decode(buf, cut, &bad, &kDesc)) << cut;
        // The record was not initialised, so a null name shows that a failing decode still leaves
        // the pointer cleared.
        EXPECT_EQ(nullptr, bad.name);
    }
    std::string longer(static_cast<char *>(buf), len);
    // A single byte more than the record needs must make the decode fail.
    longer += 'x';
    Rec bad;
    EXPECT_EQ(BAG_ERR_BAD_RECORD, bag_decode(longer.data(), static_cast<uint32_t>(longer.size()), &bad, &kDesc));
    // A record of another name does not decode with this description.
    bag_desc_t renamed = kDesc;
    // The copy shares the layout and both texts with kDesc, so the name alone causes the refusal.
    renamed.name = "test_other";
    EXPECT_EQ(BAG_ERR_MISMATCH, bag_decode(buf, len, &bad, &renamed));
    // An array count beyond the bytes received.
    std::string forged(static_cast<char *>(buf), len);
    // The sum is 53, where the items count starts. It depends on the field order in kDesc and on
    // the eight-character name set by make, so changing either one moves the byte to forge.
    size_t at = 20 + 12 + 4 + 1 + 16;  // header, name text, count, flag, addr
    forged[at + 3] = '\x7f';
    EXPECT_EQ(BAG_ERR_BAD_RECORD, bag_decode(forged.data(), static_cast<uint32_t>(forged.size()), &bad, &kDesc));
    free(buf);

    // Records that do not follow the description are not encoded.
    Rec r2 = make(items, nodes, 0);
    // The field is bounded by 40s, and this text is longer, so the encode is refused.
    r2.name = const_cast<char *>("a name that is longer than the forty characters allowed");
    EXPECT_EQ(BAG_ERR_TOO_LONG, bag_encode(&buf, &len, &r2, &kDesc));
    r2 = make(items, nodes, 0);
    // Key 9 matches neither 0 nor 1, so the default arm is used; it is v, which carries no data.
    r2.u.disc = 9;  // no arm, and no default... the default arm takes it
    ASSERT_EQ(0u, bag_encode(&buf, &len, &r2, &kDesc));
    free(buf);
    // The count is still 2, and a count without an array behind it cannot be encoded.
    r2.items.p = nullptr;
    EXPECT_EQ(BAG_ERR_MISMATCH, bag_encode(&buf, &len, &r2, &kDesc));
}

TEST(Bag, RecordEncodedHereDecodesInAnotherProcessByName)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(0u, bag_register_start());
    // The child process gets only the file, so it can find the description only by the name and
    // version in the record; hence the registration before it is started.
    ASSERT_EQ(0u, bag_register(&kDesc));
    ASSERT_EQ(0u, bag_register_end());
    std::vector<Item> items;
    std::vector<Node> nodes;
    // Three nodes with the values 0, 1 and 2 give the last line of the expected output.
    Rec r = make(items, nodes, 3);
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, bag_encode(&buf, &len, &r, &kDesc));
    std::string file = root.path() + "/rec.bin";
    {
        // The inner block closes the stream, so all the bytes are in the file before the child
        // opens it.
        std::ofstream f(file, std::ios::binary);
        f.write(static_cast<char *>(buf), len);
    }
    free(buf);
    std::string out;
    EXPECT_EQ(0, tessa_test::run_capture({tessa_test::bin_path("bag_peer"), file}, &out));
    // The text shows strings in quotes, arrays by their number of entries and other compound
    // fields as (...). The large number is 0x1122334455667788 in decimal, and the list line comes
    // from bag_peer's own walk.
    EXPECT_EQ("test_rec 3.1 " + std::string(kNamed) +
                  "\n  [0] \"policy-1\"\n  [1] 7\n  [2] 1\n  [3] (...)\n  [4] (2 entries)\n"
                  "  [5] 1234605616436508552\n  [6] (...)\n  [7] (...)\n  [8] (...)\n  [9] -5\n"
                  "list 0 1 2\n",
              out);
}

// A character field's text: a printable byte as itself, any other as its
// escape, and the fields after it are all there (a 0 once ended the text).
TEST(Bag, TextOfACharacterFieldKeepsTheFieldsAfterIt)
{
    tessa_test::TempRoot root;
    struct CharRec {
        uint8_t code;
        uint32_t n;
    };
    // The character takes one byte and three bytes of padding bring n to 4, for a size of 8.
    const uint64_t offs[] = {0, 4};
    const bag_layout_t lay = {0, sizeof(CharRec), offs};
    const bag_desc_t d = {1, 0, "char_rec", 1, 0, "libtest_bag_desc.dll", &lay, "$1={code}c{n}D;", "$1=cD;"};
    ASSERT_EQ(0u, bag_register_start());
    ASSERT_EQ(0u, bag_register(&d));
    ASSERT_EQ(0u, bag_register_end());
    const struct {
        // The rows hold one printable byte and four others: zero, two control codes and a byte
        // above 0x7f. Each of the four is expected as a backslash, an x and two lower-case hex
        // digits.
        uint8_t code;
        const char *text;
    } rows[] = {{'B', "B"}, {0, "\\x00"}, {0x1b, "\\x1b"}, {0x7f, "\\x7f"}, {0xc3, "\\xc3"}};
    for (const auto &r : rows) {
        // The 42 comes after the character, so the comparison of the whole text fails if the
        // output stops at the character.
        CharRec rec{r.code, 42};
        void *buf = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(0u, bag_encode(&buf, &len, &rec, &d));
        char *text = nullptr;
        ASSERT_EQ(0u, bag_to_text(buf, len, &text));
        EXPECT_EQ(std::string("char_rec 1.0 $1={code}c{n}D;\n  [0] ") + r.text + "\n  [1] 42\n", text) << r.text;
        free(text);
        free(buf);
    }
}
