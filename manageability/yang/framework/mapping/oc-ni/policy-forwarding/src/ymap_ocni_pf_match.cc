// Address and port leaves of a rule to matches of its class map. The
// native side keeps one value per kind: a written value first removes the
// stored matches of its kind, read back from the data store.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dravo.h"
#include "pavonel_man.h"
#include "vesk_inet.h"
#include "zumet.h"

namespace {

// One address or port callback.
struct Row {
    const char *list;       // native list or leaf-list below PF_MATCH
    const char *second;     // second key of an address entry; NULL for ports
    uint32_t match_kind;    // kind in the class-map record
    uint32_t rule_kind;     // kind handed to validation
    bool ipv6;
    const char *null_msg;   // client message of a write without value
    const char *last_log;   // error of a delete of the last family match (addresses)
    const char *last_msg;
    const char *any_log;    // error of "ANY" (ports)
};

const Row kSrc4 = {"source-address-ipv4", "netmask", PF_MATCH_SRC_IPV4, PF_RULE_IPV4_SOURCE_IP, false,
                   "Source-address leaf cannot be NULL", "ipv4 source address deletion is not allowed",
                   "ipv4 source address deletion is not allowedsince this is the last af determining match", nullptr};
const Row kDst4 = {"destination-address-ipv4", "netmask", PF_MATCH_DST_IPV4, PF_RULE_IPV4_DESTINATION_IP, false,
                   "Destination-address leaf cannot be NULL", "ipv4 destination address deletion is not allowed",
                   "ipv4 destination address deletion is not allowed", nullptr};
const Row kSrc6 = {"source-address-ipv6", "prefix-length", PF_MATCH_SRC_IPV6, PF_RULE_IPV6_SOURCE_IP, true,
                   "Source-address leaf cannot be NULL", "ipv6 source address deletion is not allowed",
                   "ipv6 source address deletion is not allowed", nullptr};
const Row kDst6 = {"destination-address-ipv6", "prefix-length", PF_MATCH_DST_IPV6, PF_RULE_IPV6_DESTINATION_IP, true,
                   "Destination-address leaf cannot be NULL", "ipv6 destination address deletion is not allowed",
                   "ipv6 destination address deletion is not allowed", nullptr};
const Row kSrcPort = {"source-port", nullptr, PF_MATCH_SRC_PORT, PF_RULE_SOURCE_PORT, false,
                      "Source-port leaf cannot be NULL", nullptr, nullptr, "Source-port param cannot be ANY"};
const Row kDstPort = {"destination-port", nullptr, PF_MATCH_DST_PORT, PF_RULE_DESTINATION_PORT, false,
                      "Destination-port leaf cannot be NULL", nullptr, nullptr, "Destination-port param cannot be ANY"};

// One native match: its first key (or leaf-list value) and second key.
struct Native {
    std::string first, second;
};

// The value of the leading decimal digits of a text, held at 1000 and above.
unsigned decimal(const std::string &t)
{
    unsigned v = 0;
    for (size_t i = 0; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++)
        v = v >= 1000 ? 1000 : v * 10 + (unsigned)(t[i] - '0');
    return v;
}

zumet add_native(yfw_map_ctx ctx, ondel_yfw_datatree *out, const Row &r, const Native &n, bool has_value,
                 const ondel_yfw_datatree *src)
{
    const std::string list = std::string(PF_MATCH) + r.list;
    if (!r.second)
        return pf_add(ctx, out, list.c_str(), has_value ? n.first.c_str() : nullptr, src, 1);
    zumet s = pf_add(ctx, out, list.c_str(), nullptr, src, 1);
    if (s == 0)
        s = pf_add(ctx, out, (list + "/address").c_str(), n.first.c_str(), src, 0);
    if (s == 0)
        s = pf_add(ctx, out, (list + "/" + r.second).c_str(), n.second.c_str(), src, 0);
    return s;
}

}  // namespace

zumet pf_class_map_load(yfw_map_ctx ctx, bool strict, bool get_msg, class_map_bg_t *rec, bool *have)
{
    *have = false;
    const char *policy = pf_key(ctx, PF_POLICY_LIST, "policy-id");
    const char *seq = pf_key(ctx, PF_RULE_LIST, "sequence-id");
    if (!policy || !seq) {
        YFW_ERR(ctx, "One of the input request params is NULL");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    YFW_TRC(ctx, "Incoming policy '%s', rule '%s'", policy, seq);
    int stage = PF_CMAP_UNREAD;
    char item[PF_NAME_MAX * 4];
    zumet s = pf_class_map_read(ctx, seq, policy, rec, &stage, item, sizeof item);
    if (stage == PF_CMAP_UNREAD && s != 0) {
        YFW_ERR(ctx, "Failed to get '%s' from Dravo, rc(0x%x) : %s", seq, s, zumet_strerror(s));
        return strict ? YFW_MAP_ERR_INVALID_ARGS : 0;
    }
    if (stage == PF_CMAP_UNDECODED) {
        if (get_msg)
            YFW_ERR(ctx, "Failed to get '%s' from Dravo, rc(0x%x) : %s", seq, s, zumet_strerror(s));
        else
            YFW_ERR(ctx, "Failed to decode the bag '%s' from Dravo, rc(0x%x) : %s", seq, s, zumet_strerror(s));
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    s = 0;
    if (rec->type != 3) {
        pf_set_message(ctx, "Existing class-map (rule) is not of type 'traffic'");
        s = YFW_MAP_ERR_INVALID_VALUE;
    } else if (!rec->match_infop) {
        pf_set_message(ctx, "class-map contains no matches");
        s = YFW_MAP_ERR_INVALID_VALUE;
    }
    if (s != 0) {
        pf_class_map_free(ctx, rec);
        return s;
    }
    *have = true;
    return 0;
}

namespace {

// The stored matches of the row's kind. Strict: a class map that cannot
// be read fails the call; tolerant: it holds nothing.
zumet read_back(yfw_map_ctx ctx, const Row &r, bool strict, std::vector<Native> *got)
{
    class_map_bg_t rec;
    bool have = false;
    zumet s = pf_class_map_load(ctx, strict, strict && r.second, &rec, &have);
    if (s != 0 || !have)
        return s;
    {
        const class_match_info_st_t *m = rec.match_infop;
        for (uint32_t i = 0; i < rec.match_count && m && m->match_data.value.disc != r.match_kind; i++)
            m = m->next;
        if (m && m->match_data.value.disc == r.match_kind) {
            const auto &u = m->match_data.value.u;
            char a[64], b[64];
            if (r.match_kind == PF_MATCH_SRC_IPV4 || r.match_kind == PF_MATCH_DST_IPV4) {
                const auto &arr = r.match_kind == PF_MATCH_SRC_IPV4 ? u.src_addr_ipv4.value : u.dst_addr_ipv4.value;
                for (uint32_t i = 0; i < arr.count && arr.data; i++) {
                    pf_ipv4_to_text(arr.data[i].prefix, a);
                    pf_ipv4_to_text(arr.data[i].mask, b);
                    got->push_back({a, b});
                }
            } else if (r.ipv6) {
                const auto &arr = r.match_kind == PF_MATCH_SRC_IPV6 ? u.src_addr_ipv6.value : u.dst_addr_ipv6.value;
                for (uint32_t i = 0; i < arr.count && arr.data; i++) {
                    char t[46] = "";
                    vesk_inet_ntop(AF_INET6, arr.data[i].prefix, t, sizeof t);
                    snprintf(b, 10, "%u", arr.data[i].mask);
                    got->push_back({t, b});
                }
            } else {
                const auto &arr = r.match_kind == PF_MATCH_SRC_PORT ? u.src_port.value : u.dst_port.value;
                for (uint32_t i = 0; i < arr.count && arr.data; i++) {
                    char t[256];
                    if (arr.data[i].max == 0)
                        snprintf(t, sizeof t, "%d", arr.data[i].min);
                    else
                        snprintf(t, sizeof t, "%d-%d", arr.data[i].min, arr.data[i].max);
                    got->push_back({t, ""});
                }
            }
        }
    }
    return pf_class_map_free(ctx, &rec);
}

// The request's value as the native keys.
struct Parsed {
    Native n;
    bool has_length = false;
    std::string length;
};

Parsed split(const char *value, const Row &r)
{
    Parsed p;
    const char *v = value;
    while (*v == '/')
        v++;
    const char *slash = strchr(v, '/');
    p.n.first = slash ? std::string(v, slash - v) : std::string(v);
    if (slash) {
        const char *end = strchr(slash + 1, '/');
        p.length = end ? std::string(slash + 1, end - slash - 1) : std::string(slash + 1);
        p.has_length = true;
    }
    if (r.ipv6) {
        p.n.second = p.length;
    } else {
        char mask[16];
        pf_prefix_len_to_netmask(p.length.c_str(), mask);
        p.n.second = mask;
    }
    return p;
}

zumet address(yfw_map_ctx ctx, const Row &r, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    Parsed p;
    if (src->value) {
        p = split(src->value, r);
        if (&r == &kDst4) {
            bool digits = p.has_length && !p.length.empty();
            for (size_t i = 0; i < p.length.size() && i < 15; i++)
                if (p.length[i] < '0' || p.length[i] > '9')
                    digits = false;
            if (!digits) {
                YFW_ERR(ctx, "IPv4 mask is not a valid number");
                pf_set_message(ctx, "IPv4 mask is not a valid number");
                return YFW_MAP_ERR_INVALID_VALUE;
            }
            if (decimal(p.length) >= 33) {
                YFW_ERR(ctx, "Out of range mask value is not supported");
                pf_set_message(ctx, "Out of range mask value is not supported");
                return YFW_MAP_ERR_INVALID_VALUE;
            }
        }
    }
    if (pf_is_read(ctx)) {
        if (pf_is_get_oper(ctx)) {
            pf_set_message(ctx, "Oper requests not supported!");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        return add_native(ctx, out, r, p.n, true, nullptr);
    }
    if (yfw_map_is_request_delete(src)) {
        if (pf_is_match_last_af_type(ctx)) {
            YFW_ERR(ctx, "%s", r.last_log);
            pf_set_message(ctx, r.last_msg);
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        if (src->value)
            return add_native(ctx, out, r, p.n, true, src);
        std::vector<Native> stored;
        zumet s = read_back(ctx, r, true, &stored);
        for (size_t i = 0; i < stored.size() && s == 0; i++)
            s = add_native(ctx, out, r, stored[i], true, src);
        return s;
    }
    if (!src->value) {
        pf_set_message(ctx, r.null_msg);
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    if (&r == &kSrc4 && decimal(p.length) != 32) {
        pf_set_message(ctx, "Mask value other than 32 is not supported");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    zumet s = pf_validate_oc_input(ctx, src, r.rule_kind);
    if (s != 0)
        return s;
    if (!ctx->request->replace_pending) {
        pf_set_op(src, YFW_MAP_OP_REMOVE);
        std::vector<Native> stored;
        s = read_back(ctx, r, false, &stored);
        for (size_t i = 0; i < stored.size() && s == 0; i++)
            s = add_native(ctx, out, r, stored[i], true, src);
        if (s != 0)
            return s;
    }
    pf_set_op(src, YFW_MAP_OP_MERGE);
    return add_native(ctx, out, r, p.n, true, src);
}

zumet port(yfw_map_ctx ctx, const Row &r, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    Native value{src->value ? src->value : "", ""};
    if (pf_is_read(ctx)) {
        if (pf_is_get_oper(ctx)) {
            pf_set_message(ctx, "Oper requests not supported!");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        return add_native(ctx, out, r, value, src->value != nullptr, nullptr);
    }
    std::vector<Native> stored;
    if (yfw_map_is_request_delete(src)) {
        if (src->value)
            return add_native(ctx, out, r, value, true, src);
        zumet s = read_back(ctx, r, true, &stored);
        for (size_t i = 0; i < stored.size() && s == 0; i++)
            s = add_native(ctx, out, r, stored[i], true, src);
        return s;
    }
    if (!src->value) {
        pf_set_message(ctx, r.null_msg);
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    if (strncmp(src->value, "ANY", 3) == 0) {
        YFW_ERR(ctx, "%s", r.any_log);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    zumet s = pf_validate_oc_input(ctx, src, r.rule_kind);
    if (s != 0)
        return s;
    pf_set_op(src, YFW_MAP_OP_REMOVE);
    s = read_back(ctx, r, false, &stored);
    for (size_t i = 0; i < stored.size() && s == 0; i++)
        s = add_native(ctx, out, r, stored[i], true, src);
    if (s != 0)
        return s;
    pf_set_op(src, YFW_MAP_OP_MERGE);
    return add_native(ctx, out, r, value, true, src);
}

}  // namespace

void pf_prefix_len_to_netmask(const char *length, char *buf)
{
    // Only the value modulo 32, and whether it is above 0, count.
    unsigned mod = 0;
    bool positive = false;
    for (const char *p = length; p && *p >= '0' && *p <= '9'; p++) {
        mod = (mod * 10 + (unsigned)(*p - '0')) % 32;
        positive = positive || *p != '0';
    }
    const unsigned shift = (32 - mod) % 32;
    const uint32_t m = positive ? 0xffffffffu << shift : 0;
    snprintf(buf, 16, "%u.%u.%u.%u", m >> 24, (m >> 16) & 0xff, (m >> 8) & 0xff, m & 0xff);
}

void pf_ipv4_to_text(uint32_t word, char *buf)
{
    memset(buf, 0, 16);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&word);
    snprintf(buf, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

#define PF_MATCH_CB(name, row, fn) PF_TAGGED_CB(name, fn(ctx, row, node, out))
PF_MATCH_CB(pf_oc_vesk_source_address, kSrc4, address)
PF_MATCH_CB(pf_oc_vesk_ipv4_destination_address, kDst4, address)
PF_MATCH_CB(pf_oc_vesk_ipv6_source_address, kSrc6, address)
PF_MATCH_CB(pf_oc_vesk_ipv6_destination_address, kDst6, address)
PF_MATCH_CB(pf_oc_vesk_source_port, kSrcPort, port)
PF_MATCH_CB(pf_oc_vesk_destination_port, kDstPort, port)
