// Translation between gRIBI entries and the library's route objects:
// next hops, next-hop groups and IPv4/IPv6 entries into routes for a
// Modify batch, and library routes read back into AFT entries for Get.
#include <arpa/inet.h>

#include <cstring>
#include <type_traits>

#include <google/protobuf/unknown_field_set.h>

#include "vesk_gribi.h"

namespace tessal {
namespace vesk_gribi {

using gribi_aft::Afts;
using EncapType = gribi_aft::enums::OpenconfigAftTypesEncapsulationHeaderType;

namespace {

// An address's 4 or 16 bytes, none when empty; held in place, as every
// entry of a Modify request parses one.
struct IpBytes {
    // Zeroed so that an address of no bytes still reads as zeros through v4num; n, not the
    // contents, says how many bytes count.
    uint8_t b[16] = {};
    size_t n = 0;
    // Takes the half-open range from..to. There is no bound check: the range must not exceed 16
    // bytes, which holds for the callers here, as they pass 4 or 16. Bytes past the new length
    // keep their former values, so readers go by size().
    void assign(const uint8_t *from, const uint8_t *to)
    {
        n = static_cast<size_t>(to - from);
        memcpy(b, from, n);
    }
    bool empty() const { return n == 0; }
    size_t size() const { return n; }
    const uint8_t *data() const { return b; }
    uint8_t operator[](size_t i) const { return b[i]; }
};

// An address with its family. The two fields move together: v4 is true with exactly 4 bytes, false
// with 16 bytes or with none. An empty Ip therefore looks like IPv6 if v4 alone is tested, which
// is why the users of this type check the bytes as well.
struct Ip {
    IpBytes bytes;
    bool v4 = false;
};

bool parseIp(const std::string &t, Ip *ip)
{
    uint8_t b[16];
    if (inet_pton(AF_INET, t.c_str(), b) == 1) {
        ip->bytes.assign(b, b + 4);
        ip->v4 = true;
        return true;
    }
    if (inet_pton(AF_INET6, t.c_str(), b) == 1) {
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (memcmp(b, mapped, 12) == 0) {
            ip->bytes.assign(b + 12, b + 16);
            ip->v4 = true;
        } else {
            ip->bytes.assign(b, b + 16);
            ip->v4 = false;
        }
        return true;
    }
    return false;
}

// Empty text: no address and no error.
std::string getIp(const std::string &t, Ip *ip)
{
    *ip = Ip{};
    // *ip was already reset above, so an absent address leaves an empty Ip and the setters further
    // down skip it. A caller that needs an address has to test for emptiness itself; success here
    // does not mean that one was given.
    if (t.empty())
        return {};
    if (!parseIp(t, ip)) {
        modifyLogErr(5, "getIp: Invalid ip address");
        return "Invalid IP Format";
    }
    return {};
}

uint32_t v4num(const IpBytes &b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// The buffer b must hold 4 bytes when v4 is set and 16 otherwise, since no length is passed.
// INET6_ADDRSTRLEN is large enough for either family's text, and a failed conversion gives an
// empty string.
std::string ipText(const uint8_t *b, bool v4)
{
    char buf[INET6_ADDRSTRLEN];
    if (!inet_ntop(v4 ? AF_INET : AF_INET6, b, buf, sizeof(buf)))
        return {};
    return buf;
}

// For messages: an address that was not given shows as "<nil>" instead of as a run of zeros.
std::string ipText(const Ip &ip)
{
    if (ip.bytes.empty())
        return "<nil>";
    return ipText(ip.bytes.data(), ip.v4);
}

// A dotted IPv4 prefix of decimal bytes without leading zeros, as nearly
// every entry of a Modify request holds, read in place: false for any
// other text, which the general reading takes (it accepts all this does,
// with the same result).
bool getIPv4Prefix(const std::string &t, Ip *ip, uint32_t *len)
{
    // The text is walked once with a pointer and nothing is allocated. The result goes into b
    // first and reaches *ip and *len only after the last check, so a false return leaves both
    // untouched for the general reading that follows.
    const char *c = t.data(), *end = c + t.size();
    uint8_t b[4];
    for (int i = 0; i < 4; i++) {
        if (c == end || *c < '0' || *c > '9')
            return false;
        unsigned v = static_cast<unsigned>(*c++ - '0');
        // At most two more digits, so v stays at or below 999 and cannot overflow before the check
        // against 255. A digit after a leading zero, as in "010", makes this reading give up; a
        // lone "0" is accepted.
        for (int d = 1; d < 3 && c != end && *c >= '0' && *c <= '9'; d++) {
            if (v == 0)
                return false;
            v = v * 10 + static_cast<unsigned>(*c++ - '0');
        }
        // The order matters: c is compared with end before it is read. A fourth digit also fails
        // here, because it is not the separator the round expects.
        if (v > 255 || c == end || *c != (i < 3 ? '.' : '/'))
            return false;
        b[i] = static_cast<uint8_t>(v);
        c++;
    }
    // The length: one to three digits, at most 32.
    if (c == end || end - c > 3)
        return false;
    // Between one and three digits are left at this point, so n is at most 999 and the sum cannot
    // wrap before it is compared with 32.
    unsigned n = 0;
    for (; c != end; c++) {
        if (*c < '0' || *c > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(*c - '0');
    }
    if (n > 32)
        return false;
    ip->bytes.assign(b, b + 4);
    ip->v4 = true;
    *len = n;
    return true;
}

// "address/length": the address as written and its length.
bool getIPPrefix(const std::string &t, Ip *ip, uint32_t *len)
{
    // On false, ip and len are still as the caller gave them, so the general reading starts from
    // the text alone.
    if (getIPv4Prefix(t, ip, len))
        return true;
    // What follows the slash must be one to three characters: t.size() - slash counts the slash
    // itself, so "/128" gives 4, the largest value let through, and a bare "/" stops at the second
    // test.
    size_t slash = t.find('/');
    if (slash == std::string::npos || slash + 1 >= t.size() || t.size() - slash > 4)
        return false;
    std::string a = t.substr(0, slash), l = t.substr(slash + 1);
    for (char c : l)
        if (c < '0' || c > '9')
            return false;
    // stoul throws on text without digits or on a number out of range. Neither can happen here, as
    // l is known to be one to three decimal digits.
    unsigned n = static_cast<unsigned>(std::stoul(l));
    uint8_t b[16];
    if (inet_pton(AF_INET, a.c_str(), b) == 1) {
        if (n > 32)
            return false;
        ip->bytes.assign(b, b + 4);
        ip->v4 = true;
        *len = n;
        return true;
    }
    if (inet_pton(AF_INET6, a.c_str(), b) != 1 || n > 128)
        return false;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(b, mapped, 12) == 0 && n >= 96) {
        ip->bytes.assign(b + 12, b + 16);
        ip->v4 = true;
        *len = n - 96;
        return true;
    }
    ip->bytes.assign(b, b + 16);
    ip->v4 = false;
    *len = n;
    return true;
}

// Hexadecimal bytes separated by colons or hyphens (two digits each) or
// dots (four digits each).
bool parseMac(const std::string &t, std::vector<uint8_t> *out)
{
    // Cleared first because the bytes are appended as they are read. On false, out may hold the
    // bytes read before the fault, so it is of use only after a true result.
    out->clear();
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // 14 characters is the shortest form that can pass, six bytes in dotted groups such as
    // "0011.2233.4455". The check also makes the reads of t[2] and t[4] below valid.
    if (t.size() < 14)
        return false;
    // The separator is taken from where the first group must end: after two digits for a colon or
    // hyphen, after four for a dot. The loop then demands the same one throughout, so
    // "00:11-22..." is refused.
    char sep = t[2] == ':' || t[2] == '-' ? t[2] : t[4] == '.' ? '.' : 0;
    if (!sep)
        return false;
    size_t group = sep == '.' ? 4 : 2;
    size_t i = 0;
    // One group per round: the full group must be present, its digits are read in pairs, and then
    // either the text ends or a separator follows with something after it. "00:11:22:33:44:55:" is
    // refused for its trailing colon.
    while (i < t.size()) {
        if (i + group > t.size())
            return false;
        for (size_t j = 0; j < group; j += 2) {
            int h = hex(t[i + j]), l = hex(t[i + j + 1]);
            if (h < 0 || l < 0)
                return false;
            out->push_back(static_cast<uint8_t>(h * 16 + l));
        }
        i += group;
        if (i == t.size())
            break;
        if (t[i] != sep || i + 1 == t.size())
            return false;
        i++;
    }
    // 6, 8 and 20 bytes are taken as address lengths here; the next-hop reading narrows that to 6.
    return out->size() == 6 || out->size() == 8 || out->size() == 20;
}

// The enum's name for messages, or the bare number when the value has no name, as can happen with
// a value that this schema does not define.
std::string encapName(int v)
{
    const std::string &n = gribi_aft::enums::OpenconfigAftTypesEncapsulationHeaderType_Name(
        static_cast<EncapType>(v));
    return n.empty() ? std::to_string(v) : n;
}

// 6 marks a header the library cannot take.
uint32_t getSLEncap(int v)
{
    // The returned numbers are the library's own header values, and the checks below compare
    // against them directly: 3 and 4 are IP-in-IP, 0 is no header, for which the path's setter is
    // not called. fromSLEncap has to be kept as the inverse of this table.
    switch (v) {
    case gribi_aft::enums::OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_UNSET: return 0;
    case gribi_aft::enums::OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_GRE: return 5;
    case gribi_aft::enums::OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV4: return 3;
    case gribi_aft::enums::OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV6: return 4;
    case gribi_aft::enums::OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_MPLS: return 2;
    default:
        modifyLogErr(5, "Invalid Encap %s", encapName(v).c_str());
        return 6;
    }
}

// The way back for Get. A value outside 2 to 5, which includes 0, reads as UNSET.
int fromSLEncap(uint32_t v)
{
    switch (v) {
    case 2: return gribi_aft::enums::OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_MPLS;
    case 3: return gribi_aft::enums::OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV4;
    case 4: return gribi_aft::enums::OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV6;
    case 5: return gribi_aft::enums::OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_GRE;
    default: return gribi_aft::enums::OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_UNSET;
    }
}

// gRIBI's "default" instance goes to the library as "DEFAULT"; other names pass unchanged, the
// comparison being exact. The batch's own VRF name gets the same change where operations are
// placed.
std::string slName(const std::string &n)
{
    return n == "default" ? "DEFAULT" : n;
}

// A refusal: the route (if any) destroyed, one FAILED result sent.
sl_api_route_t refuse(sl_api_route_t r, const std::string &text, RespQueue &q, uint64_t id)
{
    if (r)
        sl_api_route_dtor(r);
    // The null result tells the placing code that the operation has had its answer, so it must not
    // send another. Returning it from here lets callers destroy, answer and leave in one
    // statement.
    sendErrOnRespChan(text, q, id);
    return nullptr;
}

// What a next hop's checks read, for the path's setters.
struct NhFields {
    // "interface.subinterface" when a subinterface was given, the plain name otherwise; empty when
    // there is no interface reference.
    std::string intf;
    Ip nhIp;
    // Library values from getSLEncap: 0 for none, 6 for one it cannot take. After nhReadTunnel has
    // succeeded neither is 6.
    uint32_t encap = 0, decap = 0;
    // The tunnel addresses as written, kept beside the parsed s and d so that a refusal can quote
    // them.
    std::string src, dst;
    Ip s, d;
    // Empty when no hardware address was given, otherwise exactly 6 bytes once nhReadTunnel has
    // succeeded.
    std::vector<uint8_t> mac;
};

// Fields nothing here programs; the refusal's text, or empty.
std::string nhUnsupported(const Afts::NextHop &nh)
{
    // An empty label stack asks for nothing and passes.
    if (nh.pushed_mpls_label_stack_size() > 0) {
        modifyLogErr(5, "TranslateNH: PushedMplsLabel stack not supported");
        return "PushedMplsLabelStack not supported";
    }
    // Acknowledging these would claim what was not done.
    const char *unheld = (nh.has_pop_top_label() && nh.pop_top_label().value()) ? "PopTopLabel"
                         : nh.has_tunnel_src_ip_address()                        ? "TunnelSrcIpAddress"
                         : nh.has_vni_label()                                     ? "VniLabel"
                                                                                  : nullptr;
    // The first field found in the chain above is the one named. A pop-top-label that is present
    // but false requests no action, so it does not count, while the tunnel source and the VNI
    // count by their mere presence.
    if (unheld) {
        modifyLogErr(5, "TranslateNH: %s not supported", unheld);
        return std::string(unheld) + " not supported";
    }
    // Fields of a later schema revision (an encap_header list among them)
    // arrive as unknown fields: nothing here programs them, so the next hop
    // is refused rather than acknowledged without them.
    const google::protobuf::UnknownFieldSet &unknown = nh.GetReflection()->GetUnknownFields(nh);
    if (!unknown.empty()) {
        std::string nums;
        // Only numbers can be given, since this schema has no names for unknown fields. At most
        // eight are listed, which bounds the message whatever the client sent: fields 20 and 21
        // give "20,21".
        for (int i = 0; i < unknown.field_count() && i < 8; i++)
            nums += (i ? "," : "") + std::to_string(unknown.field(i).number());
        modifyLogErr(5, "TranslateNH: next-hop fields %s not supported", nums.c_str());
        return "NextHop fields " + nums + " not supported";
    }
    return "";
}

// The interface name and the next-hop address; the refusal's text, or empty.
std::string nhReadAddress(const Afts::NextHop &nh, NhFields &f)
{
    if (nh.has_interface_ref()) {
        const auto &ir = nh.interface_ref();
        // A reference without an interface name cannot be programmed. The two texts tell a client
        // whether a subinterface was given without its interface or the reference was empty
        // altogether.
        if (!ir.has_interface()) {
            if (ir.has_subinterface()) {
                modifyLogErr(5, "TranslateNH:  Empty interface with valid subinterface");
                return "Empty Interface with valid subinterface";
            }
            modifyLogErr(5, "TranslateNH: Empty Interface with valid Interface ref struct");
            return "Empty Interface with valid Interface ref struct";
        }
        // Name and number are joined with a dot: "Bundle-Ether1" and 100 give "Bundle-Ether1.100".
        // nhGetInterface splits at the same dot when the route is read back.
        f.intf = ir.interface().value();
        if (ir.has_subinterface())
            f.intf += "." + std::to_string(ir.subinterface().value());
    }
    // An absent address and one with empty text come out the same: both leave nhIp empty, and the
    // path then gets no next-hop address.
    std::string ipText_ = nh.has_ip_address() ? nh.ip_address().value() : "";
    if (std::string err = getIp(ipText_, &f.nhIp); !err.empty())
        return "ip_address: " + ipText_ + ":" + err;
    return "";
}

// The encapsulation, the decapsulation, the tunnel addresses and the
// hardware address; the refusal's text, or empty.
std::string nhReadTunnel(const Afts::NextHop &nh, NhFields &f)
{
    // Both conversions run before any check, and 6 is kept as a marker rather than refused at
    // once, so the tests below decide which fault is reported when there are several.
    f.encap = getSLEncap(nh.encapsulate_header());
    f.decap = getSLEncap(nh.decapsulate_header());
    // Missing wrappers give an empty string, so from here on "not given" and "given as empty text"
    // are one case.
    f.src = nh.has_ip_in_ip() && nh.ip_in_ip().has_src_ip() ? nh.ip_in_ip().src_ip().value() : "";
    f.dst = nh.has_ip_in_ip() && nh.ip_in_ip().has_dst_ip() ? nh.ip_in_ip().dst_ip().value() : "";
    const std::string &src = f.src, &dst = f.dst;
    // IPv4 and IPv6 encapsulation are meaningless without both outer addresses, so these two
    // demand them here. Other headers are not tested for addresses at this point; nhSetTunnel does
    // that when the path is filled.
    if (f.encap == 3 || f.encap == 4) {
        if (!nh.has_ip_in_ip()) {
            modifyLogErr(5, "TranslateNH: IP-in-IP is empty");
            return "IP-IN-IP is empty";
        }
        if (src.empty() || dst.empty()) {
            modifyLogErr(5, "TranslateNH: IP-in-IP either src: %s dst %s is empty", src.c_str(), dst.c_str());
            return "IP-IN-IP either src:" + src + "or dest:" + dst + " is empty";
        }
    }
    if (f.decap == 6) {
        modifyLogErr(5, "TranslateNH: Invalid decap %s", encapName(nh.decapsulate_header()).c_str());
        return "Invalid Decapsulation: " + encapName(nh.decapsulate_header());
    }
    // A header the library has no value for is refused here too, rather
    // than handed on as an invalid value.
    if (f.encap == 6) {
        modifyLogErr(5, "TranslateNH: Invalid encap %s", encapName(nh.encapsulate_header()).c_str());
        return "Invalid Encapsulation: " + encapName(nh.encapsulate_header());
    }
    // Addresses that were given must parse even when no encapsulation asks for them; empty ones
    // pass and leave s or d empty.
    if (std::string err = getIp(src, &f.s); !err.empty())
        return "IP-in-IP src ip:" + src + ":" + err;
    if (std::string err = getIp(dst, &f.d); !err.empty())
        return "IP-in-IP dst ip:" + dst + ":" + err;
    if (!f.s.bytes.empty() && !f.d.bytes.empty() && f.s.v4 != f.d.v4)
        return "TranslateNH: Mismatch AFI IPinIp src:" + src + " dst:" + dst;
    if (nh.has_mac_address()) {
        const std::string &macText = nh.mac_address().value();
        // Only a 6-byte address fits the library's hardware address.
        if (!parseMac(macText, &f.mac) || f.mac.size() != 6) {
            // The size test in the condition matters because parseMac also accepts 8 and 20 bytes,
            // which the path's setter is not given here.
            modifyLogErr(5, "TranslateNH: Invalid Mac %s", macText.c_str());
            return "Invalid Mac: " + macText;
        }
    }
    return "";
}

// The tunnel's addresses on the path; the failing step's trace (empty when
// written here already), or null (text, when set, is the result's text).
const char *nhSetTunnel(sl_api_path_t p, const Afts::NextHop &nh, const NhFields &f, sl_api_errcode_t &e,
                        std::string &text)
{
    const Ip &s = f.s, &d = f.d;
    std::string en = encapName(nh.encapsulate_header());
    // The source decides the branch. When both addresses are present they are of one family, as
    // nhReadTunnel has checked, so d can be read as IPv4 here unless it is empty.
    if (s.v4 && !s.bytes.empty()) {
        bool zero = d.bytes.empty() || v4num(s.bytes) == 0 || v4num(d.bytes) == 0;
        if (zero) {
            e = 0;
            text = "Empty/Invalid V4 src:" + ipText(s) + "dst:" + ipText(d) + " with " + "valid encap:" + en;
            modifyLogErr(5, "translateNH: Empty src/dst %s/%s with valid encap %s", ipText(s).c_str(),
                         ipText(d).c_str(), en.c_str());
            // An empty string, not null: null would mean success. The caller sees a failure, skips
            // its own log line and answers with text.
            return "";
        }
        if ((e = sl_api_path_set_ipv4_encap(p, v4num(s.bytes), v4num(d.bytes))))
            return "transalteNH: set encap v4 failed";
    } else {
        // This branch also takes a source that was not given, since its v4 is false. Any header
        // with a value other than 0 therefore needs a full pair of addresses: GRE without IP-in-IP
        // ends here with "<nil>" in the text.
        if (s.bytes.size() != 16 || d.bytes.size() != 16) {
            e = 0;
            text = "Empty/Invalid V6 src:" + ipText(s) + " dst:" + ipText(d) + " with " + "valid encap:" + en;
            modifyLogErr(5, "translateNH: Empty src/dst %s/%s with valid V6encap %s", ipText(s).c_str(),
                         ipText(d).c_str(), en.c_str());
            return "";
        }
        if ((e = sl_api_path_set_ipv6_encap(p, s.bytes.data(), 16, d.bytes.data(), 16)))
            return "translateNH: set encap v6 failed";
    }
    // The header must agree with the family of its addresses: 3 with IPv6 addresses or 4 with IPv4
    // ones is refused. GRE and MPLS accept either family. The encapsulation may already be on the
    // path by now, which does no harm because the caller destroys the route on any failure.
    if ((f.encap == 3 && !s.v4) || (f.encap == 4 && s.v4)) {
        e = 0;
        text = "translateNH: Mismatch of encap afi and IpnIp afi";
        return "translateNH: Mismatch of encap afi and IpnIp afi ";
    }
    return nullptr;
}

// The path's setters in order; the failing step's trace, or null.
const char *nhSetPath(sl_api_path_t p, const Afts::NextHop &nh, const NhFields &f, sl_api_errcode_t &e,
                      std::string &text)
{
    // Each part that was not given is skipped, so its setter is not called at all. The first
    // setter that fails ends the work, with its code in e for the caller; the parts already set go
    // away with the route.
    if (!f.nhIp.bytes.empty()) {
        e = f.nhIp.v4 ? sl_api_path_set_ipv4_next_hop(p, v4num(f.nhIp.bytes))
                      : sl_api_path_set_ipv6_next_hop(p, f.nhIp.bytes.data(), 16);
        if (e)
            return "TranslateNH:  set ipv4/6 failed";
    }
    if (nh.has_network_instance() && !nh.network_instance().value().empty()) {
        // e holds the library's code for the answer. text stays empty for plain setter failures,
        // and the caller then builds the answer from e.
        if ((e = sl_api_path_set_vrf_name(p, slName(nh.network_instance().value()).c_str())))
            return "translateNH: vrf failed";
    }
    if (!f.intf.empty() && (e = sl_api_path_set_interface_name(p, f.intf.c_str())))
        return "translateNH: set interface failed";
    if (f.decap != 0 && (e = sl_api_path_set_decap_type(p, f.decap)))
        return "translateNH: Set decap type failed";
    // Type first, then the addresses, whose failure may come with a text of its own; the trace is
    // passed up unchanged, the empty one included.
    if (f.encap != 0) {
        if ((e = sl_api_path_set_encap_type(p, f.encap)))
            return "translateNH: Set encap type failed";
        if (const char *t = nhSetTunnel(p, nh, f, e, text))
            return t;
    }
    if (!f.mac.empty() && (e = sl_api_path_set_nh_mac(p, f.mac.data(), static_cast<uint32_t>(f.mac.size()))))
        return "translateNH: Set mac address faild";
    return nullptr;
}

}  // namespace

// The library's operation numbers. 4 marks an operation it has none for, which the placing code
// refuses before any translation; 3 is the delete that the translate functions test for.
uint32_t getSLOper(gribi::AFTOperation::Operation op)
{
    switch (op) {
    case gribi::AFTOperation::ADD: return 1;
    case gribi::AFTOperation::REPLACE: return 2;
    case gribi::AFTOperation::DELETE: return 3;
    default: return 4;
    }
}

// The route and its id; a delete ends there. Then the checks of the
// fields, and the path's setters.
sl_api_route_t translateNH(const Afts::NextHopKey &k, RespQueue &q, uint64_t id, uint32_t op)
{
    sl_api_errcode_t e = 0;
    sl_api_route_t r = sl_api_route_ctor(1, SL_API_ROUTE_TYPE_NH, &e);
    if (!r || e) {
        modifyLogErr(e ? e : 5, "translateNH: route create failed");
        if (r)
            sl_api_route_dtor(r);
        // The route has already been destroyed above if there was one, so refuse gets null;
        // passing r would destroy it twice.
        return refuse(nullptr, cErrGo(e), q, id);
    }
    if ((e = sl_api_route_set_aft_id(r, k.index()))) {
        modifyLogErr(e, "TranslateNH: set aft id failed");
        return refuse(r, cErrGo(e), q, id);
    }
    // An id is enough to name what is deleted. The rest of the entry is not looked at, so a delete
    // is not refused for fields that an add could not carry.
    if (op == 3)
        return r;
    const Afts::NextHop &nh = k.next_hop();
    NhFields f;
    // The three readings run in order and stop at the first that gives a text, so one operation
    // gets one answer. They touch only f; the route itself is changed after all of them have
    // passed.
    std::string bad = nhUnsupported(nh);
    if (bad.empty())
        bad = nhReadAddress(nh, f);
    if (bad.empty())
        bad = nhReadTunnel(nh, f);
    if (!bad.empty())
        return refuse(r, bad, q, id);
    // Path 0 is the single path that the constructor above was asked for.
    sl_api_path_t p = sl_api_route_get_path(r, 0, &e);
    std::string text;
    // Three outcomes: null means the path is complete, an empty string is a failure already logged
    // with its values, and other text is a failure still to be logged.
    const char *trace = !p || e ? "translateNH: get path failed" : nhSetPath(p, nh, f, e, text);
    if (!trace)
        return r;
    if (*trace)  // an empty trace was already written with its values
        modifyLogErr(e ? e : 5, "%s", trace);
    // A text set on the way names the actual fault and wins; otherwise the library's code is what
    // the client gets to read.
    if (text.empty())
        text = cErrGo(e);
    modifyLogErr(5, "translateNH: Unsuccessfull in forming Route %s", text.c_str());
    return refuse(r, text, q, id);
}

// Builds a group route with one member slot per next hop and fills the slots in the request's
// order. On success the caller owns the route; on failure it has been destroyed, one FAILED result
// has been queued and null is returned. A delete needs the id alone, so it is made with no slots
// and returns before the members are checked.
sl_api_route_t translateNHG(const Afts::NextHopGroupKey &k, RespQueue &q, uint64_t id, uint32_t op)
{
    const Afts::NextHopGroup &g = k.next_hop_group();
    // The library counts members in 16 bits: a larger group is refused
    // rather than wrapped.
    if (op != 3 && g.next_hop_size() > 65535) {
        modifyLogErr(5, "translateNHG: %d members, at most 65535", g.next_hop_size());
        return refuse(nullptr, "Too many next hops in group: " + std::to_string(g.next_hop_size()), q, id);
    }
    // The cast cannot wrap: for an add or replace the size was held to 65535 above.
    uint16_t count = op == 3 ? 0 : static_cast<uint16_t>(g.next_hop_size());
    sl_api_errcode_t e = 0;
    std::string text;
    sl_api_route_t r = sl_api_route_ctor(count, SL_API_ROUTE_TYPE_NHG, &e);
    // Captures by reference, so it works with the values of e, text and r at the moment it is
    // called. Set e to 0 and text to a message for a fault found here; leave text empty to have
    // the library's code in e turned into the answer.
    auto fail = [&](const char *trace) {
        modifyLogErr(e ? e : 5, "%s", trace);
        if (text.empty())
            text = cErrGo(e);
        modifyLogErr(5, "translateNHG: Unsuccessfull in forming route %s", text.c_str());
        return refuse(r, text, q, id);
    };
    if (!r || e) {
        if (r)
            sl_api_route_dtor(r);
        // fail passes r to refuse, which destroys whatever is not null. Clearing it here keeps the
        // route from being destroyed a second time.
        r = nullptr;
        return fail("translateNHG:sl_api_route_ctor failed");
    }
    if ((e = sl_api_route_set_aft_id(r, k.id())))
        return fail("translateNHG: set aft id failed");
    if (op == 3)
        return r;
    // Nothing forwards through a group without members: it is refused
    // rather than acknowledged as programmed.
    if (g.next_hop_size() == 0) {
        // No library call has failed, so the code is cleared and the answer comes from text.
        e = 0;
        text = "Next hop group " + std::to_string(k.id()) + " has no next hops";
        return fail("translateNHG: group without next hops");
    }
    if (g.has_color()) {
        e = 0;
        text = "Color not supported";
        modifyLogErr(5, "translateNHG: Color not supported");
        return fail("translateNHG: color not supported");
    }
    // The setter is reached only when a backup was given; without one the group keeps what the
    // constructor left.
    if (g.has_backup_next_hop_group() && (e = sl_api_route_set_backup_nhg_id(r, g.backup_next_hop_group().value())))
        return fail("translateNHG: set backup  failed");
    // Member i of the request goes to slot i. A failure midway abandons the whole group, since a
    // group with some of its members would spread traffic differently from what was asked.
    for (int i = 0; i < g.next_hop_size(); i++) {
        sl_api_nhg_nh_t m = sl_api_route_get_nhg_nh(r, static_cast<uint16_t>(i), &e);
        if (!m || e)
            return fail("translateNHG: get nhg_nh failed");
        const auto &nk = g.next_hop(i);
        // The index is a plain number in the message, so a missing one arrives as 0; both are
        // refused.
        if (nk.index() == 0) {
            e = 0;
            text = "Next hop Index is invalid/missing " + std::to_string(nk.index());
            modifyLogErr(5, "translateNHG: Next hop Index is invalid/missing for NH obj %d", i);
            return fail("translateNHG: member without index");
        }
        if ((e = sl_api_nhg_nh_set_aft_id(m, nk.index())))
            return fail("translateNHG: set aft id  failed");
        // The weight is a wrapper message, so its absence can be told from 0. Absence is refused;
        // a weight that was sent as 0 is passed to the library, which has the say on it.
        if (!nk.has_next_hop() || !nk.next_hop().has_weight()) {
            e = 0;
            text = "translateNHG: next hop or weight is nil for NH obj " + std::to_string(i);
            modifyLogErr(5, "translateNHG: next hop or weight is nil for NH obj %d ", i);
            return fail("translateNHG: member without weight");
        }
        if ((e = sl_api_nhg_nh_set_weight(m, nk.next_hop().weight().value())))
            return fail("translateNHG: set64  metric failed");
    }
    return r;
}

namespace {

// The entry's prefix on the route; false with bad the refusal's text.
bool entryPrefix(sl_api_route_t r, const std::string &prefix, bool v6, std::string &bad)
{
    // Kept apart from the parsing below so that a missing prefix gets its own answer rather than
    // that of a malformed one.
    if (prefix.empty()) {
        modifyLogErr(5, v6 ? "translateIPV6: Prefix ip nil " : "translateIPV4: Prefix ip nil ");
        bad = "Prefix can not be nil";
        return false;
    }
    Ip ip;
    uint32_t len = 0;
    if (!getIPPrefix(prefix, &ip, &len)) {
        modifyLogErr(5, "getIPPrefix: Invalid CIDR address");
        modifyLogErr(5, v6 ? "translateIPV6: getting Prefix ip failed %s" : "translateIPV4: getting Prefix ip failed %s", "Invalid CIDR address");
        bad = "Invalid Prefix IP";
        return false;
    }
    if (!v6 && !ip.v4) {
        modifyLogErr(5, "translateIPV4: Not IPV4 address");
        bad = "Not IPV4 address";
        return false;
    }
    if (v6 && ip.v4) {
        modifyLogErr(5, "translateIPV6: Not IPv6 address");
        bad = "Not IPv6 address";
        return false;
    }
    // The checks above guarantee the byte count each setter relies on: 16 for IPv6, 4 for the
    // number form. The address goes on as written, with no bits beyond the length cleared.
    sl_api_errcode_t e = v6 ? sl_api_route_set_ipv6entry_prefix(r, ip.bytes.data(), 16, len)
                            : sl_api_route_set_ipv4entry_prefix(r, v4num(ip.bytes), len);
    if (e) {
        modifyLogErr(e, v6 ? "translateIPV6: set ipv6 prefix and prefix length failed" : "translateIPV4: set ipv4 prefix and prefix length failed");
        bad = cErrGo(e);
        return false;
    }
    return true;
}

// The decapsulation nothing programs, then the entry's metadata; false
// with bad the refusal's text.
template <class Entry>
bool entryMetadata(sl_api_route_t r, const Entry &en, bool v6, std::string &bad)
{
    // Any value but 0 is refused, which also covers numbers that this schema does not name.
    if (en.decapsulate_header() != 0) {
        modifyLogErr(5, v6 ? "translateIPV6: DecapsulateHeader not supported" : "translateIPV4: DecapsulateHeader not supported");
        bad = "DecapsulateHeader not supported";
        return false;
    }
    if (!en.has_entry_metadata())
        return true;
    const std::string &m = en.entry_metadata().value();
    // Get reads back at most 16 bytes: what cannot be read back is
    // refused rather than stored.
    if (m.size() > SL_API_AFT_METADATA_MAX) {
        modifyLogErr(5, v6 ? "translateIPV6: metadata of %zu bytes, at most %d" : "translateIPV4: metadata of %zu bytes, at most %d", m.size(), SL_API_AFT_METADATA_MAX);
        bad = "Entry metadata longer than " + std::to_string(SL_API_AFT_METADATA_MAX) + " bytes";
        return false;
    }
    sl_api_errcode_t e;
    // Metadata that is present but empty is still handed to the library, as a null pointer with
    // length 0, and so is treated differently from absent metadata, which returned above without a
    // call.
    if (!m.empty()) {
        e = sl_api_route_set_metadata(r, reinterpret_cast<const uint8_t *>(m.data()), static_cast<uint32_t>(m.size()));
        modifyLogErr(e, v6 ? "translateIPV6: metadata returns " : "translateIPV4: metadata returns ");
        if (e) {
            modifyLogErr(e, v6 ? "translateIPV6: set meta data failed" : "translateIPV4: set meta data failed");
            bad = cErrGo(e);
            return false;
        }
    } else if ((e = sl_api_route_set_metadata(r, nullptr, 0))) {
        modifyLogErr(e, v6 ? "translateIPV6: set meta data failed for 0 length" : "translateIPV4: set meta data failed for 0 length");
        bad = cErrGo(e);
        return false;
    }
    return true;
}

// The path's VRF and next-hop group; false with bad the refusal's text.
template <class Entry>
bool entryPath(sl_api_route_t r, const Entry &en, bool v6, std::string &bad)
{
    // Path 0 of a route made with one path. It carries where the prefix resolves: the VRF of the
    // next-hop group and the group's id.
    sl_api_errcode_t e = 0;
    sl_api_path_t p = sl_api_route_get_path(r, 0, &e);
    if (!p || e) {
        modifyLogErr(e ? e : 5, v6 ? "translateIPV6: get path failed" : "translateIPV4: get path failed");
        bad = cErrGo(e);
        return false;
    }
    // An instance sent with empty text is treated like one not sent: the path gets no VRF name.
    if (en.has_next_hop_group_network_instance() && !en.next_hop_group_network_instance().value().empty()) {
        if ((e = sl_api_path_set_vrf_name(p, slName(en.next_hop_group_network_instance().value()).c_str()))) {
            modifyLogErr(e, v6 ? "translateIPV6: vrf failed" : "translateIPV4: vrf failed");
            bad = cErrGo(e);
            return false;
        }
    }
    // 0 stands for no group here, whether it was sent or not, and the id is then left unset.
    if (en.has_next_hop_group() && en.next_hop_group().value() != 0) {
        if ((e = sl_api_path_set_aft_id(p, en.next_hop_group().value()))) {
            modifyLogErr(e, v6 ? "translateIPV6: set aft id  failed" : "translateIPV4: set aft id  failed");
            bad = cErrGo(e);
            return false;
        }
    }
    return true;
}

// The route and its prefix; a delete ends there. Then the metadata and
// the path.
template <class Entry>
sl_api_route_t translateEntry(const std::string &prefix, const Entry &en, bool v6, RespQueue &q, uint64_t id,
                              uint32_t op)
{
    sl_api_errcode_t e = 0;
    sl_api_route_t r = sl_api_route_ctor(1, v6 ? SL_API_ROUTE_TYPE_IPV6_ENTRY : SL_API_ROUTE_TYPE_IPV4_ENTRY, &e);
    if (!r || e) {
        modifyLogErr(e ? e : 5, v6 ? "translateIPV6: sl_api_route_ctor failed" : "translateIPV4: sl_api_route_ctor failed");
        if (r)
            sl_api_route_dtor(r);
        return refuse(nullptr, cErrGo(e), q, id);
    }
    std::string bad;
    if (!entryPrefix(r, prefix, v6, bad))
        return refuse(r, bad, q, id);
    // The prefix alone identifies the entry to delete, so metadata and path are neither read nor
    // checked.
    if (op == 3)
        return r;
    // The second part runs only if the first succeeded, so bad holds the first fault, and the
    // single refuse destroys the route and answers once for either.
    if (!entryMetadata(r, en, v6, bad) || !entryPath(r, en, v6, bad))
        return refuse(r, bad, q, id);
    return r;
}

}  // namespace

// The flag picks the route type, the family the prefix must have and the log texts; the rest is
// shared with IPv6, as both entry messages offer the same accessors.
sl_api_route_t translateIPV4(const Afts::Ipv4EntryKey &k, RespQueue &q, uint64_t id, uint32_t op)
{
    return translateEntry(k.prefix(), k.ipv4_entry(), false, q, id, op);
}

sl_api_route_t translateIPV6(const Afts::Ipv6EntryKey &k, RespQueue &q, uint64_t id, uint32_t op)
{
    return translateEntry(k.prefix(), k.ipv6_entry(), true, q, id, op);
}

// Turns a library code into the status that ends the reading of a batch. For the Get side: the
// Modify side answers per operation through its queue instead.
grpc::Status apiErr(sl_api_errcode_t e)
{
    return grpc::Status(grpc::StatusCode::INTERNAL, "Service Layer API Error: " + cErrGo(e));
}

// ---- library routes read back ----

namespace {

// The path's interface name as interface and subinterface.
void nhGetInterface(sl_api_path_t p, Afts::NextHop *nh)
{
    char name[128];
    // No name, no interface_ref: the reply then shows the reference as absent rather than as
    // empty.
    if (sl_api_path_get_interface_name(p, name, sizeof(name)) != 0)
        return;
    std::string n = slGetCString(name, sizeof(name));
    // Splits at the first dot: "Bundle-Ether1.100" gives interface "Bundle-Ether1" and
    // subinterface 100. A name without a dot is an interface alone.
    size_t dot = n.find('.');
    auto *ir = nh->mutable_interface_ref();
    if (dot == std::string::npos) {
        ir->mutable_interface()->set_value(n);
        return;
    }
    ir->mutable_interface()->set_value(n.substr(0, dot));
    std::string sub = n.substr(dot + 1);
    // Ends the number at a second dot, if there is one: "Eth1.2.3" gives 2. When find gives npos
    // the substring is the whole rest.
    sub = sub.substr(0, sub.find('.'));
    uint64_t v = 0;
    bool ok = !sub.empty();
    for (char ch2 : sub) {
        if (ch2 < '0' || ch2 > '9') {
            ok = false;
            break;
        }
        v = v * 10 + static_cast<uint64_t>(ch2 - '0');
        // Tested after each digit, so v is at most UINT32_MAX before the next multiplication and
        // the 64-bit sum cannot wrap. "4294967296" is cut to 4294967295.
        if (v > UINT32_MAX) {
            v = UINT32_MAX;
            break;
        }
    }
    // A suffix that is empty or holds something other than digits gives 0: for "Eth1.12a" the loop
    // stops with v at 12 and ok false, and the 12 is discarded. A number that was cut keeps the
    // largest value.
    ir->mutable_subinterface()->set_value(ok || v == UINT32_MAX ? v : 0);
}

// The path's decapsulation, encapsulation and tunnel addresses.
void nhGetTunnel(sl_api_path_t p, Afts::NextHop *nh, unsigned long long c)
{
    // Used for both reads below. A header whose getter fails is left unset in the reply and does
    // not fail the entry.
    sl_api_encap_t en = 0;
    if (sl_api_path_get_decap_type(p, &en) == 0)
        nh->set_decapsulate_header(static_cast<EncapType>(fromSLEncap(en)));
    if (sl_api_path_get_encap_type(p, &en) == 0)
        nh->set_encapsulate_header(static_cast<EncapType>(fromSLEncap(en)));
    uint32_t s4 = 0, d4 = 0;
    // The IPv4 getter is asked first, and SL_API_OTHER_AFI from it is the cue to ask for IPv6. Any
    // other code leaves ip_in_ip out of the reply.
    sl_api_errcode_t e = sl_api_path_get_ipv4_encap(p, &s4, &d4);
    if (e == 0) {
        // The reverse of v4num, highest byte first, so that 0x0A000001 prints as 10.0.0.1.
        uint8_t sb[4] = {uint8_t(s4 >> 24), uint8_t(s4 >> 16), uint8_t(s4 >> 8), uint8_t(s4)};
        uint8_t db[4] = {uint8_t(d4 >> 24), uint8_t(d4 >> 16), uint8_t(d4 >> 8), uint8_t(d4)};
        nh->mutable_ip_in_ip()->mutable_src_ip()->set_value(ipText(sb, true));
        nh->mutable_ip_in_ip()->mutable_dst_ip()->set_value(ipText(db, true));
    } else if (e == SL_API_OTHER_AFI) {
        uint8_t b16[16], d16[16];
        e = sl_api_path_get_ipv6_encap(p, b16, 16, d16, 16);
        if (e == 0) {
            nh->mutable_ip_in_ip()->mutable_src_ip()->set_value(ipText(b16, false));
            nh->mutable_ip_in_ip()->mutable_dst_ip()->set_value(ipText(d16, false));
        } else {
            gribiLogError("Get:- chanId: %llu, sl_api_path_get_ipv6_encap, sl_error: %s", c, cErrGo(e).c_str());
        }
    }
}

// The id and path 0, then the path's address, VRF, interface, tunnel and
// hardware address.
grpc::Status translateNhGetRsp(sl_api_route_t r, uint64_t ch, Afts::NextHopKey *k)
{
    auto c = static_cast<unsigned long long>(ch);
    uint64_t idx = 0;
    sl_api_errcode_t e = sl_api_route_get_aft_id(r, &idx);
    if (e) {
        gribiLogError("Get:- chanId: %llu, sl_api_route_get_aft_id failed, sl_error: %s", c, cErrGo(e).c_str());
        return apiErr(e);
    }
    // The id and the path are the two things a next hop cannot be reported without, so failing to
    // get either ends the translation with an error. The parts read after them are optional: if a
    // getter fails, its field is left out.
    sl_api_path_t p = sl_api_route_get_path(r, 0, &e);
    if (!p || e) {
        gribiLogError("Get:- chanId: %llu, sl_api_route_get_path failed, sl_error: %s", c, cErrGo(e).c_str());
        // A null path can come with a code of 0, hence the stand-by code: the status must not be
        // built from success.
        return apiErr(e ? e : SL_API_EINVAL);
    }
    k->set_index(idx);
    Afts::NextHop *nh = k->mutable_next_hop();
    uint32_t a4 = 0;
    // As with the tunnel, SL_API_OTHER_AFI leads to the IPv6 getter. If both fail the entry simply
    // has no address, as for a next hop given by its interface.
    e = sl_api_path_get_ipv4_next_hop(p, &a4);
    uint8_t b16[16];
    if (e == 0) {
        uint8_t b[4] = {uint8_t(a4 >> 24), uint8_t(a4 >> 16), uint8_t(a4 >> 8), uint8_t(a4)};
        nh->mutable_ip_address()->set_value(ipText(b, true));
    } else if (e == SL_API_OTHER_AFI && sl_api_path_get_ipv6_next_hop(p, b16, 16) == 0) {
        nh->mutable_ip_address()->set_value(ipText(b16, false));
    }
    char name[128];
    if (sl_api_path_get_vrf_name(p, name, sizeof(name)) == 0)
        nh->mutable_network_instance()->set_value(slGetCString(name, sizeof(name)));
    nhGetInterface(p, nh);
    nhGetTunnel(p, nh, c);
    uint8_t mac[6];
    if (sl_api_path_get_nh_mac(p, mac, 6) == 0)
        nh->mutable_mac_address()->set_value(fmt("%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                                                 mac[4], mac[5]));
    return grpc::Status::OK;
}

// Reads a group back. Only a failure to get the group's id is an error; members that cannot be
// read are left out, so a reply may list fewer next hops than the library holds.
grpc::Status translateNhgGetRsp(sl_api_route_t r, uint64_t ch, Afts::NextHopGroupKey *k)
{
    auto c = static_cast<unsigned long long>(ch);
    uint64_t id = 0;
    sl_api_errcode_t e = sl_api_route_get_aft_id(r, &id);
    if (e) {
        gribiLogError("Get:- chanId: %llu, sl_api_route_get_aft_id failed, sl_error: %s", c, cErrGo(e).c_str());
        return apiErr(e);
    }
    k->set_id(id);
    Afts::NextHopGroup *g = k->mutable_next_hop_group();
    uint64_t backup = 0;
    // 0 means no backup, so the field is left out rather than sent as a reference to group 0.
    if (sl_api_route_get_backup_nhg_id(r, &backup) == 0 && backup != 0)
        g->mutable_backup_next_hop_group()->set_value(backup);
    uint16_t n = 0;
    if (sl_api_route_get_num_paths(r, &n) != 0)
        n = 0;
    for (uint16_t i = 0; i < n; i++) {
        sl_api_nhg_nh_t m = sl_api_route_get_nhg_nh(r, i, &e);
        if (!m || e) {
            gribiLogError("Get:- chanId: %llu, sl_api_route_get_nhg_nh failed, sl_error: %s", c, cErrGo(e).c_str());
            continue;
        }
        uint64_t mid = 0;
        if ((e = sl_api_nhg_nh_get_aft_id(m, &mid))) {
            gribiLogError("Get:- chanId: %llu, sl_api_nhg_nh_get_aft_id failed, cPath: %p, sl_error: %s", c,
                          static_cast<void *>(m), cErrGo(e).c_str());
            continue;
        }
        uint32_t w = 0;
        if (sl_api_nhg_nh_get_weight(m, &w))
            continue;
        // The member is added after its id and weight have both been read, so a failed getter
        // leaves no half-filled one in the list.
        auto *nk = g->add_next_hop();
        nk->set_index(mid);
        nk->mutable_next_hop()->mutable_weight()->set_value(w);
    }
    return grpc::Status::OK;
}

// Reads an IPv4 or IPv6 entry back. v6 picks the library's prefix getter at run time, while Key
// picks the message to fill at compile time; the caller must pass a pair that agrees, as
// translateGetBatch does.
template <class Key>
grpc::Status translateEntryGetRsp(sl_api_route_t r, uint64_t ch, bool v6, Key *k)
{
    auto c = static_cast<unsigned long long>(ch);
    uint8_t len = 0;
    sl_api_errcode_t e = sl_api_route_get_prefix_len(r, &len);
    if (e) {
        gribiLogError("Get:- chanId: %llu, sl_api_route_get_prefix_len failed, sl_error: %s", c, cErrGo(e).c_str());
        return apiErr(e);
    }
    std::string addr;
    if (v6) {
        uint8_t b[16];
        if ((e = sl_api_route_get_ipv6_prefix(r, b, 16))) {
            gribiLogError("Get:- chanId: %llu, sl_api_route_get_ipv6_prefix failed, sl_error: %s", c,
                          cErrGo(e).c_str());
            return apiErr(e);
        }
        addr = ipText(b, false);
    } else {
        uint32_t a = 0;
        if ((e = sl_api_route_get_ipv4_prefix(r, &a))) {
            gribiLogError("Get:- chanId: %llu, sl_api_route_get_ipv4_prefix failed, sl_error: %s", c,
                          cErrGo(e).c_str());
            return apiErr(e);
        }
        uint8_t b[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        addr = ipText(b, true);
    }
    k->set_prefix(addr + "/" + std::to_string(len));
    uint8_t meta[SL_API_AFT_METADATA_MAX];
    uint32_t mlen = 0;
    e = sl_api_route_get_metadata(r, meta, sizeof(meta), &mlen);
    std::string metaVal;
    bool hasMeta = false;
    if (e == 0) {
        hasMeta = true;
        // The length the library reports is cut to the buffer's size, so nothing is read beyond
        // meta.
        metaVal.assign(reinterpret_cast<const char *>(meta), mlen < sizeof(meta) ? mlen : sizeof(meta));
    } else if (e != SL_API_AFT_NO_METADATA) {
        gribiLogError("Get:- chanId: %llu, C.sl_api_route_get_metadata failed, sl_error: %s ", c, cErrGo(e).c_str());
        return apiErr(e);
    }
    sl_api_path_t p = sl_api_route_get_path(r, 0, &e);
    if (!p || e) {
        gribiLogError("Get:- chanId: %llu, sl_api_route_get_path failed, sl_error: %s", c, cErrGo(e).c_str());
        return apiErr(e ? e : SL_API_EINVAL);
    }
    char name[128];
    bool hasVrf = false;
    std::string vrf;
    // Less strict than the metadata above: a path without a VRF name is normal and passes
    // silently, and any other failure is logged but still lets the entry go out without the field.
    e = sl_api_path_get_vrf_name(p, name, sizeof(name));
    if (e == 0) {
        hasVrf = true;
        vrf = slGetCString(name, sizeof(name));
    } else if (e != SL_API_NO_VRF_NAME) {
        gribiLogError("Get:- chanId: %llu, sl_api_path_get_vrf_name failed, sl_error: %s", c, cErrGo(e).c_str());
    }
    uint64_t nhg = 0;
    bool hasNhg = sl_api_path_get_aft_id(p, &nhg) == 0;
    // Generic because the two entry messages are unrelated types with the same field names. Each
    // field is set only if its getter succeeded, so absent values stay absent in the reply.
    auto fill = [&](auto *m) {
        if (hasMeta)
            m->mutable_entry_metadata()->set_value(metaVal);
        if (hasVrf)
            m->mutable_next_hop_group_network_instance()->set_value(vrf);
        if (hasNhg)
            m->mutable_next_hop_group()->set_value(nhg);
    };
    // Must be decided at compile time: an IPv4 key has no ipv6_entry, and a plain if would have to
    // compile both branches for both keys.
    if constexpr (std::is_same_v<Key, Afts::Ipv6EntryKey>)
        fill(k->mutable_ipv6_entry());
    else
        fill(k->mutable_ipv4_entry());
    return grpc::Status::OK;
}

// 1 is programmed and 2 is not programmed. Anything else is UNAVAILABLE, including the 0 that the
// batch loop puts in when the status cannot be read.
gribi::AFTEntry::Status ackStatus(sl_api_ack_status_t v)
{
    return v == 1 ? gribi::AFTEntry::PROGRAMMED : v == 2 ? gribi::AFTEntry::NOT_PROGRAMMED : gribi::AFTEntry::UNAVAILABLE;
}

}  // namespace

// Turns a batch the library returned into AFT entries, in batch order. The entries gather in a
// local list and reach *out only at the end, so an error leaves *out as it was. The batch is only
// read; freeing it remains the caller's task.
grpc::Status translateGetBatch(sl_api_batch_t batch, const char *vrfBuf, uint32_t kind, uint32_t count,
                               uint64_t chanID, std::vector<gribi::AFTEntry> *out)
{
    auto c = static_cast<unsigned long long>(chanID);
    // The size is fixed at 128, so the caller's buffer is expected to be of that size. One name
    // serves the whole batch.
    std::string vrf = slGetCString(vrfBuf, 128);
    std::vector<gribi::AFTEntry> list;
    for (uint32_t i = 0; i < count; i++) {
        sl_api_errcode_t e = 0;
        sl_api_route_t r = sl_api_route_batch_get_route(batch, i, &e);
        // A route that cannot be fetched, or whose type cannot be read, is passed over and the
        // rest of the batch still goes out.
        if (!r)
            continue;
        sl_api_route_type_t t = 0;
        if (sl_api_route_get_type(r, &t))
            continue;
        // A mismatch with the requested kind is logged and nothing more: the switch below goes by
        // the route's own type t, so the entry comes out correctly typed.
        if (t != kind)
            gribiLogError("Get:- chanId: %llu, translating batch, route type mismatch in:%u, out:%u", c, kind, t);
        // An entry whose status cannot be read carries UNAVAILABLE, not the
        // status of the route before it.
        sl_api_ack_status_t rib = 0, fib = 0;
        if ((e = sl_api_route_get_rib_fib_status(r, &rib, &fib))) {
            gribiLogError("Get:- chanId: %llu, sl_api_route_get_rib_fib_status failed, sl_error: %s", c,
                          cErrGo(e).c_str());
            rib = fib = 0;
        }
        gribi::AFTEntry ent;
        grpc::Status st;
        switch (t) {
        case SL_API_ROUTE_TYPE_NH: st = translateNhGetRsp(r, chanID, ent.mutable_next_hop()); break;
        case SL_API_ROUTE_TYPE_NHG: st = translateNhgGetRsp(r, chanID, ent.mutable_next_hop_group()); break;
        case SL_API_ROUTE_TYPE_IPV4_ENTRY: st = translateEntryGetRsp(r, chanID, false, ent.mutable_ipv4()); break;
        case SL_API_ROUTE_TYPE_IPV6_ENTRY: st = translateEntryGetRsp(r, chanID, true, ent.mutable_ipv6()); break;
        // Leaves the switch and goes on with the loop's next route, so a route of another type
        // adds no entry.
        default: continue;
        }
        // Unlike the routes skipped above, one that fails in translation ends the whole batch, and
        // the entries gathered so far are dropped with the local list.
        if (!st.ok())
            return st;
        ent.set_network_instance(vrf);
        ent.set_rib_status(ackStatus(rib));
        ent.set_fib_status(ackStatus(fib));
        list.push_back(std::move(ent));
    }
    *out = std::move(list);
    return grpc::Status::OK;
}

}  // namespace vesk_gribi
}  // namespace tessal
