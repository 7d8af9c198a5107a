// Snapshot and journal of the broker's configuration (dravod_store.h).
//
// Snapshot: text "DRAVOCF2" (as a length-prefixed string), u32 count, then
// per item the path, type and value, then a CRC-32 of everything before it
// ("DRAVOCF1" files, without the checksum, are still read).
// Journal: "DRAVOJ01", then records: u32 length, u32 CRC-32 of the body,
// body = u8 op (1 set, 2 delete), path, and for a set the type and value;
// or op 3 (a batch), u32 count, then count bodies of op 1 or 2.
// The records end where the framing ends: at a record cut short by a kill
// or at the zeros written ahead of them, quietly; a bad record followed by
// more data is damage.
#include "dravod_store.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dravo.h"
#include "dravo_path.h"
#include "dravo_wire.h"
#include "plat_io.h"

namespace dravod {

namespace {

constexpr char kJournalMagic[] = "DRAVOJ01";
constexpr uint64_t kCompactMin = 4u << 20;
// The journal grows by this much of zeros at a time: one flush in so many
// bytes of records pays for the file's new size.
constexpr uint64_t kJournalAhead = 256u << 10;

// Writes len bytes at off; the bytes written (len unless errno says why).
size_t pwrite_all(int fd, const char *data, size_t len, uint64_t off)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(fd, data + done, len - done, static_cast<off_t>(off + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// Zeros over [from, to) of fd; false (errno set) when refused.
bool zero_range(int fd, uint64_t from, uint64_t to, uint64_t *reached = nullptr)
{
    static const std::string zeros(64u << 10, '\0');
    uint64_t at = from;
    bool ok = true;
    while (at < to) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), to - at));
        size_t w = pwrite_all(fd, zeros.data(), n, at);
        at += w;
        if (w != n) {
            ok = false;
            break;
        }
    }
    if (reached)
        *reached = at;
    return ok;
}

void log_loud(const std::string &s) { fprintf(stderr, "dravod: CONFIGURATION: %s\n", s.c_str()); }

void put32(std::string &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_str(std::string &b, const std::string &s)
{
    put32(b, static_cast<uint32_t>(s.size()));
    b += s;
}

bool read_all(const std::string &path, std::string *out, bool *missing)
{
    *missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return false;
    }
    out->clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out->append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

bool cfg_path_ok(const std::string &p) { return p.compare(0, 5, "/cfg/") == 0 && dravo_path::valid_item(p); }

}  // namespace

uint32_t crc32(const void *p, size_t n)
{
    static uint32_t table[256];
    static bool made = [] {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)made;
    uint32_t c = 0xffffffffu;
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        c = table[(c ^ b[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

CfgStore::~CfgStore()
{
    if (jfd_ >= 0)
        close(jfd_);
}

bool CfgStore::load_snapshot(const std::string &file, Items *items, bool *damaged)
{
    *damaged = false;
    std::string data;
    bool missing;
    if (!read_all(file, &data, &missing)) {
        *damaged = !missing;
        return false;
    }
    dravo_wire::In in(data.data(), data.size());
    std::string magic;
    uint32_t count;
    Items loaded;
    bool ok = in.str(&magic, 8) && (magic == "DRAVOCF1" || magic == "DRAVOCF2") && in.u32(&count);
    size_t body_end = data.size();
    if (ok && magic == "DRAVOCF2") {
        ok = data.size() >= 4;
        if (ok) {
            body_end = data.size() - 4;
            uint32_t want = 0;
            memcpy(&want, data.data() + body_end, 4);
            ok = crc32(data.data(), body_end) == le32toh(want);
            in = dravo_wire::In(data.data(), body_end);
            in.str(&magic, 8);
            in.u32(&count);
        }
    }
    for (uint32_t i = 0; ok && i < count; i++) {
        std::string path;
        Value v;
        ok = in.str(&path, DRAVO_PATH_MAX) && in.i32(&v.type) && in.str(&v.data, DRAVO_VALUE_MAX) && cfg_path_ok(path);
        if (ok)
            loaded[path] = std::move(v);
    }
    if (!ok || !in.end()) {
        *damaged = true;
        return false;
    }
    snap_bytes_ = data.size();
    *items = std::move(loaded);
    return true;
}

void CfgStore::replay_journal(Items *items)
{
    std::string data;
    bool missing;
    if (!read_all(jpath_, &data, &missing))
        return;
    size_t off = sizeof kJournalMagic - 1;
    if (data.size() < off || data.compare(0, off, kJournalMagic) != 0) {
        log_loud("journal " + jpath_ + " has no valid header; its changes are set aside in " + jpath_ + ".bad");
        rename(jpath_.c_str(), (jpath_ + ".bad").c_str());
        return;
    }
    // The records end at the zeros written ahead of them; a file grown
    // before its data reached the disk (a power loss) ends in zeros too,
    // and what they cover was cut short.
    size_t data_end = data.find_last_not_of('\0') + 1;
    size_t applied = 0;
    while (off < data.size()) {
        if (data.size() - off < 8 || data_end <= off)
            break;  // cut short by a kill
        uint32_t len, crc;
        memcpy(&len, data.data() + off, 4);
        memcpy(&crc, data.data() + off + 4, 4);
        len = le32toh(len);
        crc = le32toh(crc);
        if (static_cast<uint64_t>(len) > data.size() - off - 8)
            break;  // cut short by a kill
        const char *body = data.data() + off + 8;
        dravo_wire::In in(body, len);
        uint8_t op = 0;
        bool ok = crc32(body, len) == crc && in.u8(&op);
        uint32_t count = 1;
        if (ok && op == 3)
            ok = in.u32(&count);
        else
            in = dravo_wire::In(body, len);
        // Applied only once the whole record read well.
        std::vector<std::pair<std::string, std::optional<Value>>> subs;
        for (uint32_t i = 0; ok && i < count; i++) {
            uint8_t sub = 0;
            std::string path;
            Value v;
            ok = in.u8(&sub) && in.str(&path, DRAVO_PATH_MAX) && cfg_path_ok(path);
            if (ok && sub == 1) {
                ok = in.i32(&v.type) && in.str(&v.data, DRAVO_VALUE_MAX);
                subs.emplace_back(std::move(path), std::move(v));
            } else if (ok) {
                ok = sub == 2;
                subs.emplace_back(std::move(path), std::nullopt);
            }
        }
        ok = ok && in.end();
        if (!ok) {
            bool tail = off + 8 + len >= data_end;
            if (!tail) {
                log_loud("journal " + jpath_ + " damaged after " + std::to_string(applied) +
                         " changes; the rest is set aside in " + jpath_ + ".bad");
                plat_replace_file((jpath_ + ".bad").c_str(), data.data(), data.size(), 0600, 1);
            }
            break;
        }
        for (auto &[path, v] : subs) {
            if (v)
                (*items)[path] = std::move(*v);
            else
                items->erase(path);
        }
        applied++;
        off += 8 + len;
    }
}

bool CfgStore::open(const std::string &path, Items *items)
{
    path_ = path;
    jpath_ = path + ".journal";
    std::string dir = path.substr(0, path.rfind('/'));
    int gone = plat_remove_stale_tmp(dir.c_str());
    if (gone > 0)
        fprintf(stderr, "dravod: removed %d temporary file(s) left by a killed writer in %s\n", gone, dir.c_str());
    bool damaged;
    items->clear();
    if (!load_snapshot(path_, items, &damaged) && damaged) {
        std::string prev = path_ + ".prev";
        rename(path_.c_str(), (path_ + ".bad").c_str());
        bool prev_damaged;
        if (load_snapshot(prev, items, &prev_damaged)) {
            log_loud("file " + path_ + " damaged, set aside as " + path_ + ".bad; started from the last good copy " +
                     prev + " (changes made after it may be missing)");
        } else {
            log_loud("file " + path_ + " damaged, set aside as " + path_ + ".bad; no good copy (" + prev +
                     "): started with no configuration");
            items->clear();
        }
    }
    replay_journal(items);
    // Start from one fresh snapshot and an empty journal.
    return compact(*items);
}

namespace {
void put_record(std::string &out, const std::string &body)
{
    put32(out, static_cast<uint32_t>(body.size()));
    put32(out, crc32(body.data(), body.size()));
    out += body;
}
}  // namespace

void CfgStore::add_set(const std::string &path, int32_t type, const std::string &data)
{
    std::string body;
    body.push_back(1);
    put_str(body, path);
    put32(body, static_cast<uint32_t>(type));
    put_str(body, data);
    if (in_batch_) {
        batch_ += body;
        batch_count_++;
        return;
    }
    put_record(pending_, body);
}

void CfgStore::add_del(const std::string &path)
{
    std::string body;
    body.push_back(2);
    put_str(body, path);
    if (in_batch_) {
        batch_ += body;
        batch_count_++;
        return;
    }
    put_record(pending_, body);
}

void CfgStore::begin_batch()
{
    in_batch_ = true;
    batch_count_ = 0;
    batch_.clear();
}

void CfgStore::end_batch()
{
    in_batch_ = false;
    if (batch_count_ == 0)
        return;
    std::string body;
    body.push_back(3);
    put32(body, batch_count_);
    body += batch_;
    batch_.clear();
    put_record(pending_, body);
}

bool CfgStore::commit()
{
    uint64_t before = jbytes_;
    if (!append()) {
        int e = errno;
        cut(before);
        errno = e;
        return false;
    }
    if (jbytes_ != before && !flush()) {
        int e = errno;
        cut(before);
        errno = e;
        return false;
    }
    return true;
}

bool CfgStore::grow(uint64_t need)
{
    if (need <= jalloc_)
        return true;
    uint64_t to = (need + kJournalAhead - 1) / kJournalAhead * kJournalAhead;
    uint64_t reached = jalloc_;
    bool ok = zero_range(jfd_, jalloc_, to, &reached);
    jalloc_ = reached;
    return ok && jalloc_ >= need;
}

bool CfgStore::append()
{
    if (pending_.empty())
        return true;
    std::string recs;
    recs.swap(pending_);
    errno = 0;
    if (jfd_ < 0 || !grow(jbytes_ + recs.size())) {
        if (errno == 0)
            errno = EIO;
        return false;
    }
    size_t w = pwrite_all(jfd_, recs.data(), recs.size(), jbytes_);
    jhigh_ = std::max(jhigh_, jbytes_ + w);
    if (w != recs.size()) {
        if (errno == 0)
            errno = EIO;
        return false;
    }
    jbytes_ += recs.size();
    appended_.store(jbytes_, std::memory_order_release);
    return true;
}

bool CfgStore::flush(uint64_t *covered)
{
    // Read before the sync: records written by then are in what it writes.
    uint64_t upto = appended_.load(std::memory_order_acquire);
    if (covered)
        *covered = upto;
    if (jfd_ < 0 || fdatasync(jfd_) != 0) {
        if (jfd_ < 0 || errno == 0)
            errno = EIO;
        return false;
    }
    return true;
}

void CfgStore::cut(uint64_t bytes)
{
    // Whatever part went out is zeroed again, so the journal stays whole
    // and its file keeps its size.
    uint64_t high = std::max(jhigh_, jbytes_);
    if (jfd_ >= 0 && high > bytes && !zero_range(jfd_, bytes, std::min(high, jalloc_))) {
        // The next start drops the torn tail.
    }
    jhigh_ = bytes;
    jbytes_ = bytes;
    appended_.store(jbytes_, std::memory_order_release);
}

bool CfgStore::compaction_due() const { return jbytes_ > kCompactMin && jbytes_ > snap_bytes_; }

void CfgStore::maybe_compact(const Items &items, const Overlay *over)
{
    if (compaction_due())
        compact(items, over);
}

bool CfgStore::compact(const Items &items, const Overlay *over, bool *written)
{
    if (written)
        *written = false;
    std::string b;
    put_str(b, "DRAVOCF2");
    size_t count_at = b.size();
    put32(b, 0);
    uint32_t count = 0;
    auto put_item = [&](const std::string &path, const Value &v) {
        put_str(b, path);
        put32(b, static_cast<uint32_t>(v.type));
        put_str(b, v.data);
        count++;
    };
    auto cfg = [](const std::string &p) { return p.compare(0, 5, "/cfg/") == 0; };
    static const Overlay kNone;
    const Overlay &ov = over ? *over : kNone;
    auto it = items.lower_bound("/cfg/");
    auto o = ov.lower_bound("/cfg/");
    for (;;) {
        bool i_end = it == items.end() || !cfg(it->first);
        bool o_end = o == ov.end() || !cfg(o->first);
        if (i_end && o_end)
            break;
        if (!o_end && (i_end || o->first <= it->first)) {
            if (!i_end && it->first == o->first)
                ++it;
            if (o->second)
                put_item(o->first, *o->second);
            ++o;
        } else {
            put_item(it->first, it->second);
            ++it;
        }
    }
    for (int i = 0; i < 4; i++)
        b[count_at + i] = static_cast<char>((count >> (8 * i)) & 0xff);
    put32(b, crc32(b.data(), b.size()));
    if (plat_replace_file(path_.c_str(), b.data(), b.size(), 0600, 1) != 0) {
        fprintf(stderr, "dravod: cannot write %s: %s\n", path_.c_str(), strerror(errno));
        return jfd_ >= 0 || reset_journal();
    }
    snap_bytes_ = b.size();
    if (written)
        *written = true;
    // A second copy of the snapshot: the last good copy should the first be
    // damaged. Until the journal is emptied below, the journal also holds
    // every change since an older copy, so either copy plus it is whole.
    std::string prev = path_ + ".prev";
    if (plat_replace_file(prev.c_str(), b.data(), b.size(), 0600, 1) != 0)
        fprintf(stderr, "dravod: cannot write %s: %s\n", prev.c_str(), strerror(errno));
    return reset_journal();
}

bool CfgStore::reset_journal()
{
    std::string head(kJournalAhead, '\0');
    memcpy(head.data(), kJournalMagic, sizeof kJournalMagic - 1);
    if (plat_replace_file(jpath_.c_str(), head.data(), head.size(), 0600, 1) != 0) {
        // Renamed but not flushed: the open journal is no longer the one
        // on disk, and changes must not go on into it.
        struct stat open_st, disk_st;
        int e = errno;
        if (jfd_ >= 0 && (fstat(jfd_, &open_st) != 0 || stat(jpath_.c_str(), &disk_st) != 0 ||
                          open_st.st_ino != disk_st.st_ino || open_st.st_dev != disk_st.st_dev)) {
            close(jfd_);
            jfd_ = -1;
        }
        errno = e;
        return false;
    }
    int fd = ::open(jpath_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (jfd_ >= 0)
        close(jfd_);
    jfd_ = fd;
    jbytes_ = sizeof kJournalMagic - 1;
    appended_.store(jbytes_, std::memory_order_release);
    jhigh_ = jbytes_;
    jalloc_ = head.size();
    return true;
}

}  // namespace dravod
