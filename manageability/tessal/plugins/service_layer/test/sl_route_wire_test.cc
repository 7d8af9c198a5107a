// Route batches read from their bytes against the generated parser: what is
// read here reads the same, and what is not of the usual shape (or not
// valid) is left to the generated parser.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sl_global.pb.h"
#include "sl_route_wire.h"
#include "sl_version.pb.h"

namespace {

namespace slpb = service_layer;
using tessal::sl::wire::decodeRoutev4Msg;
using tessal::sl::wire::Msg;

// The result may keep views into b, so the caller must hold the string for as long as it reads
// from m.
bool decode(const std::string &b, Msg *m)
{
    return decodeRoutev4Msg(reinterpret_cast<const uint8_t *>(b.data()), b.size(), m);
}

slpb::SLRoutev4Msg usual()
{
    slpb::SLRoutev4Msg m;
    m.set_oper(slpb::SL_OBJOP_UPDATE);
    // Wider than 32 bits, so a reader that kept only the low half would be caught.
    m.set_correlator(0x123456789abcull);
    m.set_vrfname("default");
    for (uint32_t i = 0; i < 3; i++) {
        auto *r = m.add_routes();
        r->set_prefix(0x0a000000u + (i << 8));
        r->set_prefixlen(24);
        if (i == 1) {
            r->mutable_routecommon()->set_admindistance(20);
            r->mutable_routecommon()->set_locallabel(16001);
            r->mutable_routecommon()->set_tag(7);
            r->mutable_routecommon()->set_flags(3);
        }
        for (uint32_t p = 0; p < i + 1; p++) {
            auto *path = r->add_pathlist();
            // Together the paths cover a next hop with an IPv6 address, one with an IPv4 address,
            // and one that is present but has no address.
            if (p == 1)
                path->mutable_nexthopaddress()->set_v6address(std::string(16, '\x20'));
            else if (p == 2)
                path->mutable_nexthopaddress();  // an address with neither
            else
                path->mutable_nexthopaddress()->set_v4address(0xc0a80001u + p);
            path->set_loadmetric(p);
            path->set_metric(10 + p);
            path->set_pathid(p + 1);
        }
    }
    m.add_routes();  // nothing set
    return m;
}

// Every field the route code reads, of both.
void expectSame(const slpb::SLRoutev4Msg &want, const Msg &got)
{
    // Compared as integers, since the two sides need not use the same enum type and the value may
    // have no name.
    EXPECT_EQ(static_cast<int>(want.oper()), static_cast<int>(got.oper()));
    EXPECT_EQ(want.correlator(), got.correlator());
    EXPECT_EQ(want.vrfname(), got.vrfname());
    // The sizes are asserted before indexing, so a short list ends the comparison instead of being
    // read past its end. The ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(want.routes_size(), got.routes_size());
    for (int i = 0; i < want.routes_size(); i++) {
        const auto &w = want.routes(i);
        const auto &g = got.routes(i);
        EXPECT_EQ(w.prefix(), g.prefix());
        EXPECT_EQ(w.prefixlen(), g.prefixlen());
        ASSERT_EQ(w.has_routecommon(), g.has_routecommon());
        // Compared without regard to presence: where the common part is unset, both sides must
        // give the default values.
        EXPECT_EQ(w.routecommon().admindistance(), g.routecommon().admindistance());
        EXPECT_EQ(w.routecommon().locallabel(), g.routecommon().locallabel());
        EXPECT_EQ(w.routecommon().tag(), g.routecommon().tag());
        EXPECT_EQ(w.routecommon().flags(), g.routecommon().flags());
        ASSERT_EQ(w.pathlist_size(), g.pathlist_size());
        for (int p = 0; p < w.pathlist_size(); p++) {
            const auto &wp = w.pathlist(p);
            const auto &gp = g.pathlist()[static_cast<size_t>(p)];
            ASSERT_EQ(wp.has_nexthopaddress(), gp.has_nexthopaddress());
            EXPECT_EQ(wp.nexthopaddress().Address_case(), gp.nexthopaddress().Address_case());
            EXPECT_EQ(wp.nexthopaddress().v4address(), gp.nexthopaddress().v4address());
            EXPECT_EQ(wp.nexthopaddress().v6address(), gp.nexthopaddress().v6address());
            EXPECT_EQ(wp.loadmetric(), gp.loadmetric());
            EXPECT_EQ(wp.metric(), gp.metric());
            EXPECT_EQ(wp.pathid(), gp.pathid());
        }
    }
}

TEST(SlRouteWire, ReadsTheUsualShapeAsTheGeneratedParserDoes)
{
    const slpb::SLRoutev4Msg m = usual();
    // What is read keeps views into the bytes, so they outlive it.
    const std::string bytes = m.SerializeAsString();
    Msg got;
    ASSERT_TRUE(decode(bytes, &got));
    expectSame(m, got);
    // The same object serves the next batch from scratch.
    slpb::SLRoutev4Msg small;
    // One route after the four of the first batch, with no VRF name or correlator, so anything
    // left from the earlier read would show.
    small.set_oper(slpb::SL_OBJOP_DELETE);
    small.add_routes()->set_prefix(1);
    const std::string small_bytes = small.SerializeAsString();
    ASSERT_TRUE(decode(small_bytes, &got));
    expectSame(small, got);
    // No bytes at all are a valid message with every field at its default, so this must be
    // accepted and must clear the object too.
    ASSERT_TRUE(decode("", &got));
    expectSame(slpb::SLRoutev4Msg(), got);
}

TEST(SlRouteWire, RepeatedScalarsAndAddressesTakeTheLastAsTheGeneratedParserDoes)
{
    slpb::SLRoutev4Msg a, b;
    a.set_oper(slpb::SL_OBJOP_ADD);
    a.set_vrfname("red");
    auto *r = a.add_routes();
    r->set_prefix(5);
    r->add_pathlist()->mutable_nexthopaddress()->set_v4address(9);
    b.set_oper(static_cast<slpb::SLObjectOp>(-4));  // open enum, ten bytes on the wire
    b.set_correlator(~0ull);
    b.set_vrfname("blue");
    // Concatenated messages merge: scalars and the text take the later
    // value, lists append.
    std::string bytes = a.SerializeAsString() + b.SerializeAsString();
    slpb::SLRoutev4Msg want;
    ASSERT_TRUE(want.ParseFromString(bytes));
    Msg got;
    ASSERT_TRUE(decode(bytes, &got));
    expectSame(want, got);
    // Within a route and an address, the later field wins too.
    slpb::SLRoutev4 r1, r2;
    r1.set_prefix(1);
    r2.set_prefix(2);
    r2.set_prefixlen(8);
    slpb::SLIpAddress v4, v6;
    v4.set_v4address(3);
    v6.set_v6address(std::string(16, '\1'));
    slpb::SLRoutePath path;
    // Three members of the same oneof in a row: the last, the IPv4 address 3, must win and the
    // IPv6 one must be gone.
    std::string addr = v4.SerializeAsString() + v6.SerializeAsString() + v4.SerializeAsString();
    // Built by hand, as the generated classes can't write a field twice. A tag is the field number
    // times 8 plus the wire type: 0x0a is field 1 and 0x22 field 4, both length-delimited. The
    // pieces are far below 128 bytes, so each length fits in one byte.
    std::string pathBytes = std::string("\x0a", 1) + char(addr.size()) + addr + path.SerializeAsString();
    std::string route = r1.SerializeAsString() + r2.SerializeAsString() + "\x22" + char(pathBytes.size()) + pathBytes;
    bytes = std::string("\x22", 1) + char(route.size()) + route;
    ASSERT_TRUE(want.ParseFromString(bytes));
    ASSERT_TRUE(decode(bytes, &got));
    expectSame(want, got);
}

TEST(SlRouteWire, LeavesEveryOtherShapeToTheGeneratedParser)
{
    Msg got;
    // True when the reader declines the message. These messages are all valid, so declining means
    // leaving them to the generated parser, not that they are malformed.
    auto refused = [&](const slpb::SLRoutev4Msg &m) { return !decode(m.SerializeAsString(), &got); };
    // Applies one change to the first path of an otherwise accepted batch, so a refusal can only
    // be due to that field.
    auto with = [](auto set) {
        slpb::SLRoutev4Msg m = usual();
        set(m.mutable_routes(0)->mutable_pathlist(0));
        return m;
    };
    EXPECT_TRUE(refused(with([](slpb::SLRoutePath *p) { p->mutable_nexthopinterface()->set_name("Gi0/0/0/1"); })));
    EXPECT_TRUE(refused(with([](slpb::SLRoutePath *p) { p->mutable_nexthopinterface()->set_handle(1); })));
    EXPECT_TRUE(refused(with([](slpb::SLRoutePath *p) { p->set_vrfname("blue"); })));
    EXPECT_TRUE(refused(with([](slpb::SLRoutePath *p) { p->add_protectedpathbitmap(1); })));
    EXPECT_TRUE(refused(with([](slpb::SLRoutePath *p) { p->add_labelstack(16000); })));
    EXPECT_TRUE(refused(with([](slpb::SLRoutePath *p) { p->add_remoteaddress()->set_v4address(1); })));
    EXPECT_TRUE(refused(with([](slpb::SLRoutePath *p) { p->set_encaptype(slpb::SL_ENCAP_VXLAN); })));
    EXPECT_TRUE(refused(with([](slpb::SLRoutePath *p) { p->set_vteproutermacaddress("abcdef"); })));
    slpb::SLRoutev4Msg m = usual();
    m.mutable_routes(1)->mutable_routecommon()->set_srcproto("static");
    EXPECT_TRUE(refused(m));
    m = usual();
    m.set_vrfname("r\xc3\xa9seau");  // not ASCII: the generated parser checks its UTF-8
    EXPECT_TRUE(refused(m));

    const std::string good = usual().SerializeAsString();
    // A second next-hop address or common part merges into the first.
    slpb::SLRoutePath extra;
    extra.mutable_nexthopaddress()->set_v4address(1);
    slpb::SLRoutev4 twice;
    twice.add_pathlist()->mutable_nexthopaddress()->set_v4address(2);
    // Two serialized paths joined end to end read as one path with two next-hop addresses, which a
    // single generated object can't produce.
    std::string p2 = twice.pathlist(0).SerializeAsString() + extra.SerializeAsString();
    std::string route = std::string("\x22", 1) + char(p2.size()) + p2;
    EXPECT_FALSE(decode(std::string("\x22", 1) + char(route.size()) + route, &got));
    // A field the schema does not have, and a known one of another wire type.
    EXPECT_FALSE(decode(good + std::string("\x28\x01", 2), &got));
    // 0x0d is field 1 with wire type 5, four fixed bytes. The line before used 0x28, which is
    // field 5 as a varint.
    EXPECT_FALSE(decode(good + std::string("\x0d\x01\x00\x00\x00", 5), &got));
    // Cut short anywhere inside.
    for (size_t n = 1; n < good.size(); n++) {
        slpb::SLRoutev4Msg want;
        // A cut that falls between two fields leaves a valid shorter message, so only the cuts
        // that the generated parser rejects must be refused here.
        if (!want.ParseFromArray(good.data(), static_cast<int>(n))) {
            EXPECT_FALSE(decode(good.substr(0, n), &got)) << n;
        }
    }
}

// Whatever is read here parses the same with the generated parser.
TEST(SlRouteWire, AnythingReadIsWhatTheGeneratedParserReads)
{
    const std::string good = usual().SerializeAsString();
    // A fixed seed gives the same 3000 inputs on each run, so the index printed with a failure is
    // enough to find the input again.
    std::mt19937 rng(7);
    int read = 0;
    for (int i = 0; i < 3000; i++) {
        std::string b = good;
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; f++)
            b[rng() % b.size()] = static_cast<char>(rng());
        // About a quarter of the inputs are also shortened, to anything from empty to one byte
        // less than full.
        if (rng() % 4 == 0)
            b.resize(rng() % b.size());
        Msg got;
        // Declining is allowed for any input, so only what the reader accepts is compared.
        if (!decode(b, &got))
            continue;
        read++;
        slpb::SLRoutev4Msg want;
        ASSERT_TRUE(want.ParseFromString(b)) << i;
        expectSame(want, got);
        // A failed ASSERT inside expectSame returns only from there. Stopping here keeps the
        // report to the first input that differs.
        if (testing::Test::HasFailure())
            return;
    }
    // Guards against a hollow pass: a reader that declined nearly everything would compare almost
    // nothing above.
    EXPECT_GT(read, 100);
}

}  // namespace

namespace {

// The common types as the published schema gives them: presence, oneof
// members, codes without names, fixed numbers.
TEST(SlSchema, CommonTypesAsPublished)
{
    slpb::SLErrorStatus ok;
    ok.set_status(slpb::SLErrorStatus::SL_SUCCESS);
    // A field without presence is not written when it holds its default, so a success status takes
    // no bytes.
    EXPECT_EQ(0u, ok.ByteSizeLong());
    slpb::SLGlobalsGetMsgRsp none, empty;
    // Touching the submessage makes it present even though it is empty. It is written as a tag
    // with length zero, so has_errstatus survives the round trip.
    empty.mutable_errstatus();
    slpb::SLGlobalsGetMsgRsp back;
    ASSERT_TRUE(back.ParseFromString(empty.SerializeAsString()));
    EXPECT_TRUE(back.has_errstatus());
    EXPECT_FALSE(none.has_errstatus());
    EXPECT_EQ(slpb::SLErrorStatus::SL_SUCCESS, none.errstatus().status());
    EXPECT_EQ(slpb::SLErrorStatus::SL_SUCCESS, back.errstatus().status());

    slpb::SLIpAddress zero, unset;
    // A oneof member is written even when it is zero, here tag 0x08 and value 0x00, so address 0
    // stays distinct from no address.
    zero.set_v4address(0);
    EXPECT_EQ(std::string("\x08\x00", 2), zero.SerializeAsString());
    slpb::SLIpAddress a;
    ASSERT_TRUE(a.ParseFromString(zero.SerializeAsString()));
    EXPECT_EQ(slpb::SLIpAddress::kV4Address, a.Address_case());
    // Parsing clears the object first, so the IPv4 case from the previous parse must not remain.
    ASSERT_TRUE(a.ParseFromString(unset.SerializeAsString()));
    EXPECT_EQ(slpb::SLIpAddress::ADDRESS_NOT_SET, a.Address_case());
    EXPECT_EQ(0u, a.v4address());
    EXPECT_TRUE(a.v6address().empty());

    slpb::SLInterface i;
    i.set_name("Gi0/0/0/0");
    // Setting the second member of the oneof drops the first, so the name reads as empty
    // afterwards.
    i.set_handle(7);
    EXPECT_EQ(slpb::SLInterface::kHandle, i.Interface_case());
    EXPECT_TRUE(i.name().empty());

    // Codes without a name in the enum must be kept as numbers, come out in the same bytes and
    // print as the number itself.
    for (int code : {1048580, 8202}) {
        slpb::SLErrorStatus s;
        s.set_status(static_cast<slpb::SLErrorStatus::SLErrno>(code));
        slpb::SLErrorStatus r;
        ASSERT_TRUE(r.ParseFromString(s.SerializeAsString()));
        EXPECT_EQ(code, static_cast<int>(r.status()));
        EXPECT_EQ(s.SerializeAsString(), r.SerializeAsString());
        EXPECT_EQ("Status: " + std::to_string(code), r.ShortDebugString());
    }

    const struct {
        int got, want;
    } numbers[] = {
        {slpb::SLErrorStatus::SL_RPC_L2_NOTIF_START_OFFSET, 81921},
        {slpb::SLErrorStatus::SL_RPC_L2_NOTIF_SERVER_NOT_INITIALIZED, 81922},
        {slpb::SLErrorStatus::SL_VRF_V4_ROUTE_REPLAY_FATAL_ERROR, 8208},
        {slpb::SLErrorStatus::SL_VRF_V6_ROUTE_REPLAY_OK, 8211},
        {slpb::SLErrorStatus::SL_ILM_VRF_NAME_MISSING, 36898},
        {slpb::SL_MAJOR_VERSION, 0},
        {slpb::SL_MINOR_VERSION, 5},
        {slpb::SL_SUB_VERSION, 0},
    };
    for (const auto &n : numbers)
        EXPECT_EQ(n.want, n.got);
    EXPECT_EQ("SL_VERSION_UNUSED", slpb::SLVersion_Name(static_cast<slpb::SLVersion>(0)));

    slpb::SLRoutev4Msg m;
    EXPECT_EQ(slpb::SL_OBJOP_RESERVED, m.oper());
    EXPECT_EQ(slpb::SL_REGOP_RESERVED, slpb::SLVrfRegMsg().oper());
    EXPECT_EQ(slpb::SL_NOTIFOP_RESERVED, slpb::SLRouteGetNotifMsg().oper());

    // LabelStack (field 8 of a path) sent unpacked reads as the packed list.
    slpb::SLRoutePath p;
    p.add_labelstack(16);
    p.add_labelstack(17);
    // 0x40 is field 8 as a varint, written once for each label: 0x10 is 16 and 0x11 is 17. Both
    // objects then serialize alike, in the packed form and the same order.
    std::string unpacked = "\x40\x10\x40\x11";
    slpb::SLRoutePath q;
    ASSERT_TRUE(q.ParseFromString(unpacked));
    EXPECT_EQ(p.SerializeAsString(), q.SerializeAsString());
}

}  // namespace
