// Checkpoint tables as files, changes announced to the application's other
// processes over Unix datagram sockets.
//
// One mutex (g_mu) guards the table cache and the process state; callbacks
// run on the receive thread without it.
//
// Object ids come from blocks reserved in the table's meta file under an
// flock, so no two processes (an active, its standby taking over, a
// restarted active) ever hand out one id. A created object has no file
// until its first save: a kill before the save leaves nothing behind. Each
// notice carries the object's key, so other processes keep their name
// cache exact without reading the folder.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "chkpt.h"
#include "plat_cursor.h"
#include "plat_io.h"
#include "plat_root.h"
#include "plat_unix.h"

struct chkpt_iter {
    chkpt_tbl_hdl_t hdl;
    std::vector<std::string> files;
    size_t pos = 0;
};

namespace {

constexpr uint32_t kNotifyDataMax = 60000;
constexpr uint32_t kRecordMax = 1u << 20;
constexpr uint64_t kIdBlock = 64;  // ids reserved in the meta file at once

struct Table {
    std::string dir;
    uint32_t rec_size = 0;
    uint32_t capacity = 0;
    uint64_t next_objid = 1;   // next id of this process's block
    uint64_t block_end = 1;    // first id past the block
    std::map<chkpt_objid_t, std::string> files;  // objid -> file name (saved or not)
    std::set<chkpt_objid_t> unsaved;             // created here, no file yet
    bool scanned = false;                        // files holds the whole folder
};

std::mutex g_mu;
bool g_init = false;
bool g_active = false;  // chkpt_goactive ran
// The save notice whose callback runs on this thread: a get of that record
// from the callback is answered with the notice's bytes, without the file.
thread_local const chkpt_notify_t *t_notice = nullptr;
chkpt_appdesc_t g_desc{};
std::string g_app_dir;
int g_sock = -1;
std::string g_sock_path;
std::map<chkpt_tbl_hdl_t, Table> *g_tables = new std::map<chkpt_tbl_hdl_t, Table>();
// The records the notices told the application of, by table, for the
// tables this process has not loaded: what it holds of each, for a
// resynchronisation. A table loaded keeps its names in Table::files.
std::map<chkpt_tbl_hdl_t, std::set<chkpt_objid_t>> *g_told = new std::map<chkpt_tbl_hdl_t, std::set<chkpt_objid_t>>();

chkpt_tbl_hdl_t make_hdl(uint32_t app, uint32_t tbl, uint32_t ver)
{
    return (1ull << 63) | (static_cast<uint64_t>(app & 0x7fffffff) << 32) | ((tbl & 0xffffffu) << 8) | (ver & 0xffu);
}

std::string table_dir(chkpt_tbl_hdl_t h)
{
    char b[64];
    snprintf(b, sizeof b, "/t%u_v%u", static_cast<unsigned>((h >> 8) & 0xffffff), static_cast<unsigned>(h & 0xff));
    return g_app_dir + b;
}

bool write_file(const std::string &path, const void *data, size_t len)
{
    return plat_replace_file(path.c_str(), data, len, 0600, 1) == 0;
}

// Reads a whole file of at most max bytes; false when missing or larger.
bool read_file(const std::string &path, std::string *out, size_t max)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    out->clear();
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out->append(buf, static_cast<size_t>(n));
        if (out->size() > max) {
            close(fd);
            return false;
        }
    }
    close(fd);
    return n == 0;
}

// Calls f(name, inode) for each entry of a folder; false when it cannot
// be read. The entries go through a buffer on the stack, not a DIR's
// 32 KB from the heap: the peers' folder is read for every change.
template <typename F> bool each_entry(const std::string &dir, F f)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    alignas(dirent64) char buf[8192];
    ssize_t n;
    while ((n = getdents64(fd, buf, sizeof buf)) > 0) {
        for (ssize_t off = 0; off < n;) {
            const auto *e = reinterpret_cast<const dirent64 *>(buf + off);
            f(e->d_name, e->d_ino);
            off += e->d_reclen;
        }
    }
    int e = errno;
    close(fd);
    errno = e;
    return n == 0;
}

std::vector<std::string> record_files(const std::string &dir)
{
    std::vector<std::string> v;
    each_entry(dir, [&v](const char *name, ino_t) {
        if (strlen(name) == 34 && name[0] == 'r' && name[17] == '-')
            v.push_back(name);
    });
    std::sort(v.begin(), v.end());  // key, then object id: both fixed-width hex
    return v;
}

chkpt_objid_t objid_of(const std::string &file) { return strtoull(file.c_str() + 18, nullptr, 16); }

// Finds (loading it from its folder when needed) a table; g_mu held.
Table *table_locked(chkpt_tbl_hdl_t h)
{
    auto it = g_tables->find(h);
    if (it != g_tables->end())
        return &it->second;
    if (!g_init || !(h >> 63) || ((h >> 32) & 0x7fffffff) != g_desc.app_id)
        return nullptr;
    Table t;
    t.dir = table_dir(h);
    std::string meta;
    unsigned rs, cap;
    unsigned long long next;
    if (!read_file(t.dir + "/meta", &meta, 256) || sscanf(meta.c_str(), "%u %u %llu", &rs, &cap, &next) != 3)
        return nullptr;
    t.rec_size = rs;
    t.capacity = cap;
    t.next_objid = t.block_end = next;
    plat_remove_stale_tmp(t.dir.c_str());  // a writer killed before its rename
    for (auto &f : record_files(t.dir))
        t.files[objid_of(f)] = f;
    t.scanned = true;
    g_told->erase(h);
    return &((*g_tables)[h] = std::move(t));
}

// The file of an object. Notices keep the cache exact; the folder is read
// again only for an object whose notice was lost. g_mu held.
const std::string *file_locked(Table *t, chkpt_objid_t id)
{
    auto it = t->files.find(id);
    if (it != t->files.end())
        return &it->second;
    for (auto &f : record_files(t->dir))
        t->files[objid_of(f)] = f;
    it = t->files.find(id);
    return it == t->files.end() ? nullptr : &it->second;
}

bool save_meta(const Table &t, uint64_t high)
{
    char b[96];
    int n = snprintf(b, sizeof b, "%u %u %" PRIu64 "\n", t.rec_size, t.capacity, high);
    return write_file(t.dir + "/meta", b, static_cast<size_t>(n));
}

bool save_meta(const Table &t) { return save_meta(t, t.block_end); }

// Takes the next block of ids from the meta file, which every process of
// the application shares, under its lock file (with take false, only
// writes the table's settings, keeping the mark). g_mu held.
bool reserve_ids(Table *t, bool take = true)
{
    int fd = open((t->dir + "/lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return false;
        }
    }
    std::string meta;
    unsigned rs, cap;
    unsigned long long high = 0;
    bool ok = read_file(t->dir + "/meta", &meta, 256) && sscanf(meta.c_str(), "%u %u %llu", &rs, &cap, &high) == 3;
    if (ok) {
        uint64_t start = std::max<uint64_t>(high, t->block_end);
        ok = save_meta(*t, take ? start + kIdBlock : start);
        if (ok && take) {
            t->next_objid = start;
            t->block_end = start + kIdBlock;
        }
    }
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

std::string record_name(uint64_t key, chkpt_objid_t id)
{
    char name[40];
    snprintf(name, sizeof name, "r%016" PRIx64 "-%016" PRIx64, key, id);
    return name;
}

void put32(std::string &b, uint32_t v) { b.append(reinterpret_cast<const char *>(&v), 4); }
void put64(std::string &b, uint64_t v) { b.append(reinterpret_cast<const char *>(&v), 8); }

// A peer's socket as announce sends to it: connected once, so a send looks
// no path up. Keyed by the socket's file name; the inode tells a socket
// bound again under that name from the one connected to.
struct Peer {
    ino_t ino = 0;
    int fd = -1;
    bool listed = false;  // in the folder at the last announce
    // Marked for a resynchronisation by this writer: told nothing more until
    // it has taken its mark away.
    bool marked = false;
    // Marked while it had no descriptor: its wake is still to be sent, or
    // an idle peer would never look at its mark.
    bool wake_due = false;
};
std::map<std::string, Peer> *g_peers = new std::map<std::string, Peer>();  // guarded by g_mu
// A watch on the peers' folder: while it reports no change since g_peers
// was read from the folder, g_peers is the folder, and an announce does
// not read it again. -1 when the watch could not be made: every announce
// reads the folder. Both guarded by g_mu.
int g_peers_watch = -1;
bool g_peers_current = false;

void watch_peers(const std::string &peers)
{
    g_peers_current = false;
    g_peers_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (g_peers_watch >= 0 &&
        inotify_add_watch(g_peers_watch, peers.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        close(g_peers_watch);
        g_peers_watch = -1;
    }
}

void unwatch_peers()
{
    if (g_peers_watch >= 0)
        close(g_peers_watch);
    g_peers_watch = -1;
    g_peers_current = false;
}

// Whether g_peers still is the folder; the events seen are used up.
bool peers_current()
{
    if (g_peers_watch < 0)
        return false;
    bool current = g_peers_current;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(g_peers_watch, buf, sizeof buf);
        if (n > 0) {
            current = false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return current;
        return false;  // the watch is broken: read the folder each time
    }
}

// How long a writer waits for a peer whose queue stays full before it
// marks that peer for a resynchronisation and goes on; CHKPT_PEER_WAIT_SECS
// when set (at least 1). Guarded by g_mu.
constexpr int kPeerWaitDefaultSecs = 30;
std::chrono::seconds g_peer_wait{kPeerWaitDefaultSecs};

std::chrono::seconds peer_wait_setting()
{
    const char *v = getenv("CHKPT_PEER_WAIT_SECS");
    if (!v || !*v)
        return std::chrono::seconds(kPeerWaitDefaultSecs);
    char *end = nullptr;
    long s = strtol(v, &end, 10);
    if (*end || s < 1 || s > 24 * 3600)
        return std::chrono::seconds(kPeerWaitDefaultSecs);
    return std::chrono::seconds(s);
}

// The mark a writer leaves beside a peer's socket: "<pid>.resync" for
// "<pid>.sock". It lists, a line each ("<table handle> <object id>"), the
// deletes the peer was not told of: its folders no longer show them. The
// peer takes it away, under its lock, when it resynchronises.
std::string mark_path(const std::string &sock)
{
    return sock.substr(0, sock.size() - 5) + ".resync";
}

// Notes a delete the marked peer is not told of in its mark (made, when
// make). false when the mark is not there: the peer took it, and is told
// of changes again.
bool mark_note(const std::string &mark, bool make, uint32_t op, chkpt_tbl_hdl_t h, chkpt_objid_t id)
{
    int fd = open(mark.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (make ? O_CREAT : 0), 0600);
    if (fd < 0)
        return false;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st;
    bool there = fstat(fd, &st) == 0 && st.st_nlink > 0;
    if (there && op == CHKPT_OP_DELETE) {
        char line[48];
        int n = snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 "\n", h, id);
        there = write(fd, line, static_cast<size_t>(n)) == n;
    }
    close(fd);
    return there;
}

int connect_peer(const std::string &path)
{
    sockaddr_un sa;
    if (plat_unix_addr(path.c_str(), &sa) != 0)
        return -1;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval tv{std::min<time_t>(2, static_cast<time_t>(g_peer_wait.count())), 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Whether the process behind a peer's socket lives and the socket is still
// the one connected to.
bool peer_lives(const std::string &path, ino_t ino)
{
    struct stat st;
    const std::string name = path.substr(path.rfind('/') + 1);
    const long pid = strtol(name.c_str(), nullptr, 10);
    const bool lives = pid > 0 && (kill((pid_t)pid, 0) == 0 || errno == EPERM);
    return lives && stat(path.c_str(), &st) == 0 && st.st_ino == ino;
}

enum class Sent { yes, held, failed };

// Sends one notice to a connected peer. A peer whose queue is full (a
// standby that is starved or stopped) holds the writer: a notice dropped
// there would be lost for good, the peer never learning of the change. The
// writer waits, a send timeout at a time, while the peer's process lives
// and its socket is the one connected to, until the deadline: then held.
// failed leaves errno set.
Sent send_notice(int fd, const std::string &path, ino_t ino, const msghdr &m,
                 std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (sendmsg(fd, &m, 0) >= 0)
            return Sent::yes;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Sent::failed;
        const int e = errno;
        if (!peer_lives(path, ino)) {
            errno = e;
            return Sent::failed;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Sent::held;
    }
}

// A notice of no table: the marked peer's receiver looks at its mark.
void send_wake(int fd)
{
    char w[44] = "CKN2";
    const uint32_t op = 2;
    memcpy(w + 4, &op, 4);
    send(fd, w, sizeof w, MSG_DONTWAIT);  // a full queue is read, and the mark seen, anyway
}

void drop_peers()
{
    for (auto &p : *g_peers)
        if (p.second.fd >= 0)
            close(p.second.fd);
    g_peers->clear();
}

// Announces a change to the application's other processes; g_mu held, so
// announcements leave in the order the changes were made. The folder is
// read again whenever it changed, so a process that joined is told of the
// next change.
void announce(uint32_t op, chkpt_tbl_hdl_t h, chkpt_objid_t id, const void *data, uint32_t len, uint64_t key = 0)
{
    // The header, then the record's bytes from where they are.
    const uint32_t n = data && len <= kNotifyDataMax ? len : 0;
    char hdr[44];
    const uint32_t w32[] = {op, static_cast<uint32_t>((h >> 8) & 0xffffff), static_cast<uint32_t>(h & 0xff)};
    const uint64_t w64[] = {h, id, key};
    memcpy(hdr, "CKN2", 4);
    memcpy(hdr + 4, w32, sizeof w32);
    memcpy(hdr + 16, w64, sizeof w64);
    memcpy(hdr + 40, &n, 4);
    iovec iov[2] = {{hdr, sizeof hdr}, {const_cast<void *>(data), n}};
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = n ? 2 : 1;
    const std::string peers = g_app_dir + "/peers";
    auto tell = [&](const std::string &name, Peer &p, const ino_t *ino) {
        const std::string path = peers + "/" + name;
        if (ino && p.fd >= 0 && p.ino != *ino) {
            close(p.fd);
            p.fd = -1;
            p.marked = false;
        }
        if (p.fd < 0) {
            if (ino)
                p.ino = *ino;
            p.fd = connect_peer(path);
        }
        if (p.marked) {
            if (!peer_lives(path, p.ino)) {
                unlink(mark_path(path).c_str());  // gone: the send below tells how
                p.marked = false;
            } else if (mark_note(mark_path(path), false, op, h, id)) {
                if (p.wake_due && p.fd >= 0) {
                    send_wake(p.fd);
                    p.wake_due = false;
                }
                return;  // its resynchronisation reads this change from the table or the mark
            } else {
                p.marked = false;  // it resynchronised: what follows its reading is told
            }
        }
        Sent sent = Sent::failed;
        if (p.fd >= 0) {
            // A peer that stays full past the wait would hold every change of
            // the application: it is marked instead, and sent every table
            // again once it reads. Without a mark the writer waits on.
            auto deadline = std::chrono::steady_clock::now() + g_peer_wait;
            while ((sent = send_notice(p.fd, path, p.ino, mh, deadline)) == Sent::held) {
                if (mark_note(mark_path(path), true, op, h, id)) {
                    p.marked = true;
                    p.wake_due = false;
                    send_wake(p.fd);
                    return;
                }
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);  // no mark: waits on
            }
        }
        if (sent == Sent::yes)
            return;
        if (errno == ECONNREFUSED || errno == ENOENT) {
            unlink(path.c_str());  // its process is gone
            unlink(mark_path(path).c_str());
            if (p.fd >= 0)
                close(p.fd);
            p.fd = -1;
            p.marked = false;
            return;
        }
        // Not sent to a peer that lives (no descriptor, no buffer): dropped,
        // the change would never reach it. It is marked instead, and reads
        // the change from the table or the mark.
        if (peer_lives(path, p.ino) && mark_note(mark_path(path), true, op, h, id)) {
            p.marked = true;
            p.wake_due = p.fd < 0;
            if (p.fd >= 0)
                send_wake(p.fd);
        }
    };
    if (peers_current()) {
        for (auto &p : *g_peers)
            tell(p.first, p.second, nullptr);
        return;
    }
    for (auto &p : *g_peers)
        p.second.listed = false;
    const bool read = each_entry(peers, [&](const char *entry, ino_t ino) {
        std::string name = entry;
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0)
            return;
        if (peers + "/" + name == g_sock_path)
            return;
        Peer &p = (*g_peers)[name];
        p.listed = true;
        tell(name, p, &ino);
    });
    g_peers_current = read;
    if (!read) {
        // The folder could not be read whole: the peers it did not list are
        // still told, as known from before.
        for (auto &p : *g_peers)
            if (!p.second.listed)
                tell(p.first, p.second, nullptr);
        return;
    }
    for (auto it = g_peers->begin(); it != g_peers->end();) {
        if (it->second.listed) {
            ++it;
            continue;
        }
        if (it->second.fd >= 0)
            close(it->second.fd);
        it = g_peers->erase(it);
    }
}

// The application's tables, from their folders.
std::vector<std::pair<uint32_t, uint32_t>> list_tables()
{
    std::vector<std::pair<uint32_t, uint32_t>> tables;
    DIR *d = opendir(g_app_dir.c_str());
    if (d) {
        while (dirent *e = readdir(d)) {
            unsigned t, v;
            char tail;
            if (sscanf(e->d_name, "t%u_v%u%c", &t, &v, &tail) == 2)
                tables.push_back({t, v});
        }
        closedir(d);
    }
    std::sort(tables.begin(), tables.end());
    return tables;
}

// Runs the record-notify callback with a notice, the bytes of a save
// reachable through chkpt_get while it runs.
void tell_app(const chkpt_notify_t &nt)
{
    if (!g_desc.notify)
        return;
    t_notice = nt.op == CHKPT_OP_SAVE && nt.len > 0 ? &nt : nullptr;
    g_desc.notify(&nt);
    t_notice = nullptr;
}

// Tells the application each record of one table again, from its folder,
// in key order, as saved. A record this process does not hold yet is told
// as made first, as its own notices would have: for a table it loaded, one
// its names (kept by the notices and walks) lack; for one it never loaded,
// one no notice told it of.
void resync_table(chkpt_tbl_hdl_t h, uint32_t tbl, uint32_t ver)
{
    std::string dir;
    std::vector<std::string> now;
    std::vector<bool> made;  // by record of now: not held here
    {
        std::lock_guard<std::mutex> g(g_mu);
        const bool loaded = g_tables->count(h) != 0;
        std::set<chkpt_objid_t> told;
        if (auto it = g_told->find(h); !loaded && it != g_told->end())
            told = std::move(it->second);
        Table *t = table_locked(h);
        if (!t) {
            if (!told.empty())
                (*g_told)[h] = std::move(told);  // what it holds, for the next try
            return;
        }
        dir = t->dir;
        now = record_files(t->dir);
        made.reserve(now.size());
        for (auto &f : now) {
            const chkpt_objid_t id = objid_of(f);
            const bool had = !t->files.insert_or_assign(id, f).second;
            made.push_back(loaded ? !had : !told.count(id));
        }
    }
    chkpt_notify_t nt{};
    nt.tbl_name = tbl;
    nt.version = ver;
    nt.tbl_hdl = h;
    std::string data;
    for (size_t i = 0; i < now.size(); i++) {
        // One deleted since the listing: its notice follows.
        if (!read_file(dir + "/" + now[i], &data, kRecordMax))
            continue;
        nt.objid = objid_of(now[i]);
        if (made[i]) {
            nt.op = CHKPT_OP_CREATE;
            nt.data = nullptr;
            nt.len = 0;
            tell_app(nt);
        }
        nt.op = CHKPT_OP_SAVE;
        nt.data = data.data();
        nt.len = static_cast<uint32_t>(data.size());
        tell_app(nt);
    }
}

// Takes a writer's mark away under its lock, its list of deletes into
// *deletes; false when there is none. A writer notes each change it does
// not send under that lock, so every change it left out is either listed or
// in the folders read after this. A mark that is no longer at its path
// (a writer took this process for gone and may have made another) is read
// but leaves the path alone: the next look takes the one there.
bool take_mark(const std::string &mark, std::string *deletes)
{
    int fd = open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held, at;
    if (fstat(fd, &held) == 0 && held.st_nlink > 0 && stat(mark.c_str(), &at) == 0 && at.st_ino == held.st_ino &&
        at.st_dev == held.st_dev)
        unlink(mark.c_str());
    deletes->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            deletes->append(buf, static_cast<size_t>(n));
    close(fd);
    return true;
}

// Tells the application what a mark asks for: tables not offered yet are
// offered; the others are told the deletes the mark lists, then every
// record again.
void resync(const std::string &deletes, std::set<std::pair<uint32_t, uint32_t>> *offered)
{
    // A table offered now is read whole by the application.
    std::vector<std::pair<uint32_t, uint32_t>> known;
    for (auto &tv : list_tables()) {
        if (!offered->insert(tv).second)
            known.push_back(tv);
        else if (g_desc.attach)
            g_desc.attach(tv.first, tv.second, make_hdl(g_desc.app_id, tv.first, tv.second));
    }
    chkpt_notify_t nt{};
    nt.op = CHKPT_OP_DELETE;
    for (size_t at = 0, end; at < deletes.size(); at = end + 1) {
        end = deletes.find('\n', at);
        if (end == std::string::npos)
            break;
        unsigned long long h = 0, id = 0;
        if (sscanf(deletes.c_str() + at, "%llu %llu", &h, &id) != 2)
            continue;
        nt.tbl_hdl = h;
        nt.tbl_name = static_cast<uint32_t>((h >> 8) & 0xffffff);
        nt.version = static_cast<uint32_t>(h & 0xff);
        nt.objid = id;
        if (!std::binary_search(known.begin(), known.end(), std::make_pair(nt.tbl_name, nt.version)))
            continue;
        {
            std::lock_guard<std::mutex> g(g_mu);
            auto it = g_tables->find(nt.tbl_hdl);
            if (it != g_tables->end())
                it->second.files.erase(nt.objid);
            else if (auto told = g_told->find(nt.tbl_hdl); told != g_told->end())
                told->second.erase(nt.objid);
        }
        tell_app(nt);
    }
    for (auto &tv : known)
        resync_table(make_hdl(g_desc.app_id, tv.first, tv.second), tv.first, tv.second);
}

enum class Took { notice, wake, fence, stop };

// The datagrams a process sends itself: op 0 stops its receiver, op 3 is
// the fence of a resynchronisation. Both name no table.
constexpr uint32_t kOpStop = 0;
constexpr uint32_t kOpFence = 3;

std::string self_notice(uint32_t op)
{
    std::string m = "CKN2";
    put32(m, op);
    put32(m, 0);
    put32(m, 0);
    put64(m, UINT64_MAX);
    put64(m, 0);
    put64(m, 0);
    put32(m, 0);
    return m;
}

// Takes one notice off the wire (a malformed one is passed over).
Took take_notice(const char *buf, size_t n, std::set<std::pair<uint32_t, uint32_t>> *offered)
{
    plat_cursor c;
    cursor_init(&c, buf, n);
    const uint8_t *magic, *data = nullptr;
    chkpt_notify_t nt{};
    uint64_t key = 0;
    if (cursor_get_span(&c, &magic, 4) || memcmp(magic, "CKN2", 4) || cursor_get_u32_le(&c, &nt.op) ||
        cursor_get_u32_le(&c, &nt.tbl_name) || cursor_get_u32_le(&c, &nt.version) ||
        cursor_get_u64_le(&c, &nt.tbl_hdl) || cursor_get_u64_le(&c, &nt.objid) || cursor_get_u64_le(&c, &key) ||
        cursor_get_u32_le(&c, &nt.len) || cursor_get_span(&c, &data, nt.len) || cursor_end(&c))
        return Took::notice;
    if (nt.op == kOpStop && nt.tbl_hdl == UINT64_MAX)
        return Took::stop;
    if (nt.op == kOpFence && nt.tbl_hdl == UINT64_MAX)
        return Took::fence;
    if (nt.op == 2)
        return Took::wake;
    nt.data = data;
    if (nt.op == CHKPT_OP_CREATE || nt.op == CHKPT_OP_SAVE || nt.op == CHKPT_OP_DELETE) {
        // Keep the name cache exact: a record looked up next is found
        // without reading the folder. A table not loaded keeps what the
        // application was told.
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_tables->find(nt.tbl_hdl);
        if (it != g_tables->end()) {
            if (nt.op == CHKPT_OP_DELETE)
                it->second.files.erase(nt.objid);
            else
                it->second.files[nt.objid] = record_name(key, nt.objid);
        } else if (nt.op == CHKPT_OP_DELETE) {
            if (auto told = g_told->find(nt.tbl_hdl); told != g_told->end())
                told->second.erase(nt.objid);
        } else if (g_desc.notify) {
            (*g_told)[nt.tbl_hdl].insert(nt.objid);
        }
    }
    if (nt.op == 1) {
        if (offered->insert({nt.tbl_name, nt.version}).second && g_desc.attach)
            g_desc.attach(nt.tbl_name, nt.version, nt.tbl_hdl);
    } else {
        tell_app(nt);
    }
    return Took::notice;
}

// The receive thread's socket, where a writer leaves its mark, and the
// tables offered so far.
struct Inbox {
    int fd;
    sockaddr_un self;  // its own address, for the fence
    std::string mark;
    std::vector<char> buf = std::vector<char>(kNotifyDataMax + 64);
    std::set<std::pair<uint32_t, uint32_t>> offered;
};

// Takes every notice queued before a mark was taken away: those were sent
// before it was made, and a resynchronisation read ahead of them would be
// undone by them (a record told with its last bytes, then with older ones
// or as just made). A fence sent to itself comes after all of them; a
// process's datagram to itself is never held by its full queue. false: the
// receiver is to stop.
bool take_queued(Inbox *in)
{
    const std::string fence = self_notice(kOpFence);
    const bool fenced = sendto(in->fd, fence.data(), fence.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&in->self),
                               sizeof in->self) == static_cast<ssize_t>(fence.size());
    for (;;) {
        // Without a fence, what is queued now is taken.
        ssize_t n = recv(in->fd, in->buf.data(), in->buf.size(), fenced ? 0 : MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return !fenced && (errno == EAGAIN || errno == EWOULDBLOCK);
        switch (take_notice(in->buf.data(), static_cast<size_t>(n), &in->offered)) {
        case Took::stop:
            return false;
        case Took::fence:
            if (fenced)
                return true;
            break;
        default:  // a wake: the mark it tells of is looked at after this one
            break;
        }
    }
}

// A writer that could wait no longer for this process marked it and told
// it nothing more. Each mark found is taken away, the notices queued before
// it are taken, then what it asks for is told. A writer may mark this
// process again meanwhile, its wake taken with the rest: the mark is looked
// for again until there is none. false: the receiver is to stop.
bool resync_if_marked(Inbox *in)
{
    std::string deletes;
    while (take_mark(in->mark, &deletes)) {
        if (!take_queued(in))
            return false;
        resync(deletes, &in->offered);
    }
    return true;
}

// Offers the tables found at start, then every table announced later, each
// once: a table made while the list was read is both listed and announced.
//
// Idle, the thread waits in recv and the first notice wakes it. While
// notices keep coming it takes what has queued every kPace instead: a
// sender whose peer is not waiting queues its datagram and wakes no one,
// and that wake-up was most of what a standby cost the writer. A writer
// that fills the socket's queue in a pause waits for the next take, and
// the queue holds few: 10 datagrams by default (net.unix.max_dgram_qlen),
// two to a record created and saved. So the pause is exact: with the
// default timer slack (50 us) a 100 us pause took 150 us and more, and a
// writer of some 40,000 records a second filled the queue in it.
//
// Each time the queue runs dry, and on a wake, the thread looks for a
// writer's mark: a writer that marked it sends nothing more, so the queue
// runs dry soon after this process reads again.
void receiver(int fd, std::vector<std::pair<uint32_t, uint32_t>> initial, std::string self, std::string mark)
{
    constexpr auto kPace = std::chrono::microseconds(100);
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // per thread: the application keeps its own
    Inbox in;
    in.fd = fd;
    plat_unix_addr(self.c_str(), &in.self);  // fitted at start
    in.mark = std::move(mark);
    for (auto &tv : initial) {
        in.offered.insert(tv);
        if (g_desc.attach)
            g_desc.attach(tv.first, tv.second, make_hdl(g_desc.app_id, tv.first, tv.second));
    }
    int flags = 0;      // MSG_DONTWAIT while notices keep coming
    bool took = false;  // a notice since the last pause
    for (;;) {
        ssize_t n = recv(fd, in.buf.data(), in.buf.size(), flags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && flags && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!took) {
                flags = 0;  // a pause brought nothing: idle again
                if (!resync_if_marked(&in))
                    return;
            } else {
                std::this_thread::sleep_for(kPace);
            }
            took = false;
            continue;
        }
        // An empty datagram is passed over as any malformed one.
        if (n < 0)
            return;
        Took what = take_notice(in.buf.data(), static_cast<size_t>(n), &in.offered);
        if (what == Took::stop)
            return;
        if (what == Took::wake && !resync_if_marked(&in))
            return;
        flags = MSG_DONTWAIT;
        took = true;
    }
}

const zumet_text kChkptTexts[] = {
    {CHKPT_ERR_ALREADY_INIT, "chkpt: already initialised in this process"},
    {CHKPT_ERR_BAD_ARG, "chkpt: invalid argument"},
    {CHKPT_ERR_NOT_INIT, "chkpt: not initialised"},
    {CHKPT_ERR_NOT_FOUND, "chkpt: no such table or object"},
    {CHKPT_ERR_TOO_BIG, "chkpt: record too large"},
    {CHKPT_ERR_FULL, "chkpt: table full"},
    {CHKPT_ERR_IO, "chkpt: cannot write the checkpoint files"},
};
[[maybe_unused]] const bool kChkptTextsRegistered =
    zumet_register_group(ZUMET_GROUP(CHKPT_ERR_BAD_ARG), "chkpt", kChkptTexts,
                         sizeof kChkptTexts / sizeof kChkptTexts[0]) == 0;

}  // namespace

extern "C" void chkpt_appdesc_init(chkpt_appdesc_t *d)
{
    if (d)
        memset(d, 0, sizeof *d);
}

extern "C" void chkpt_tbldesc_init(chkpt_tbldesc_t *d)
{
    if (d)
        memset(d, 0, sizeof *d);
}

extern "C" zumet chkpt_init(const chkpt_appdesc_t *desc)
{
    if (!desc || desc->app_id > 0x7fffffff)
        return CHKPT_ERR_BAD_ARG;
    std::lock_guard<std::mutex> g(g_mu);
    if (g_init)
        return CHKPT_ERR_ALREADY_INIT;
    char buf[PLAT_PATH_MAX];
    std::string app = "/var/chkpt/" + std::to_string(desc->app_id);
    if (plat_path(app.c_str(), buf, sizeof buf) != 0)
        return CHKPT_ERR_IO;
    g_app_dir = buf;
    std::string peers = g_app_dir + "/peers";
    if (plat_mkdirs(peers.c_str(), 0700) != 0 && errno != EEXIST)
        return CHKPT_ERR_IO;
    chmod(g_app_dir.c_str(), 0700);
    chmod(peers.c_str(), 0700);
    g_sock_path = peers + "/" + std::to_string(getpid()) + ".sock";
    sockaddr_un sa;
    if (plat_unix_addr(g_sock_path.c_str(), &sa) != 0)
        return CHKPT_ERR_IO;
    unlink(g_sock_path.c_str());
    unlink(mark_path(g_sock_path).c_str());  // a process of this id before
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        if (fd >= 0)
            close(fd);
        return CHKPT_ERR_IO;
    }
    chmod(g_sock_path.c_str(), 0600);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rcv = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    // Before the first announce reads the folder: every peer bound after
    // that read is seen.
    watch_peers(peers);
    g_sock = fd;
    g_desc = *desc;
    g_peer_wait = peer_wait_setting();
    g_init = true;
    // The socket is bound first, so a table made after this list is announced.
    std::thread(receiver, fd, list_tables(), g_sock_path, mark_path(g_sock_path)).detach();
    return 0;
}

extern "C" void chkpt_shutdown(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_init)
        return;
    // Wake the receive thread with a stop datagram sent to ourselves.
    const std::string m = self_notice(kOpStop);
    sockaddr_un sa;
    plat_unix_addr(g_sock_path.c_str(), &sa);  // fitted at start
    sendto(g_sock, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    unlink(g_sock_path.c_str());
    unlink(mark_path(g_sock_path).c_str());
    drop_peers();
    unwatch_peers();
    g_init = false;
    g_active = false;
    g_tables->clear();
    g_told->clear();
}

extern "C" zumet chkpt_goactive(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_init)
        return CHKPT_ERR_NOT_INIT;
    g_active = true;
    return 0;
}

extern "C" int chkpt_is_active(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_active ? 1 : 0;
}

extern "C" zumet chkpt_register(const chkpt_tbldesc_t *desc, uint32_t capacity, int *existed, chkpt_tbl_hdl_t *hdl)
{
    if (!desc || !hdl || desc->tbl_name > 0xffffff || desc->version > 0xff || desc->rec_size == 0 ||
        desc->rec_size > kRecordMax)
        return CHKPT_ERR_BAD_ARG;
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_init)
        return CHKPT_ERR_NOT_INIT;
    chkpt_tbl_hdl_t h = make_hdl(g_desc.app_id, desc->tbl_name, desc->version);
    Table *t = table_locked(h);
    bool found = t != nullptr;
    if (!t) {
        Table nt;
        nt.dir = table_dir(h);
        nt.rec_size = desc->rec_size;
        nt.capacity = capacity;
        nt.scanned = true;
        if (plat_mkdirs(nt.dir.c_str(), 0700) != 0 && errno != EEXIST)
            return CHKPT_ERR_IO;
        if (!save_meta(nt))
            return CHKPT_ERR_IO;
        t = &((*g_tables)[h] = std::move(nt));
        announce(1, h, 0, nullptr, 0);
    } else if (t->rec_size != desc->rec_size || t->capacity != capacity) {
        t->rec_size = desc->rec_size;
        t->capacity = capacity;
        reserve_ids(t, false);
    }
    if (existed)
        *existed = found ? 1 : 0;
    *hdl = h;
    return 0;
}

extern "C" zumet chkpt_create(chkpt_tbl_hdl_t hdl, uint64_t key, chkpt_objid_t *objid)
{
    if (!objid)
        return CHKPT_ERR_BAD_ARG;
    std::lock_guard<std::mutex> g(g_mu);
    Table *t = table_locked(hdl);
    if (!t)
        return CHKPT_ERR_NOT_FOUND;
    if (t->capacity && t->files.size() >= t->capacity)
        return CHKPT_ERR_FULL;
    if (t->next_objid >= t->block_end && !reserve_ids(t))
        return CHKPT_ERR_IO;
    chkpt_objid_t id = t->next_objid++;
    t->files[id] = record_name(key, id);
    t->unsaved.insert(id);
    *objid = id;
    announce(CHKPT_OP_CREATE, hdl, id, nullptr, 0, key);
    return 0;
}

extern "C" zumet chkpt_save(chkpt_tbl_hdl_t hdl, chkpt_objid_t objid, const void *data, uint32_t len)
{
    if (len && !data)
        return CHKPT_ERR_BAD_ARG;
    std::lock_guard<std::mutex> g(g_mu);
    Table *t = table_locked(hdl);
    if (!t)
        return CHKPT_ERR_NOT_FOUND;
    if (len > t->rec_size)
        return CHKPT_ERR_TOO_BIG;
    const std::string *f = file_locked(t, objid);
    if (!f)
        return CHKPT_ERR_NOT_FOUND;
    if (!write_file(t->dir + "/" + *f, data, len))
        return CHKPT_ERR_IO;
    t->unsaved.erase(objid);
    announce(CHKPT_OP_SAVE, hdl, objid, data, len, strtoull(f->c_str() + 1, nullptr, 16));
    return 0;
}

extern "C" zumet chkpt_delete(chkpt_tbl_hdl_t hdl, chkpt_objid_t objid)
{
    std::lock_guard<std::mutex> g(g_mu);
    Table *t = table_locked(hdl);
    if (!t)
        return CHKPT_ERR_NOT_FOUND;
    const std::string *f = file_locked(t, objid);
    if (!f)
        return CHKPT_ERR_NOT_FOUND;
    if (!t->unsaved.erase(objid) && unlink((t->dir + "/" + *f).c_str()) != 0)
        return CHKPT_ERR_IO;
    t->files.erase(objid);
    announce(CHKPT_OP_DELETE, hdl, objid, nullptr, 0);
    return 0;
}

extern "C" zumet chkpt_get(chkpt_tbl_hdl_t hdl, chkpt_objid_t objid, void *buf, uint32_t buflen, uint32_t *len)
{
    std::string data;
    if (t_notice && t_notice->tbl_hdl == hdl && t_notice->objid == objid) {
        data.assign(static_cast<const char *>(t_notice->data), t_notice->len);
    } else {
        std::lock_guard<std::mutex> g(g_mu);
        Table *t = table_locked(hdl);
        if (!t)
            return CHKPT_ERR_NOT_FOUND;
        const std::string *f = file_locked(t, objid);
        if (f && t->unsaved.count(objid)) {
            data.clear();  // created here, not saved yet: empty
        } else if (!f || !read_file(t->dir + "/" + *f, &data, kRecordMax)) {
            return CHKPT_ERR_NOT_FOUND;
        }
    }
    if (len)
        *len = static_cast<uint32_t>(data.size());
    if (data.size() > buflen || (!buf && !data.empty()))
        return CHKPT_ERR_TOO_BIG;
    if (!data.empty())
        memcpy(buf, data.data(), data.size());
    return 0;
}

extern "C" zumet chkpt_getsize(chkpt_tbl_hdl_t hdl, chkpt_objid_t objid, uint32_t *size)
{
    if (!size)
        return CHKPT_ERR_BAD_ARG;
    std::lock_guard<std::mutex> g(g_mu);
    Table *t = table_locked(hdl);
    if (!t)
        return CHKPT_ERR_NOT_FOUND;
    const std::string *f = file_locked(t, objid);
    struct stat st;
    if (f && t->unsaved.count(objid)) {
        *size = 0;
        return 0;
    }
    if (!f || stat((t->dir + "/" + *f).c_str(), &st) != 0)
        return CHKPT_ERR_NOT_FOUND;
    *size = static_cast<uint32_t>(st.st_size);
    return 0;
}

extern "C" zumet chkpt_iterate_start(chkpt_tbl_hdl_t hdl, chkpt_iter_t *it)
{
    if (!it)
        return CHKPT_ERR_BAD_ARG;
    std::lock_guard<std::mutex> g(g_mu);
    Table *t = table_locked(hdl);
    if (!t)
        return CHKPT_ERR_NOT_FOUND;
    auto *i = new (std::nothrow) chkpt_iter;
    if (!i)
        return CHKPT_ERR_IO;
    i->hdl = hdl;
    i->files = record_files(t->dir);
    for (auto &f : i->files)
        t->files[objid_of(f)] = f;
    *it = i;
    return 0;
}

extern "C" zumet chkpt_iterate_next(chkpt_iter_t it, void *buf, uint32_t buflen, uint32_t *len, chkpt_objid_t *objid)
{
    if (!it || !objid)
        return CHKPT_ERR_BAD_ARG;
    while (it->pos < it->files.size()) {
        chkpt_objid_t id = objid_of(it->files[it->pos++]);
        uint32_t n = 0;
        zumet st = chkpt_get(it->hdl, id, buf, buflen, &n);
        if (st == CHKPT_ERR_NOT_FOUND)
            continue;  // deleted since the walk started
        if (len)
            *len = n;
        *objid = id;
        return st;
    }
    *objid = 0;
    if (len)
        *len = 0;
    return 0;
}

extern "C" zumet chkpt_iterate_end(chkpt_iter_t it)
{
    delete it;
    return 0;
}
