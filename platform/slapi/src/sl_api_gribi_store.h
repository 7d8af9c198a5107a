// The gRIBI store's state, shared by its files inside the library:
// sl_api_gribi.cc (objects, references, programming and the RIB's pipe),
// sl_api_gribi_read.cc (paged reads), sl_api_gribi_flush.cc (flushes) and
// sl_api_gribi_ctl.cc (a test's controls and holds).
//
// Lock order: Lib::mu guards gr(); a test hold's own lock is innermost
// and never held with Lib::mu. Nothing here leaves the library.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chunk.h"
#include "sl_api_int.h"

#pragma GCC visibility push(hidden)
namespace slapi::gstore {

struct Obj {
    sl_api_route_s r;
    uint32_t refs = 0;  // groups or entries that name this object
};

// The order of Key (bytes of the prefix, then the length) in two
// big-endian words: every operation on an entry walks its table, and a
// call to memcmp at each step was most of the walk.
struct KeyLess {
    static uint64_t word(const std::array<uint8_t, 16> &a, size_t at)
    {
        uint64_t w;
        memcpy(&w, a.data() + at, sizeof w);
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap64(w);
        return w;
    }
    bool operator()(const Key &a, const Key &b) const
    {
        uint64_t x = word(a.first, 0), y = word(b.first, 0);
        if (x != y)
            return x < y;
        x = word(a.first, 8);
        y = word(b.first, 8);
        if (x != y)
            return x < y;
        return a.second < b.second;
    }
};

// The tables' nodes come from pools of their own: a store growing an
// entry at a time otherwise grows the worker's heap a page at a time, a
// system call and a page fault each, where a pool's blocks are faulted
// in ahead on its helper.
template <class T>
struct NodeAlloc {
    using value_type = T;
    NodeAlloc() = default;
    template <class U>
    NodeAlloc(const NodeAlloc<U> &)
    {
    }
    static chunk_t *pool()
    {
        static chunk_t *p = chunk_create("gribi store", sizeof(T), kPerBlock, 0, 0, nullptr);  // lives for the process
        return p;
    }
    T *allocate(size_t n)
    {
        if (n == 1)
            if (void *e = chunk_malloc(pool()))
                return static_cast<T *>(e);
        return static_cast<T *>(::operator new(n * sizeof(T)));
    }
    void deallocate(T *e, size_t n)
    {
        if (n != 1 || !chunk_free(pool(), e))
            ::operator delete(e);
    }
    template <class U>
    bool operator==(const NodeAlloc<U> &) const
    {
        return true;
    }
    // Blocks are mapped in whole 2 MiB steps: a block of 4 MiB of nodes wastes none.
    static constexpr uint32_t kPerBlock = (4u << 20) / sizeof(T);
};

template <class K, class Less = std::less<K>>
using ObjTable = std::map<K, Obj, Less, NodeAlloc<std::pair<const K, Obj>>>;
using EntryTable = ObjTable<Key, KeyLess>;

// One network instance's AFTs.
struct Aft {
    ObjTable<uint64_t> nh, nhg;
    EntryTable v4, v6;
};

struct Gribi {
    // guarded by lib().mu
    std::map<std::string, Aft> vrfs;
    uint64_t gen = 0;        // bumped by a cancel
    uint32_t page = 512;     // objects per get answer
    uint32_t fib_fail = 0;   // next FIB results to report as failed
    uint32_t mixed_at = 0;   // the next RIB answer's route at this place (from 1) reports FIB failed
    uint64_t programmed = 0; // operations answered RIB programmed
    sl_api_errcode_t kept_result = 0;  // the next flush's last kept object reports this (a test's control)
    // VRFs registered in the RIB: the worker's, or the RIB sender's while it has batches
    std::set<std::string> rib_regs[2];
    Gribi() { vrfs["DEFAULT"]; }
};

inline Gribi &gr()
{
    static Gribi *g = new Gribi();
    return *g;
}

inline Key gribi_key_of(const sl_api_route_s &r)
{
    return {r.prefix, r.len};
}

inline sl_api_route_s read_copy(const Obj &o, const std::string &vrf)
{
    sl_api_route_s r = o.r;
    r.vrf = vrf;
    return r;
}

// RIB mode: entries are routes of the RIB, their paths the next hops of
// their group; next hops and groups are kept here and written as records
// of the IPv6 RIB's AFT table (sl_api_rib_aft.cc).
inline bool rib_mode()
{
    return strcmp(lib().backend->name(), "RIB") == 0;
}

struct RibChange {
    int ai;
    std::string vrf;
    uint32_t op;               // 2 add or replace, 3 delete
    sl_api_route_s route;      // what the RIB gets
    sl_api_route_s *slot;      // the batch's route, for its result (may be null)
    bool existed;
    std::unique_ptr<Obj> old;  // what the table held, when it existed (most adds have none to keep)
};

inline std::string rib_vrf(const std::string &v)
{
    return v == "DEFAULT" ? "default" : v;
}

// Adds by to the reference count of each object r names (lock held).
void adjust_refs(Gribi &g, const sl_api_route_s &r, const std::string &vrf, int by);
// The RIB route entry e programs (lock held).
sl_api_route_s rib_route(Gribi &g, const sl_api_route_s &e, const std::string &vrf);
struct CookieReqs;
// Sends the changes to the RIB (lock not held); the code of each.
std::vector<sl_api_errcode_t> rib_program(Gribi &g, std::vector<RibChange> &changes, CookieReqs *cookies = nullptr);
// True when a test holds the family's replay back (sl_api_gribi_ctl.cc).
bool gribi_replay_deferred(int ai);

}  // namespace slapi::gstore
#pragma GCC visibility pop
