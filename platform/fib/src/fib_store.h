// What the forwarding stand-in was given, per table, as its show prints it:
// each route as the FIB update decoder read it, kept until withdrawn, and
// the request and answer of the show socket.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fib_upd_msg_encode.h"

namespace fib_store {

struct key {
    uint8_t len;
    uint8_t a[16];
    // Every route's lookup takes a score of these: two word compares
    // rather than a call out to memcmp.
    bool operator<(const key &o) const
    {
        if (len != o.len)
            return len < o.len;
        uint64_t x0 = be64(a), y0 = be64(o.a);
        if (x0 != y0)
            return x0 < y0;
        return be64(a + 8) < be64(o.a + 8);
    }
    static uint64_t be64(const uint8_t *p)
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++)
            v = (v << 8) | p[i];
        return v;
    }
};

// The route's own fields as decoded (the decoder's record holds room for
// every path, far too large to keep per route).
struct route_head {
    uint8_t prefix_len;
    uint8_t prefix[16];
    uint64_t version;
    uint32_t flags, flags2, ext_flags, attr_id, local_label;
    uint8_t label_type, li_type, traffic_index, flow_tag, fwd_class, origin, rr_disabled, stats_type, iid_type;
    uint16_t qppb;
    uint64_t aft_txn_id;
};

struct route {
    route_head head{};
    std::vector<fib_upd_label_nbr_t> nbrs;
    std::vector<fib_upd_path_t> paths;
    uint32_t gen = 0;
    uint64_t updates = 0;
};

// Route flag, extended flag and path flag bits the show names.
constexpr uint32_t k_route_label_owner_differs = 0x80;
constexpr uint32_t k_ext_not_preferred_src = 0x40;
constexpr uint32_t k_path_backup = 0x100;
constexpr uint32_t k_no_label = 0x100001;

// A table's opaque data as forwarding was given it, by type and key; route
// attributes are type 0, keyed by their id (4 bytes, big-endian).
struct opaque_key {
    uint32_t type;
    std::vector<uint8_t> key;
    bool operator<(const opaque_key &o) const { return type != o.type ? type < o.type : key < o.key; }
};

struct opaque {
    std::vector<uint8_t> data;
    uint32_t gen = 0;
};

class store {
public:
    // The bounds hold over every table: a route beyond them is not kept
    // (counted in refused).
    // Opaque data is bounded by entries (max_routes) and by bytes.
    store(uint32_t afi, size_t max_routes, size_t max_paths, size_t max_opaque_bytes = 64u << 20)
        : afi_(afi), max_(max_routes), max_paths_(max_paths), max_opaque_bytes_(max_opaque_bytes)
    {
    }
    // An add replaces the prefix's entry whole; a withdrawal erases it.
    // False when an add was not kept for the bound.
    bool update(uint32_t tableid, const fib_upd_route_t &r);
    // The producer is joined again: every kept route is stale until its
    // table's end of data.
    void rejoin() { gen_++; }
    // Drops the table's routes not given since the last rejoin; how many.
    size_t end_of_data(uint32_t tableid);
    const route *find(uint32_t tableid, const key &k) const;
    // An add replaces the key's data, a delete erases it; false when an add
    // was not kept for the bound (counted in refused).
    bool update_opaque(uint32_t tableid, uint32_t type, bool deleted, const uint8_t *key, uint32_t key_len,
                       const uint8_t *data, uint32_t data_len);
    // The same from an attribute or opaque record of a FIB update: -1 when
    // it is malformed (nothing kept), else as above.
    int update_opaque(uint32_t tableid, const fib_upd_rec_t &rec);
    const std::map<opaque_key, opaque> *opaques(uint32_t tableid) const;
    size_t size() const { return count_; }
    size_t refused() const { return refused_; }
    uint32_t afi() const { return afi_; }
    std::mutex mu;  // the consumer's updates against the show's reads

private:
    uint32_t afi_;
    size_t max_, max_paths_, count_ = 0, paths_ = 0, refused_ = 0;
    uint32_t gen_ = 0;
    std::map<uint32_t, std::map<key, route>> tables_;
    std::map<uint32_t, std::map<opaque_key, opaque>> opaques_;
    std::map<uint32_t, uint32_t> swept_;  // the generation of each table's last end of data
    size_t nopaques_ = 0, opaque_bytes_ = 0, max_opaque_bytes_;
};

// The show of one route: "-d" adds the path and route details, internal the
// raw words forwarding was given.
std::string show_route(uint32_t afi, uint32_t tableid, const route &r, bool detail, bool internal);

// The show of a table's opaque data and attributes, one line each.
std::string show_opaques(const std::map<opaque_key, opaque> &m);

// A show request is one line "TABLEID PREFIX/LEN [d][i]", or "TABLEID
// opaques"; the answer is "0\n" and the show, or "1 MESSAGE\n" (not there)
// or "2 MESSAGE\n" (a bad request).
constexpr size_t k_request_max = 256;
std::string answer(store &s, const char *req, size_t len);

// Answers show requests on the platform path's Unix socket (0600) from a
// thread of its own, for the life of the process; false (and why) when it
// cannot listen.
bool serve(store &s, const std::string &platform_path, std::string *err);

// The family's default table id.
uint32_t default_table(uint32_t afi);

// The show socket of the family's consumer on a node (a platform path).
std::string socket_path(uint32_t afi, uint32_t node_id);

// Parses "A/LEN" (or "A", its full length) of the family; false when it
// does not parse or the length is beyond the family's.
bool parse_prefix(uint32_t afi, const char *text, key *out);

}  // namespace fib_store
