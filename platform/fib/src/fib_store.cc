/*
 * Keeps the routes and opaque data given for each table in ordered maps, and turns them into text
 * for requests that arrive on a Unix socket. Writes come in through the two update paths, which
 * replace or erase entries and keep running totals of routes, paths and bytes against the store's
 * bounds. Entries carry the generation they were last given in, and the end-of-data sweep drops
 * those of another generation. On the read side a request line is parsed, looked up under the
 * store's mutex and formatted before the mutex is let go. The store's own methods take no lock, so
 * a caller that shares the store with the socket thread must hold the mutex around them.
 */
#include "fib_store.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "plat_root.h"

namespace fib_store {

namespace {
// Bytes in an address: 4 for afi 1, 16 for any other value. Times 8 it is also the longest prefix
// length.
size_t addr_len(uint32_t afi) { return afi == 1 ? 4 : 16; }

// The bytes past the address stay zero. Keys compare over all 16 bytes, so an IPv4 key needs that
// zero tail to equal the one parse_prefix builds.
key key_of(uint32_t afi, const uint8_t *prefix, uint8_t len)
{
    key k{len, {}};
    memcpy(k.a, prefix, addr_len(afi));
    return k;
}

std::string addr_text(uint32_t afi, const uint8_t *a)
{
    char b[INET6_ADDRSTRLEN];
    if (!inet_ntop(afi == 1 ? AF_INET : AF_INET6, a, b, sizeof b))
        return "?";
    return b;
}

void add(std::string &o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends one formatted piece of at most 511 bytes; a longer one is cut, so callers build long
// lines from several calls.
void add(std::string &o, const char *fmt, ...)
{
    char b[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote: for a 600-byte result n is 600
    // while b holds 511 bytes and the terminator. The min keeps append inside b.
    if (n > 0)
        o.append(b, std::min((size_t)n, sizeof b - 1));
}

std::string label_text(uint32_t l)
{
    // The no-label value 0x100001 lies above the 20-bit range of MPLS labels, so it cannot be
    // mistaken for a real one.
    return l == k_no_label ? "none" : std::to_string(l);
}

// "f3216" is the micro-SID format's configured name; others by number.
std::string sid_fmt_text(uint32_t f)
{
    return f == FIB_UPD_SID_FMT_F3216 ? "f3216" : std::to_string(f);
}

std::string sl_id_type_text(uint32_t t)
{
    return t == FIB_UPD_SL_ID_SRV6 ? "srv6" : t == FIB_UPD_SL_ID_MPLS ? "mpls" : std::to_string(t);
}

// The path's SRv6 SID list with its format and segment-list id, or the
// segment-list id alone.
void add_segment_list(std::string &o, const fib_upd_path_t &p)
{
    // The bits of sec tell which optional fields were given; sl_id is read only when its bit is
    // set.
    bool sl = p.sec & FIB_UPD_PATH_SEC_SL_ID;
    if (p.nsids) {
        char id[16] = "none";
        if (sl)
            snprintf(id, sizeof id, "0x%x", p.sl_id);
        add(o, "     sid-list fmt:%s, sl-id:%s, stk:{", sid_fmt_text(p.sid_fmt).c_str(), id);
        // SIDs are IPv6 addresses whatever the route's family, hence the fixed 2 rather than the
        // caller's afi.
        for (uint8_t k = 0; k < p.nsids && k < FIB_UPD_MAX_SIDS; k++)
            add(o, "%s%s", k ? ", " : "", addr_text(2, p.sids[k]).c_str());
        o += "}\n";
    } else if (sl)
        add(o, "     sl-id:0x%x, type %s\n", p.sl_id, sl_id_type_text(p.sl_id_type).c_str());
}

// What the path carries in place of out labels, its remote backups and its
// SRv6 endpoint and encapsulation, each line only when given.
void add_path_extras(std::string &o, uint32_t afi, const fib_upd_path_t &p)
{
    if (p.sec & FIB_UPD_PATH_SEC_SUBSCRIBER)
        add(o, "     subscriber-intf 0x%x\n", p.subscriber_ifh);
    if (p.sec & FIB_UPD_PATH_SEC_L2_XCID)
        add(o, "     l2-subscriber-xcid 0x%x\n", p.l2_xconnect_id);
    if (p.sec & (FIB_UPD_PATH_SEC_PNODE | FIB_UPD_PATH_SEC_QNODE)) {
        o += "     remote backup";
        if (p.sec & FIB_UPD_PATH_SEC_PNODE)
            add(o, " p-node %s", addr_text(afi, p.pnode).c_str());
        // The comma depends on whether the p-node was written: both give " p-node A, q-node B",
        // the second alone " q-node B".
        if (p.sec & FIB_UPD_PATH_SEC_QNODE)
            add(o, "%s q-node %s", (p.sec & FIB_UPD_PATH_SEC_PNODE) ? "," : "", addr_text(afi, p.qnode).c_str());
        o += "\n";
    }
    if (p.sec & (FIB_UPD_PATH_SEC_SRV6_END | FIB_UPD_PATH_SEC_SRV6_ENCAP)) {
        o += "     srv6";
        if (p.sec & FIB_UPD_PATH_SEC_SRV6_END)
            add(o, " end-op %u, local-sid fmt:%s", p.srv6_end_op, sid_fmt_text(p.srv6_local_sid_fmt).c_str());
        if (p.sec & FIB_UPD_PATH_SEC_SRV6_ENCAP)
            add(o, "%s encap-op %u", (p.sec & FIB_UPD_PATH_SEC_SRV6_END) ? "," : "", p.srv6_encap_op);
        o += "\n";
    }
}

// Joins the names of the set bits with commas, so labelled and srv6 together read "labelled,srv6".
// A bit without a name here adds nothing, and a value made only of such bits reads "plain"; the
// internal show prints the raw value.
std::string kinds_text(uint8_t k)
{
    static const struct {
        uint8_t bit;
        const char *name;
    } names[] = {{FIB_UPD_PATH_KIND_LABELLED, "labelled"},
                 {FIB_UPD_PATH_KIND_SRV6, "srv6"},
                 {FIB_UPD_PATH_KIND_NNH, "nnh"},
                 {FIB_UPD_PATH_KIND_PW, "pw"}};
    std::string t;
    for (const auto &n : names)
        if (k & n.bit)
            t += (t.empty() ? "" : ",") + std::string(n.name);
    return t.empty() ? "plain" : t;
}
}  // namespace

bool store::update(uint32_t tableid, const fib_upd_route_t &r)
{
    // Checked before anything is copied, since the counts index the record's fixed arrays. An IPv4
    // length of 33 fails here, and so does a withdrawal with such a length. This false leaves the
    // store and the refused count as they were.
    if (r.prefix_len > addr_len(afi_) * 8 || r.npaths > FIB_UPD_MAX_PATHS || r.nlabel_nbrs > FIB_UPD_MAX_LABEL_NBRS)
        return false;
    key k = key_of(afi_, r.prefix, r.prefix_len);
    auto t = tables_.find(tableid);
    if (r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW) {
        // Withdrawing what is not there counts as done, for the table as for the prefix.
        if (t == tables_.end())
            return true;
        auto it = t->second.find(k);
        if (it != t->second.end()) {
            // The path total is read from the entry, so it must be lowered before the erase.
            paths_ -= it->second.paths.size();
            t->second.erase(it);
            count_--;
            // A table that loses its last route is removed, so those left in tables_ between calls
            // have at least one.
            if (t->second.empty())
                tables_.erase(t);
        }
        return true;
    }
    // This creates the table when it is new; the refusal below removes it again if nothing was put
    // in it.
    std::map<key, route> &tbl = tables_[tableid];
    // One descent finds the prefix or the place a new one goes: a
    // download's million new prefixes each took two.
    auto it = tbl.lower_bound(k);
    // lower_bound gives the first key not less than k, so it is k itself unless k is less than it.
    const bool found = it != tbl.end() && !(k < it->first);
    size_t had = found ? it->second.paths.size() : 0;
    // A replacement is charged only for the difference. With max_paths_ 100, paths_ 98 and an old
    // entry of 4 paths, 6 new ones give 98 - 4 + 6 = 100 and fit, while 7 give 101 and are
    // refused. The route bound matters only for a new prefix, as a replacement leaves the count
    // alone.
    if ((!found && count_ >= max_) || paths_ - had + r.npaths > max_paths_) {
        // Not kept: an older form of the prefix would show what is gone.
        refused_++;
        if (found) {
            paths_ -= had;
            count_--;
            tbl.erase(it);
        }
        if (tbl.empty())
            tables_.erase(tableid);
        return false;
    }
    if (!found) {
        // The iterator from lower_bound is the exact place for k, so the hint saves a second
        // descent.
        it = tbl.emplace_hint(it, k, route{});
        count_++;
    }
    paths_ = paths_ - had + r.npaths;
    route &e = it->second;
    route_head &h = e.head;
    h.prefix_len = r.prefix_len;
    memcpy(h.prefix, r.prefix, sizeof h.prefix);
    h.version = r.version;
    h.flags = r.flags;
    h.flags2 = r.flags2;
    h.ext_flags = r.ext_flags;
    h.attr_id = r.attr_id;
    h.local_label = r.local_label;
    h.label_type = r.label_type;
    h.li_type = r.li_type;
    h.traffic_index = r.traffic_index;
    h.flow_tag = r.flow_tag;
    h.fwd_class = r.fwd_class;
    h.origin = r.origin;
    h.rr_disabled = r.rr_disabled;
    h.stats_type = r.stats_type;
    h.iid_type = r.iid_type;
    h.qppb = r.qppb;
    h.aft_txn_id = r.aft_txn_id;
    // Only the used part of the record's arrays is copied, and assign drops what an earlier form
    // of the route had.
    e.nbrs.assign(r.label_nbrs, r.label_nbrs + r.nlabel_nbrs);
    e.paths.assign(r.paths, r.paths + r.npaths);
    for (fib_upd_path_t &p : e.paths)
    {
        // The counts are cut to the arrays' sizes here because show_route walks the labels by
        // nlabels with no bound of its own.
        p.nlabels = std::min<uint8_t>(p.nlabels, FIB_UPD_MAX_LABELS);
        p.nsids = std::min<uint8_t>(p.nsids, FIB_UPD_MAX_SIDS);
    }
    // Marks the route as given in this generation, which is what spares it in end_of_data.
    e.gen = gen_;
    // Survives replacement, but starts again from zero when the prefix is erased and later added
    // anew.
    e.updates++;
    return true;
}

// Say A and B were given in generation 0, then rejoin makes it 1 and only A is given again. The
// sweep finds B still at 0, drops it and returns 1. Opaque entries are swept by the same rule but
// are not in the returned number.
size_t store::end_of_data(uint32_t tableid)
{
    // After a sweep every entry of the table is of this generation, and so
    // is any given since: until the next rejoin there is nothing to drop.
    // A producer marks end of data each time it catches up.
    auto [swept, first] = swept_.try_emplace(tableid, gen_);
    // A table's first call has just stored gen_ itself, so equality alone would skip its sweep;
    // first tells the two cases apart.
    if (!first && swept->second == gen_)
        return 0;
    swept->second = gen_;
    // Opaque data goes first because a table may have some without any route, and the route part
    // returns early then.
    if (auto o = opaques_.find(tableid); o != opaques_.end()) {
        for (auto it = o->second.begin(); it != o->second.end();)
            if (it->second.gen != gen_) {
                opaque_bytes_ -= it->first.key.size() + it->second.data.size();
                // erase hands back the next entry; the erased iterator cannot be advanced. The
                // sizes are taken off before it for the same reason.
                it = o->second.erase(it);
                nopaques_--;
            } else
                ++it;
        if (o->second.empty())
            opaques_.erase(o);
    }
    auto t = tables_.find(tableid);
    if (t == tables_.end())
        return 0;
    size_t n = 0;
    for (auto it = t->second.begin(); it != t->second.end();)
        if (it->second.gen != gen_) {
            paths_ -= it->second.paths.size();
            it = t->second.erase(it);
            n++;
        } else
            ++it;
    count_ -= n;
    if (t->second.empty())
        tables_.erase(t);
    return n;
}

// Follows the same course as the route update, with its own entry and byte totals. The entry bound
// is the same max_ but is counted apart from routes, and bytes cover keys as well as data.
bool store::update_opaque(uint32_t tableid, uint32_t type, bool deleted, const uint8_t *key, uint32_t key_len,
                         const uint8_t *data, uint32_t data_len)
{
    opaque_key k{type, std::vector<uint8_t>(key, key + key_len)};
    // Widened before adding, so that two large 32-bit lengths do not wrap where size_t is wider.
    const size_t size = key_len + (size_t)data_len;
    auto t = opaques_.find(tableid);
    if (deleted) {
        if (t == opaques_.end())
            return true;
        auto it = t->second.find(k);
        if (it != t->second.end()) {
            opaque_bytes_ -= it->first.key.size() + it->second.data.size();
            t->second.erase(it);
            nopaques_--;
            if (t->second.empty())
                opaques_.erase(t);
        }
        return true;
    }
    std::map<opaque_key, opaque> &m = opaques_[tableid];
    auto it = m.find(k);
    // The old entry has the same key, so key_len stands for its key's size too.
    const size_t had = it == m.end() ? 0 : key_len + it->second.data.size();
    if ((it == m.end() && nopaques_ >= max_) || opaque_bytes_ - had + size > max_opaque_bytes_) {
        // Not kept: an older form of the key would show what is gone.
        refused_++;
        if (it != m.end()) {
            opaque_bytes_ -= had;
            m.erase(it);
            nopaques_--;
        }
        if (m.empty())
            opaques_.erase(tableid);
        return false;
    }
    if (it == m.end()) {
        it = m.emplace(std::move(k), opaque{}).first;
        nopaques_++;
    }
    // size - had may wrap when the data shrinks, and the unsigned sum still comes out right: going
    // from 104 bytes to 14 lowers the total by 90.
    opaque_bytes_ += size - had;
    it->second.data.assign(data, data + data_len);
    it->second.gen = gen_;
    return true;
}

// Decodes the record into a type, key and data and hands them on. It returns 1 when the change was
// taken, 0 when an add was refused for the bound and -1 when decoding failed.
int store::update_opaque(uint32_t tableid, const fib_upd_rec_t &rec)
{
    // type stays 0 for an attribute, which is the type attributes are kept under.
    uint32_t type = 0, op = 0, klen = 0, dlen = 0, flags = 0, id = 0;
    const uint8_t *key = nullptr, *data = nullptr;
    uint8_t id_key[4];
    bool deleted;
    if (rec.type == FIB_UPD_REC_ATTRIBUTE) {
        if (fib_upd_msg_decode_attribute(&rec, &id, &flags, &data, &dlen) != 0)
            return -1;
        // Keyed by the id as the show prints it.
        for (int i = 0; i < 4; i++)
            id_key[i] = (uint8_t)(id >> (24 - 8 * i));
        // A local buffer is enough, as the key's bytes are copied into the store's own vector
        // during the call. Id 0x01020304 is kept as the bytes 01 02 03 04.
        key = id_key;
        klen = 4;
        deleted = flags & FIB_UPD_ATTR_DELETED;
    } else if (fib_upd_msg_decode_opaque(&rec, &type, &op, &key, &klen, &data, &dlen) == 0) {
        deleted = op == FIB_UPD_OPAQUE_DELETE;
    } else
        return -1;
    return update_opaque(tableid, type, deleted, key, klen, data, dlen) ? 1 : 0;
}

// The pointer leads into the store, so it holds only until the table's data is next changed;
// answer keeps the mutex while using it.
const std::map<opaque_key, opaque> *store::opaques(uint32_t tableid) const
{
    auto t = opaques_.find(tableid);
    return t == opaques_.end() ? nullptr : &t->second;
}

std::string show_opaques(const std::map<opaque_key, opaque> &m)
{
    // Writes at most the given number of bytes, then "..." if there were more. With 32 bytes a
    // value takes 67 characters at most, which keeps a line well within what add can hold.
    auto hex = [](const std::vector<uint8_t> &v, size_t most) {
        std::string h;
        char b[4];
        for (size_t i = 0; i < v.size() && i < most; i++) {
            snprintf(b, sizeof b, "%02x", v[i]);
            h += b;
        }
        return v.size() > most ? h + "..." : h;
    };
    std::string o;
    for (const auto &[k, v] : m) {
        // The id is put back together from its big-endian bytes. They are widened to uint32_t
        // first, since a byte of 0x80 or more shifted by 24 would reach the sign bit of an int.
        if (k.type == 0 && k.key.size() == 4)
            add(o, "attribute 0x%x, %zu bytes: %s\n",
                (uint32_t)k.key[0] << 24 | (uint32_t)k.key[1] << 16 | (uint32_t)k.key[2] << 8 | k.key[3],
                v.data.size(), hex(v.data, 32).c_str());
        else
            add(o, "opaque type %u, key %s, %zu bytes: %s\n", k.type, hex(k.key, 32).c_str(), v.data.size(),
                hex(v.data, 32).c_str());
    }
    return o;
}

// Null when the table or the prefix is not there. The match is exact, not the longest prefix, and
// the pointer lasts until that entry is erased.
const route *store::find(uint32_t tableid, const key &k) const
{
    auto t = tables_.find(tableid);
    if (t == tables_.end())
        return nullptr;
    auto it = t->second.find(k);
    return it == t->second.end() ? nullptr : &it->second;
}

// Builds the text from the top down: the route's header, its optional lines, then a block for each
// path. detail and internal are independent and each adds lines at both levels.
std::string show_route(uint32_t afi, uint32_t tableid, const route &r, bool detail, bool internal)
{
    const route_head &h = r.head;
    std::string o;
    add(o, "%s/%u, table 0x%x, version %llu, %zu path%s\n", addr_text(afi, h.prefix).c_str(), h.prefix_len,
        tableid, (unsigned long long)h.version, r.paths.size(), r.paths.size() == 1 ? "" : "s");
    if (h.local_label != k_no_label)
        add(o, "  local label %u%s\n", h.local_label, h.label_type == 4 ? " (sr)" : "");
    std::string named;
    if (h.ext_flags & k_ext_not_preferred_src)
        named += " not-preferred-src";
    if (h.flags & k_route_label_owner_differs)
        named += " label-owner-differs";
    if (!named.empty())
        add(o, "  flags:%s\n", named.c_str());
    if (detail) {
        add(o, "  attr-id 0x%x, traffic-index %u, flow-tag %u, fwd-class %u, qppb 0x%x, origin %u\n", h.attr_id,
            h.traffic_index, h.flow_tag, h.fwd_class, h.qppb, h.origin);
        if (h.li_type)
            add(o, "  li-type %u\n", h.li_type);
        for (const fib_upd_label_nbr_t &n : r.nbrs)
            add(o, "  label neighbour %s, table 0x%x\n", addr_text(afi, n.addr).c_str(), n.tableid);
    }
    if (internal)
        add(o,
            "  internal: flags 0x%x, flags2 0x%x, ext-flags 0x%x, label-type %u, li-type %u, stats-type %u, "
            "iid-type %u, rr-disabled %u, aft-txn 0x%llx, updates %llu\n",
            h.flags, h.flags2, h.ext_flags, h.label_type, h.li_type, h.stats_type, h.iid_type, h.rr_disabled,
            (unsigned long long)h.aft_txn_id, (unsigned long long)r.updates);
    for (const fib_upd_path_t &p : r.paths) {
        // A nonzero via_aft_vrf selects the form by aft id; otherwise the next hop and interface
        // are shown. Neither branch ends the line, as the weight below finishes it for both.
        if (p.via_aft_vrf)
            add(o, "   via aft-id 0x%llx, vrf %u, type %u", (unsigned long long)p.via_aft_id, p.via_aft_vrf,
                p.via_aft_type);
        else
            add(o, "   via %s, ifh 0x%x", addr_text(afi, p.nexthop).c_str(), p.ifhandle);
        add(o, ", weight %u%s\n", p.weight, (p.flags & k_path_backup) ? ", backup" : "");
        if (p.nlabels) {
            o += "     labels imposed {";
            for (uint8_t k = 0; k < p.nlabels; k++)
                add(o, "%s%u", k ? " " : "", p.labels[k]);
            o += "}\n";
        }
        if (detail) {
            add(o, "     path-id %u, backup-id %u, nh-table 0x%x, recursion-len %u, %s\n", p.path_id, p.backup_id,
                p.nh_tableid, p.recursion_len, kinds_text(p.kinds).c_str());
            add(o, "     nhid %u, stats-id %u, grouping-id %u, tunnel-id %u, via-label %s\n", p.nhid, p.stats_id,
                p.grouping_id, p.tunnel_id, label_text(p.via_label).c_str());
            add_segment_list(o, p);
            add_path_extras(o, afi, p);
        }
        if (internal)
            add(o, "     internal: path-flags 0x%x, kinds 0x%x\n", p.flags, p.kinds);
    }
    return o;
}

// Both ids have zero in the low 14 bits, the part the table code takes as the VRF index, where
// zero means the default table. The families differ in bit 0x800000.
uint32_t default_table(uint32_t afi) { return afi == 1 ? 0xe0000000u : 0xe0800000u; }

// For afi 1 and node 16 this gives "/dev/fib/show4_0x10".
std::string socket_path(uint32_t afi, uint32_t node_id)
{
    char b[64];
    snprintf(b, sizeof b, "/dev/fib/show%u_0x%x", afi == 1 ? 4u : 6u, node_id);
    return b;
}

// Without a slash the length is the family's full one, 32 or 128. The address is taken as written,
// with bits beyond the length left in place, so a lookup matches only a route stored with the same
// bytes. out is written only on success.
bool parse_prefix(uint32_t afi, const char *text, key *out)
{
    std::string t(text);
    size_t slash = t.find('/');
    unsigned long max = addr_len(afi) * 8, len = max;
    if (slash != std::string::npos) {
        const char *d = t.c_str() + slash + 1;
        char *end;
        // strtoul would accept leading blanks and a sign, so the first character must be a digit.
        if (*d < '0' || *d > '9')
            return false;
        len = strtoul(d, &end, 10);
        // Text after the number, as in "/8x", is refused. A number too big for strtoul comes back
        // as its maximum and fails the length test, so the cast to uint8_t below loses nothing.
        if (*end || len > max)
            return false;
        t.resize(slash);
    }
    key k{(uint8_t)len, {}};
    if (inet_pton(afi == 1 ? AF_INET : AF_INET6, t.c_str(), k.a) != 1)
        return false;
    *out = k;
    return true;
}

// The first character of the answer is the status. Everything that can be judged from the text
// alone is checked before the mutex is taken, so a bad request never holds up the updates.
std::string answer(store &s, const char *req, size_t len)
{
    // A zero byte would end the string for sscanf and hide whatever follows it.
    if (len > k_request_max || memchr(req, 0, len))
        return "2 bad request\n";
    std::string line(req, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // opts starts empty because sscanf leaves it untouched when only two fields are given, and the
    // option loop reads it regardless.
    char table_t[24], prefix_t[64], opts[8] = "";
    char extra;
    // The widths match the buffers less their terminators. extra catches a fourth field, and also
    // the rest of an option word longer than 7 characters, so either makes n 4 and is refused.
    int n = sscanf(line.c_str(), "%23s %63s %7s %c", table_t, prefix_t, opts, &extra);
    if (n < 2 || n > 3)
        return "2 bad request\n";
    char *end;
    // Base 0 takes decimal as well as 0x forms, and a leading 0 means octal.
    unsigned long long tableid = strtoull(table_t, &end, 0);
    // strtoull accepts a minus sign and negates the value, which could land in range, so the sign
    // is refused by itself. A number that overflows comes back as the maximum and fails the range
    // test.
    if (*end || table_t[0] == '-' || tableid > 0xffffffffull)
        return "2 bad table id " + std::string(table_t) + "\n";
    if (strcmp(prefix_t, "opaques") == 0) {
        if (n != 2)
            return "2 opaques take no show options\n";
        // Held until the text is built, because m points into the store.
        std::lock_guard<std::mutex> g(s.mu);
        const std::map<opaque_key, opaque> *m = s.opaques((uint32_t)tableid);
        if (!m) {
            char b[96];
            snprintf(b, sizeof b, "1 no opaque data in forwarding table 0x%x\n", (uint32_t)tableid);
            return b;
        }
        return "0\n" + show_opaques(*m);
    }
    bool detail = false, internal = false;
    for (const char *c = opts; *c; c++) {
        if (*c == 'd')
            detail = true;
        else if (*c == 'i')
            internal = true;
        else
            return "2 bad show options " + std::string(opts) + "\n";
    }
    key k;
    if (!parse_prefix(s.afi(), prefix_t, &k))
        return "2 bad prefix " + std::string(prefix_t) + "\n";
    // Held through show_route, which reads the entry in place.
    std::lock_guard<std::mutex> g(s.mu);
    const route *r = s.find((uint32_t)tableid, k);
    char b[160];
    // The prefix is printed back from its parsed form, so the message shows the address and length
    // that were looked up.
    snprintf(b, sizeof b, "1 %s/%u is not in forwarding table 0x%x\n", addr_text(s.afi(), k.a).c_str(), k.len,
             (uint32_t)tableid);
    if (!r)
        return b;
    return "0\n" + show_route(s.afi(), (uint32_t)tableid, *r, detail, internal);
}

namespace {
// One connection: its request line, then the answer; a peer that is slow
// or sends too much is dropped without an answer holding the next one up.
void serve_one(store &s, int fd)
{
    // One second for each wait in a read or send. When it runs out the call fails and its loop
    // ends.
    struct timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    struct ucred cr{};
    socklen_t cl = sizeof cr;
    // Only root and the user this process runs as are answered; others are closed on without a
    // word.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &cl) != 0 || (cr.uid != 0 && cr.uid != getuid()))
        return;
    // One byte more than the longest request, for its newline.
    char req[k_request_max + 1];
    size_t used = 0;
    // Reading stops at a newline, a full buffer, the peer's end of stream, an error or the
    // timeout. Without a newline the request is not parsed at all.
    while (used < sizeof req && !memchr(req, '\n', used)) {
        ssize_t r = read(fd, req + used, sizeof req - used);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        used += (size_t)r;
    }
    const char *nl = static_cast<const char *>(memchr(req, '\n', used));
    std::string a = nl ? answer(s, req, (size_t)(nl - req)) : std::string("2 bad request\n");
    for (size_t off = 0; off < a.size();) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; the default SIGPIPE would
        // end the whole process. A send may take only part of the text, so off moves by what was
        // taken.
        ssize_t w = send(fd, a.data() + off, a.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        off += (size_t)w;
    }
}
}  // namespace

bool serve(store &s, const std::string &platform_path, std::string *err)
{
    char host[PLAT_PATH_MAX];
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, since the copy below leaves out the terminator and
    // relies on the zeroed structure for it.
    if (plat_path(platform_path.c_str(), host, sizeof host) != 0 || strlen(host) >= sizeof sa.sun_path) {
        *err = "the show socket's path " + platform_path + " does not fit";
        return false;
    }
    plat_mkdirs_for(host);
    memcpy(sa.sun_path, host, strlen(host));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = std::string("socket: ") + strerror(errno);
        return false;
    }
    // bind fails if the name already exists, even when nobody listens on it.
    unlink(host);  // a socket of an earlier run of ours
    // Takes all but the owner's read and write from the socket file, giving 0600 from the moment
    // bind creates it. The mask belongs to the whole process, so it is put back straight after.
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    umask(old);
    if (rc != 0 || listen(fd, 16) != 0) {
        *err = std::string(host) + ": " + strerror(errno);
        // Closed after the message is made, as close may change errno.
        close(fd);
        return false;
    }
    // The thread is detached and keeps a reference to s, so the store must live as long as the
    // process. It serves one connection at a time, while up to about 16 wait in the listen queue.
    std::thread([&s, fd] {
        for (;;) {
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                // The waiting connection stays in the queue when descriptors run out, so accept
                // would fail again at once; the pause keeps the loop from spinning.
                if (errno == EMFILE || errno == ENFILE)
                    usleep(100 * 1000);  // descriptors come back as peers go
                if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                    continue;
                return;
            }
            serve_one(s, c);
            // serve_one returns from several places without closing, so the descriptor is released
            // here for all of them.
            close(c);
        }
    }).detach();
    return true;
}

}  // namespace fib_store
