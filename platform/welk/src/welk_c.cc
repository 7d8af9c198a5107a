// VRF registration stand-in: a registry file of name -> id under the runtime
// root and an inotify watch of the namespace folder. Delivery is level
// triggered: each wake-up compares every registration with what was last
// delivered, so missed or merged file events cannot lose a change.
#include "welk_c.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_root.h"

namespace {

// Turns changes in the namespace folder and the registry file into callbacks, and answers lookups,
// walks and table id arithmetic from the same two sources. A client sets up an instance, binds it,
// registers a filled request and then calls the process function whenever the descriptor is
// readable. Registering copies the request into a shared map and wakes the descriptor; processing
// compares each map entry with the disk, collects the differences in a batch under the lock and
// delivers it after releasing that lock. Lookups keep no cache and read the disk each time. File
// locks keep ids consistent between processes, mutexes guard the state inside one.
constexpr uint32_t kVrfIdDefault = 0x60000000u;
constexpr uint32_t kVrIdDefault = 0x10000000u;
const char *const kDefaultName = "default";
constexpr uint32_t kTblBase = 0xE0000000u, kTblV6 = 0x00800000u, kTblMcast = 0x00400000u, kTblIndex = 0x3FFFu;

// One registered item, in one of three forms: a state item when state_id is set, a tables item
// when tables_afi is set, otherwise a single named VRF. The delivered fields remember what the
// client was last told, and welk_c_process derives updates and deletes from them. A tables item
// uses the tables map in place of the delivered flag.
struct Reg {
    uint64_t reg_id;
    welk_c_item_cb cb;
    uint32_t vr_id;
    std::string name;
    void *cookie;
    bool delivered = false;
    uint32_t delivered_id = 0;
    uint32_t tables_afi = 0;                  // a tables-of-a-VR item when non-zero
    uint32_t state_id = 0;                    // a state item when non-zero
    std::map<std::string, uint32_t> tables;  // delivered: VRF name -> table id
};

// One slot per kind. The three descriptors are opened together by welk_c_bind and closed together
// by close_all, so ino >= 0 serves throughout as the test for "bound".
struct Instance {
    bool init = false;
    std::string client;
    void *evm = nullptr;
    welk_c_batch_cb batch = nullptr;
    welk_c_stale_cb stale = nullptr;
    int ino = -1;
    int kick = -1;
    int ep = -1;  // watches both, so the owner has one descriptor
};

std::mutex g_lock;  // guards g_inst, g_regs, g_next_reg
Instance g_inst[2];
// The key is the registration id shifted left by 8 bits plus a low byte that separates the items
// of one request, so iteration visits older registrations first.
std::map<uint64_t, Reg> g_regs;
// Starts at 1 because items still waiting in an mdb carry reg_id 0.
uint64_t g_next_reg = 1;
// One delivery at a time per instance, from the diff to the last callback:
// a caller's process returns only once what was pending when it came has
// been handed over, whichever thread took it from the registry. Recursive:
// a callback may process again.
std::recursive_mutex g_deliver[2];

bool valid_kind(int kind) { return kind == WELK_C_KIND_REG || kind == WELK_C_KIND_LOOKUP; }

// Maps a platform path to its place under the runtime root, or answers an empty string when
// plat_path fails.
std::string host(const char *platform_path)
{
    char buf[PLAT_PATH_MAX];
    if (plat_path(platform_path, buf, sizeof(buf)) != 0)
        return "";
    return buf;
}

// Accepts 1 to 32 bytes. Blanks and control characters are refused because a registry line is
// split at white space, and a slash or a dot entry would lead out of the namespace folder.
bool name_ok(const char *n)
{
    if (!n)
        return false;
    // The limit of 33 is enough to tell a name of 32 bytes from a longer one without reading
    // further.
    size_t len = strnlen(n, WELK_C_NAME_MAX + 1);
    if (len == 0 || len > WELK_C_NAME_MAX || strcmp(n, ".") == 0 || strcmp(n, "..") == 0)
        return false;
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
    // refused as control characters.
    for (size_t i = 0; i < len; i++)
        if (n[i] == '/' || static_cast<unsigned char>(n[i]) < 0x21 || n[i] == 0x7f)
            return false;
    return true;
}

bool is_default(const std::string &n) { return n == kDefaultName; }

std::string netns_path(const std::string &name) { return host("/var/run/netns/") + name; }

// Internal VRFs of producers, by name: registry entries marked "internal".
std::map<std::string, uint32_t> internal_vrfs()
{
    std::map<std::string, uint32_t> out;
    std::string path = host("/var/run/welk/vrf_ids");
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "re");
    if (!f)
        return out;
    flock(fileno(f), LOCK_SH);
    char line[128];
    while (fgets(line, sizeof(line), f)) {
        char n[WELK_C_NAME_MAX + 1], mark[16];
        unsigned long v;
        // Three fields are required, so the two-field line of a namespace VRF is skipped. The
        // width 32 leaves room for the terminator in n, and %lx also reads the 0x prefix that
        // registry_id writes.
        if (sscanf(line, "%32s %lx %15s", n, &v, mark) == 3 && strcmp(mark, "internal") == 0 && v <= 0xffffffffUL)
            out[n] = static_cast<uint32_t>(v);
    }
    fclose(f);
    return out;
}

bool vrf_exists(const std::string &name)
{
    if (is_default(name))
        return true;
    struct stat st;
    // A registry entry alone does not prove that a namespace VRF exists: its line stays after the
    // namespace is deleted, so that the name gets the same id when it returns. Only a line marked
    // internal counts as existence by itself.
    return stat(netns_path(name).c_str(), &st) == 0 || internal_vrfs().count(name) != 0;
}

// Reads (and with assign, extends) the registry under an exclusive lock.
// Returns 0 when the name has or got an id. Namespace VRFs take the next id
// above the others; an internal VRF (a producer's) takes the highest free
// table index, the last one first, and is marked "internal".
int registry_id(const std::string &name, bool assign, uint32_t *id, bool internal = false)
{
    // The default VRF has a fixed id and is never written to the file.
    if (is_default(name)) {
        *id = kVrfIdDefault;
        return 0;
    }
    std::string path = host("/var/run/welk/vrf_ids");
    if (path.empty() || plat_mkdirs_for(path.c_str()) != 0)
        return -1;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return -1;
    // The lock is held from the first read to the fclose below, so two processes that meet the
    // same new name cannot both pick an id for it, nor give one id to two names.
    flock(fd, LOCK_EX);
    FILE *f = fdopen(fd, "r+");
    if (!f) {
        close(fd);
        return -1;
    }
    // The longest line written below has 32 + 1 + 10 + 9 + 1 = 53 characters (name, blank, id such
    // as 0x60003fff, " internal", newline), so it fits.
    char line[128];
    uint32_t max_id = kVrfIdDefault;
    std::map<uint32_t, bool> used;
    int rc = -1;
    while (fgets(line, sizeof(line), f)) {
        char n[WELK_C_NAME_MAX + 1], mark[16] = "";
        unsigned long v;
        if (sscanf(line, "%32s %lx %15s", n, &v, mark) < 2 || v > 0xffffffffUL)
            continue;
        used[static_cast<uint32_t>(v)] = true;
        // Internal ids sit at the top of the index range. Counting them here would push the next
        // namespace VRF past 0x60003fff, where table_id has no table for it.
        if (v > max_id && strcmp(mark, "internal") != 0)
            max_id = static_cast<uint32_t>(v);
        if (name == n) {
            *id = static_cast<uint32_t>(v);
            rc = 0;
        }
    }
    if (rc != 0 && assign) {
        uint32_t next = 0;
        if (internal) {
            // Counts down from 0x3FFF: with an empty file the first internal VRF gets 0x60003fff
            // and the second 0x60003ffe. Index 0 is left out because it belongs to "default"; next
            // stays 0 when no index is free.
            for (uint32_t i = kTblIndex; i > 0 && !next; i--)
                if (!used.count(kVrfIdDefault + i))
                    next = kVrfIdDefault + i;
        } else {
            // With 0x60000001 and 0x60000002 in the file the next namespace VRF gets 0x60000003.
            // The used check steps over internal ids once the two ranges meet.
            for (next = max_id + 1; next < 0xfffffffeu && used.count(next); next++) {
            }
        }
        if (next && next < 0xfffffffeu) {
            *id = next;
            // Standard C requires a repositioning call when a stream opened for update turns from
            // reading to writing; it also puts the new line at the end.
            fseek(f, 0, SEEK_END);
            // The id counts as assigned only once the flush has succeeded, while the lock is still
            // held.
            if (fprintf(f, "%s %#x%s\n", name.c_str(), *id, internal ? " internal" : "") > 0 && fflush(f) == 0)
                rc = 0;
        }
    }
    fclose(f);  // releases the lock
    return rc;
}

// Finds the name a registry line gives to an id, for namespace and internal VRFs alike. It does
// not tell whether the VRF still exists, so callers that need this also ask vrf_exists.
int registry_name(uint32_t id, std::string *name)
{
    if (id == kVrfIdDefault) {
        *name = kDefaultName;
        return 0;
    }
    std::string path = host("/var/run/welk/vrf_ids");
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return -1;
    flock(fileno(f), LOCK_SH);
    char line[128];
    int rc = -1;
    while (fgets(line, sizeof(line), f)) {
        char n[WELK_C_NAME_MAX + 1];
        unsigned long v;
        if (sscanf(line, "%32s %lx", n, &v) == 2 && v == id) {
            *name = n;
            rc = 0;
            break;
        }
    }
    fclose(f);
    return rc;
}

// Also used after a bind that failed halfway: descriptors that were never opened are -1 and are
// skipped, and setting each to -1 makes a second call harmless.
void close_all(Instance &in)
{
    for (int *fd : {&in.ino, &in.kick, &in.ep}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Makes the instance's descriptor readable without a file event. The result can be ignored: the
// write is refused for a full counter, and then the descriptor is readable already.
void kick(Instance &in)
{
    if (in.kick >= 0) {
        uint64_t one = 1;
        ssize_t n = write(in.kick, &one, sizeof(one));
        (void)n;
    }
}

// Answers 0 for "no such table". For example VRF 0x60000005 gives 0xE0000005 for IPv4 and
// 0xE0800005 for IPv6, while 0x60003fff gives 0xE0003FFF for IPv4 and 0 for IPv6.
uint32_t table_id(uint32_t afi, uint32_t vrf_id)
{
    uint32_t index = vrf_id - kVrfIdDefault;
    if (index > kTblIndex || vrf_id < kVrfIdDefault)
        return 0;
    // The IPv6 table of the last index is the IID manager's own table,
    // which its server makes; the VRF holding it has an IPv4 table.
    if (index == kTblIndex && afi == 2)
        return 0;
    return kTblBase | (afi == 2 ? kTblV6 : 0) | index;
}

}  // namespace

// Lives on the stack of welk_c_process, so a batch handler or callback must not keep a pointer to
// it or to its items after returning. Each item carries its own copy of the callback and cookie.
struct welk_c_batch {
    std::vector<std::pair<welk_c_item_cb, welk_c_notif_t>> items;
    bool sync = false;
};

namespace {
// The VRFs that exist now against those delivered: updates and deletes.
// The VRFs that exist now, by name, with their ids.
std::map<std::string, uint32_t> existing_vrfs()
{
    std::map<std::string, uint32_t> now;
    uint32_t id = 0;
    if (registry_id(kDefaultName, true, &id) == 0)
        now[kDefaultName] = id;
    std::string dir = host("/var/run/netns");
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || !name_ok(n.c_str()) || n[0] == '.')
                continue;
            // Listing has a side effect: a namespace seen for the first time gets its id written
            // to the registry here. A name whose id cannot be obtained is left out.
            if (registry_id(n, true, &id) == 0)
                now[n] = id;
        }
        closedir(d);
    }
    // insert keeps an entry that is already there, so a name found in the folder is not replaced.
    for (const auto &kv : internal_vrfs())
        now.insert(kv);
    return now;
}

// Appends to the batch what changed for one tables item and updates r.tables to match. It runs
// with g_lock held, since r is the live entry in g_regs.
void tables_diff(Reg &r, welk_c_batch_t *batch)
{
    const std::map<std::string, uint32_t> now = existing_vrfs();
    auto note = [&](const std::string &name, uint32_t vrf, uint32_t tbl, int ev) {
        welk_c_notif_t n;
        memset(&n, 0, sizeof(n));
        snprintf(n.vrf_name, sizeof(n.vrf_name), "%s", name.c_str());
        // Each VRF's unicast table is its default table.
        snprintf(n.tbl_name, sizeof(n.tbl_name), "%s", kDefaultName);
        n.vrf_id = vrf;
        n.vr_id = r.vr_id;
        n.tbl_id = tbl;
        n.event = ev;
        n.cookie = r.cookie;
        batch->items.emplace_back(r.cb, n);
    };
    // Deletes come before updates. The iterator is taken from erase because the erased one is no
    // longer valid.
    for (auto it = r.tables.begin(); it != r.tables.end();) {
        if (now.count(it->first)) {
            ++it;
            continue;
        }
        // The VRF is no longer in the current list, so the delete carries VRF id 0; the name and
        // the remembered table id identify it.
        note(it->first, 0, it->second, WELK_C_EV_DELETE);
        it = r.tables.erase(it);
    }
    for (auto &[name, vrf] : now) {
        uint32_t tbl = table_id(r.tables_afi, vrf);
        // A VRF without a table of this family is not remembered either, so it never causes a
        // delete later.
        if (!tbl || r.tables.count(name))
            continue;
        r.tables[name] = tbl;
        note(name, vrf, tbl, WELK_C_EV_UPDATE);
    }
}
}  // namespace

// One question of a lookup request. The field what decides which others count: vrf_id for kById,
// vrf_name for kByName, and the names with both families for kTblByName.
struct Lookup {
    enum { kById, kByName, kTblByName } what;
    uint32_t vrf_id = 0;
    std::string vrf_name, tbl_name;
    uint32_t afi = 0, safi = 0;
};

// A request under construction. welk_c_notif_reg reads only items and welk_c_lookup only lookups.
struct welk_c_mdb {
    int kind;
    std::vector<Reg> items;
    std::vector<Lookup> lookups;
};

extern "C" uint32_t welk_c_vrf_id_dflt(void) { return kVrfIdDefault; }
extern "C" uint32_t welk_c_tbl_id_ipv4_ucast_dflt(void) { return kTblBase; }
extern "C" uint32_t welk_c_tbl_id_ipv6_ucast_dflt(void) { return kTblBase | kTblV6; }

extern "C" uint32_t welk_c_tbl_id_decode2(uint32_t tbl, uint32_t *afi, uint32_t *safi)
{
    // The second test refuses bits outside the family, sub-address family and index fields.
    // 0xE0C00005 decodes to family 2 and sub-address family 2, while 0xE0100000 is refused for its
    // bit 20.
    if ((tbl & 0xFF000000u) != kTblBase || (tbl & ~(0xFF000000u | kTblV6 | kTblMcast | kTblIndex)) != 0)
        return WELK_C_ERR_ARG;
    *afi = tbl & kTblV6 ? 2 : 1;
    *safi = tbl & kTblMcast ? 2 : 1;
    return WELK_C_OK;
}
extern "C" uint32_t welk_c_vr_id_dflt(void) { return kVrIdDefault; }

extern "C" int welk_c_check_name_vrf(const char *vrf_name) { return name_ok(vrf_name) ? 1 : 0; }
extern "C" uint32_t welk_c_vrf_register_internal(const char *vrf_name, uint32_t *vrf_id)
{
    // The registry file holds names of at most 32 characters without blanks.
    if (!vrf_name || !vrf_id || !name_ok(vrf_name) || strlen(vrf_name) > 32)
        return WELK_C_ERR_ARG;
    if (registry_id(vrf_name, false, vrf_id) == 0) {
        // A name the registry already holds keeps its id.
        return WELK_C_OK;
    }
    // The lock was released after the first search, but this call searches again under its own
    // lock, so a name another process added in between keeps the id it got there.
    return registry_id(vrf_name, true, vrf_id, true) == 0 ? WELK_C_OK : WELK_C_ERR_ARG;
}

extern "C" uint32_t welk_c_tbl_id_of_vrf(uint32_t afi, uint32_t vrf_id, uint32_t *tbl_id)
{
    if (!tbl_id || (afi != 1 && afi != 2))
        return WELK_C_ERR_ARG;
    *tbl_id = table_id(afi, vrf_id);
    return *tbl_id ? WELK_C_OK : WELK_C_ERR_NOT_FOUND;
}

extern "C" int welk_c_check_name_tbl(const char *tbl_name) { return name_ok(tbl_name) ? 1 : 0; }

extern "C" uint32_t welk_c_lib_init(int kind, const char *client, void *evm, welk_c_batch_cb batch,
                                    welk_c_stale_cb stale)
{
    if (!valid_kind(kind) || !client)
        return WELK_C_ERR_ARG;
    std::lock_guard<std::mutex> g(g_lock);
    // The descriptors are not touched, so calling this on a bound instance swaps the handlers and
    // leaves it bound.
    Instance &in = g_inst[kind];
    in.init = true;
    in.client = client;
    in.evm = evm;
    in.batch = batch;
    in.stale = stale;
    return WELK_C_OK;
}

extern "C" uint32_t welk_c_bind(int kind)
{
    if (!valid_kind(kind))
        return WELK_C_ERR_ARG;
    std::lock_guard<std::mutex> g(g_lock);
    Instance &in = g_inst[kind];
    if (!in.init)
        return WELK_C_ERR_NOT_INIT;
    // Already bound: the watches stay and nothing is delivered again.
    if (in.ino >= 0)
        return WELK_C_OK;
    std::string dir = host("/var/run/netns");
    if (dir.empty() || plat_mkdirs(dir.c_str(), 0755) != 0)
        return WELK_C_ERR_SYS;
    in.ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    in.kick = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    in.ep = epoll_create1(EPOLL_CLOEXEC);
    // The registry's folder too: a producer's internal VRF is only an entry
    // there. Only writes wake: every read opens the file for writing.
    std::string reg = host("/var/run/welk");
    bool ok = in.ino >= 0 && in.kick >= 0 && in.ep >= 0 && !reg.empty() && plat_mkdirs(reg.c_str(), 0755) == 0 &&
              inotify_add_watch(in.ino, dir.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB) >= 0 &&
              inotify_add_watch(in.ino, reg.c_str(), IN_MODIFY | IN_MOVED_TO) >= 0;
    if (ok) {
        struct epoll_event ev;
        memset(&ev, 0, sizeof(ev));
        // Without EPOLLET the epoll descriptor stays readable until both inner descriptors are
        // drained, which welk_c_process does.
        ev.events = EPOLLIN;
        ok = epoll_ctl(in.ep, EPOLL_CTL_ADD, in.ino, &ev) == 0 && epoll_ctl(in.ep, EPOLL_CTL_ADD, in.kick, &ev) == 0;
    }
    if (!ok) {
        close_all(in);
        return WELK_C_ERR_SYS;
    }
    // Registrations made before a re-bind are delivered afresh.
    for (auto &kv : g_regs) {
        kv.second.delivered = false;
        kv.second.tables.clear();
    }
    return WELK_C_OK;
}

extern "C" void welk_c_unbind(int kind)
{
    if (!valid_kind(kind))
        return;
    std::lock_guard<std::mutex> g(g_lock);
    // Registrations stay in g_regs and are reported again after the next bind. That bind opens new
    // descriptors, so the owner has to ask welk_c_fd again.
    close_all(g_inst[kind]);
}

extern "C" int welk_c_fd(int kind)
{
    if (!valid_kind(kind))
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    return g_inst[kind].ep;
}

// A batch handler may call this itself and answer 0. If it calls this and answers non-zero, every
// item is delivered twice.
extern "C" void welk_c_consume_notif_batch(welk_c_batch_t *batch)
{
    if (!batch)
        return;
    for (auto &it : batch->items)
        if (it.first)
            it.first(it.second.event, &it.second);
}

extern "C" int welk_c_batch_num_items(const welk_c_batch_t *batch)
{
    return batch ? static_cast<int>(batch->items.size()) : 0;
}

extern "C" int welk_c_batch_is_sync(const welk_c_batch_t *batch) { return batch && batch->sync ? 1 : 0; }

extern "C" void welk_c_process(int kind)
{
    if (!valid_kind(kind))
        return;
    // Taken before g_lock and kept through the callbacks, while g_lock is dropped before them.
    // Other code that needs both has to keep this order.
    std::lock_guard<std::recursive_mutex> d(g_deliver[kind]);
    welk_c_batch_t batch;
    welk_c_batch_cb bcb = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        Instance &in = g_inst[kind];
        if (in.ino < 0)
            return;
        char buf[4096];
        // Draining comes before looking at the disk: a change that arrives during the comparison
        // makes the descriptor readable again and is seen next time. The events' content is not
        // needed. Ids assigned below also modify the registry file and cause one more wake-up,
        // which by itself finds nothing new.
        while (read(in.ino, buf, sizeof(buf)) > 0) {
        }
        uint64_t v;
        while (in.kick >= 0 && read(in.kick, &v, sizeof(v)) > 0) {
        }
        // A lookup instance has no registrations to report; draining is enough to make its
        // descriptor quiet.
        if (kind != WELK_C_KIND_REG)
            return;
        // The pointers stay valid because g_lock is held until they have been used and map entries
        // do not move.
        std::vector<Reg *> states;
        for (auto &kv : g_regs) {
            Reg &r = kv.second;
            if (r.state_id) {
                states.push_back(&r);
                continue;
            }
            if (r.tables_afi) {
                tables_diff(r, &batch);
                continue;
            }
            uint32_t id = 0;
            // Existence is tested first so that a name which is merely registered for, with no VRF
            // yet, is not given an id.
            bool exists = vrf_exists(r.name) && registry_id(r.name, true, &id) == 0;
            welk_c_notif_t n;
            memset(&n, 0, sizeof(n));
            snprintf(n.vrf_name, sizeof(n.vrf_name), "%s", r.name.c_str());
            n.vr_id = r.vr_id;
            n.cookie = r.cookie;
            // Covers both the first sight of the VRF and a changed id, which is reported as a new
            // update without a delete before it.
            if (exists && (!r.delivered || r.delivered_id != id)) {
                n.event = WELK_C_EV_UPDATE;
                n.vrf_id = id;
                r.delivered = true;
                r.delivered_id = id;
                batch.items.emplace_back(r.cb, n);
            } else if (!exists && r.delivered) {
                n.event = WELK_C_EV_DELETE;
                // The remembered id is used because the failed existence test leaves id at 0.
                n.vrf_id = r.delivered_id;
                r.delivered = false;
                r.delivered_id = 0;
                batch.items.emplace_back(r.cb, n);
            }
        }
        // Every item above has its current data now: that is the end of
        // the initial data of this binding.
        for (Reg *r : states) {
            if (r->delivered)
                continue;
            // Reported once per binding: the flag stays set until welk_c_bind clears it.
            r->delivered = true;
            welk_c_notif_t n;
            memset(&n, 0, sizeof(n));
            n.event = WELK_C_EV_UPDATE;
            n.state_id = r->state_id;
            n.eod = r->state_id == WELK_C_STATE_EOD;
            batch.sync = batch.sync || n.eod;
            batch.items.emplace_back(r->cb, n);
        }
        // Copied under the lock, so a welk_c_lib_init running at the same time cannot change the
        // handler between the test and the call below.
        bcb = in.batch;
    }
    if (batch.items.empty())
        return;
    // Callbacks run without the lock: they may register or unregister.
    if (!bcb || bcb(&batch) != 0)
        welk_c_consume_notif_batch(&batch);
}

extern "C" welk_c_mdb_t *welk_c_mdb_init(int kind)
{
    if (kind == WELK_C_KIND_LOOKUP) {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_inst[kind].init)
            return nullptr;
    }
    welk_c_mdb_t *m = new (std::nothrow) welk_c_mdb_t;
    if (m)
        m->kind = kind;
    return m;
}

extern "C" uint32_t welk_c_mdb_add_vrf_by_vrf_name(welk_c_mdb_t *mdb, welk_c_item_cb cb, uint32_t vr_id,
                                                   const char *vrf_name, void *cookie)
{
    if (mdb && mdb->kind == WELK_C_KIND_LOOKUP) {
        if (!name_ok(vrf_name))
            return WELK_C_ERR_ARG;
        Lookup l;
        l.what = Lookup::kByName;
        l.vrf_name = vrf_name;
        mdb->lookups.push_back(l);
        return WELK_C_OK;
    }
    if (!mdb || !cb || !name_ok(vrf_name))
        return WELK_C_ERR_ARG;
    Reg r;
    r.reg_id = 0;
    r.cb = cb;
    r.vr_id = vr_id;
    r.name = vrf_name;
    r.cookie = cookie;
    mdb->items.push_back(r);
    return WELK_C_OK;
}

extern "C" uint32_t welk_c_mdb_add_tables_for_vr(welk_c_mdb_t *mdb, welk_c_item_cb cb, uint32_t vr_id, uint32_t afi,
                                                 void *cookie)
{
    if (!mdb || !cb || (afi != 1 && afi != 2))
        return WELK_C_ERR_ARG;
    Reg r;
    r.reg_id = 0;
    r.cb = cb;
    r.vr_id = vr_id;
    r.cookie = cookie;
    r.tables_afi = afi;
    mdb->items.push_back(r);
    return WELK_C_OK;
}

extern "C" uint32_t welk_c_mdb_add_state(welk_c_mdb_t *mdb, welk_c_item_cb cb, uint32_t state_id)
{
    // The registry keeps one state: the end of its initial data.
    if (!mdb || !cb || state_id != WELK_C_STATE_EOD)
        return WELK_C_ERR_ARG;
    Reg r;
    r.reg_id = 0;
    r.cb = cb;
    r.vr_id = 0;
    r.cookie = nullptr;
    r.state_id = state_id;
    mdb->items.push_back(r);
    return WELK_C_OK;
}

extern "C" uint32_t welk_c_notif_reg(welk_c_mdb_t *mdb, welk_c_reply_t **reply)
{
    if (!mdb || !reply)
        return WELK_C_ERR_ARG;
    *reply = nullptr;
    std::lock_guard<std::mutex> g(g_lock);
    Instance &in = g_inst[WELK_C_KIND_REG];
    if (!in.init)
        return WELK_C_ERR_NOT_INIT;
    if (in.ino < 0)
        return WELK_C_ERR_NOT_BOUND;
    welk_c_reply_t *rep = new (std::nothrow) welk_c_reply_t;
    if (!rep)
        return WELK_C_ERR_NOMEM;
    uint64_t id = g_next_reg++;
    for (auto &r : mdb->items) {
        // The map gets copies, so the caller may free the mdb as soon as this returns.
        Reg copy = r;
        copy.reg_id = id;
        // One registration id covers the request; items get private keys.
        g_regs.emplace((id << 8) | (g_regs.size() & 0xff), copy);
    }
    rep->status = WELK_C_OK;
    rep->reg_id = id;
    *reply = rep;
    // A VRF that already exists causes no file event, so without this wake-up its current state
    // would wait for some unrelated change.
    kick(in);
    return WELK_C_OK;
}

extern "C" uint32_t welk_c_notif_unreg(int kind, uint64_t reg_id)
{
    (void)kind;
    std::lock_guard<std::mutex> g(g_lock);
    bool found = false;
    // The items of a request are found by their common reg_id. A batch that welk_c_process has
    // already collected holds its own copies and is still delivered.
    for (auto it = g_regs.begin(); it != g_regs.end();) {
        if (it->second.reg_id == reg_id) {
            it = g_regs.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found ? WELK_C_OK : WELK_C_ERR_NOT_FOUND;
}

extern "C" void welk_c_mdb_free(welk_c_mdb_t *mdb) { delete mdb; }
extern "C" void welk_c_reply_free(welk_c_reply_t *reply) { delete reply; }

extern "C" uint32_t welk_c_mdb_add_vrf_by_vrf_id(welk_c_mdb_t *mdb, uint32_t vrf_id)
{
    if (!mdb)
        return WELK_C_ERR_ARG;
    Lookup l;
    l.what = Lookup::kById;
    l.vrf_id = vrf_id;
    mdb->lookups.push_back(l);
    return WELK_C_OK;
}

extern "C" uint32_t welk_c_mdb_add_tbl_by_vrf_name(welk_c_mdb_t *mdb, uint32_t vr_id, const char *vrf_name,
                                                   const char *tbl_name, uint32_t afi, uint32_t safi)
{
    (void)vr_id;
    if (!mdb || !name_ok(vrf_name) || !tbl_name || (tbl_name[0] && !name_ok(tbl_name)) || (afi != 1 && afi != 2) ||
        (safi != 1 && safi != 2))
        return WELK_C_ERR_ARG;
    Lookup l;
    l.what = Lookup::kTblByName;
    l.vrf_name = vrf_name;
    l.tbl_name = tbl_name;
    l.afi = afi;
    l.safi = safi;
    mdb->lookups.push_back(l);
    return WELK_C_OK;
}

extern "C" uint32_t welk_c_lookup(welk_c_mdb_t *mdb, welk_c_lookup_reply_t **reply)
{
    if (!mdb || !reply || !valid_kind(mdb->kind))
        return WELK_C_ERR_ARG;
    *reply = nullptr;
    {
        // The lock covers only the bound check. The search below uses the registry file, which has
        // its own lock, and no shared state of the instance.
        std::lock_guard<std::mutex> g(g_lock);
        if (g_inst[mdb->kind].ino < 0)
            return WELK_C_ERR_NOT_BOUND;
    }
    auto *r = static_cast<welk_c_lookup_reply_t *>(calloc(1, sizeof(welk_c_lookup_reply_t)));
    if (!r)
        return WELK_C_ERR_NOMEM;
    // An empty request is valid and gives status 0 with count 0 and no item array.
    if (!mdb->lookups.empty()) {
        r->items = static_cast<welk_c_lookup_item_t *>(calloc(mdb->lookups.size(), sizeof(welk_c_lookup_item_t)));
        if (!r->items) {
            free(r);
            return WELK_C_ERR_NOMEM;
        }
    }
    for (const Lookup &l : mdb->lookups) {
        welk_c_lookup_item_t &it = r->items[r->count++];
        std::string name = l.vrf_name;
        uint32_t id = l.vrf_id;
        // An unknown id is echoed in its reply item; an unknown name leaves 0 here. The other
        // fields stay zero from calloc.
        it.vrf_id = id;
        // An id is turned into a name first and the name then checked, since the registry also
        // keeps ids of deleted VRFs. A name has to exist before it may be assigned an id.
        bool found = l.what == Lookup::kById ? registry_name(id, &name) == 0 && vrf_exists(name)
                                             : vrf_exists(name) && registry_id(name, true, &id) == 0;
        if (!found)
            continue;
        it.has_vrf = 1;
        it.vrf_id = id;
        snprintf(it.vrf_name, sizeof it.vrf_name, "%s", name.c_str());
        // Each VRF has its unicast table of each family, named "default".
        if (l.what == Lookup::kTblByName && l.safi == 1 &&
            (l.tbl_name.empty() || l.tbl_name == kDefaultName || l.tbl_name == name))
            it.tbl_id = table_id(l.afi, id);
    }
    *reply = r;
    return WELK_C_OK;
}

extern "C" void welk_c_lookup_reply_free(welk_c_lookup_reply_t *reply)
{
    if (!reply)
        return;
    free(reply->items);
    free(reply);
}

extern "C" uint32_t welk_c_lookup_vrf_id(const char *vrf_name, uint32_t *vrf_id)
{
    if (!name_ok(vrf_name) || !vrf_id)
        return WELK_C_ERR_ARG;
    if (!vrf_exists(vrf_name) || registry_id(vrf_name, true, vrf_id) != 0)
        return WELK_C_ERR_NOT_FOUND;
    return WELK_C_OK;
}

extern "C" int welk_ns_open_by_id(uint32_t vrf_id)
{
    std::string name;
    if (registry_name(vrf_id, &name) != 0) {
        errno = ENOENT;
        return -1;
    }
    if (is_default(name)) {
        // The namespace the process started in: captured on first use,
        // before any thread of this process moves.
        static int dflt = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (dflt < 0) {
            errno = ENOENT;
            return -1;
        }
        // The caller gets a duplicate it can close; the captured descriptor stays open for later
        // calls.
        return fcntl(dflt, F_DUPFD_CLOEXEC, 0);
    }
    // An internal VRF has a registry line but no namespace file, so the open fails with ENOENT, as
    // it does for a deleted namespace.
    return open(netns_path(name).c_str(), O_RDONLY | O_CLOEXEC);
}

extern "C" uint32_t welk_c_lookup_vrf_name(uint32_t vrf_id, char *name, size_t size)
{
    if (!name || size == 0)
        return WELK_C_ERR_ARG;
    name[0] = '\0';
    std::string n;
    if (registry_name(vrf_id, &n) != 0 || !vrf_exists(n))
        return WELK_C_ERR_NOT_FOUND;
    // The terminator needs room too: "default" has 7 characters and takes a buffer of at least 8.
    // On failure the buffer holds an empty string.
    if (n.size() >= size)
        return WELK_C_ERR_ARG;
    memcpy(name, n.c_str(), n.size() + 1);
    return WELK_C_OK;
}

extern "C" int welk_c_walk_vrfs(welk_c_vrf_walk_fn fn, void *ctx)
{
    if (!fn)
        return 0;
    // The walk runs over a private copy with no lock held, so fn may call back into the library,
    // and VRFs that come or go meanwhile do not disturb it.
    std::map<std::string, uint32_t> now = existing_vrfs();
    if (auto it = now.find(kDefaultName); it != now.end()) {
        if (int rc = fn(it->first.c_str(), it->second, ctx); rc != 0)
            return rc;
        // Removed so that the loop below does not visit it a second time.
        now.erase(it);
    }
    for (const auto &kv : now)
        if (int rc = fn(kv.first.c_str(), kv.second, ctx); rc != 0)
            return rc;
    return 0;
}

// Pure arithmetic that does not check whether the VRF exists: 0xE0000005 and 0xE0800005 both give
// 0x60000005.
extern "C" uint32_t welk_c_tbl_id_to_vrf_id(uint32_t tbl_id, uint32_t *vrf_id)
{
    uint32_t afi, safi;
    if (!vrf_id || welk_c_tbl_id_decode2(tbl_id, &afi, &safi) != WELK_C_OK)
        return WELK_C_ERR_ARG;
    *vrf_id = kVrfIdDefault + (tbl_id & kTblIndex);
    return WELK_C_OK;
}
