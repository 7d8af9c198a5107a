// Writer side: opening buffers, claiming and publishing records.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_io.h"
#include "plat_root.h"
#include "vorrik.h"
#include "vorrik_layout.h"
#include "vorrik_name.h"

using namespace vorrik_layout;

// Keeps named rings of fixed-size trace records in files that several processes can map shared and
// write at once. Opening goes through open_buffer, which finds or makes the one handle per name in
// g_reg, then map_buffer, which keeps a matching file or has create_file lay out a new one.
// vorrik_trace takes a sequence number from the counter in the mapping, claims the slot it falls
// on, fills it and publishes it. Within the process, users and open let unmap_locked wait for
// running writers; between processes, a folder lock guards layout and each slot's head word guards
// its contents.
struct vorrik_buf {
    std::string name;
    std::mutex mu;  // serialises open, close and delete of this handle
    std::atomic<uint8_t *> base{nullptr};
    size_t size = 0;
    uint32_t count = 0;
    std::atomic<bool> open{false};
    std::atomic<int> users{0};  // writers inside the mapping
};

namespace {

std::mutex g_reg_lock;                        // guards g_reg
// Entries are not removed by close or delete, so an old handle gets EBADF from vorrik_trace
// instead of pointing at freed memory, and reopening the name gives the same handle.
std::map<std::string, vorrik_buf *> *g_reg;   // handles live for the process's life

// Two system calls per record otherwise; a forked child starts over.
std::atomic<uint32_t> g_pid{0};
thread_local uint32_t t_tid = 0;

// The child's only thread is a copy of the one that forked, so its cached t_tid would still name
// the parent's thread.
void forget_ids_in_child()
{
    g_pid.store(0, std::memory_order_relaxed);
    t_tid = 0;
}

uint32_t cached_pid()
{
    uint32_t p = g_pid.load(std::memory_order_relaxed);
    if (p == 0) {
        static std::once_flag once;
        // The handler is in place before an id is cached; vorrik_trace calls cached_pid before
        // cached_tid, so this covers the thread id too.
        std::call_once(once, [] { pthread_atfork(nullptr, nullptr, forget_ids_in_child); });
        p = (uint32_t)getpid();
        g_pid.store(p, std::memory_order_relaxed);
    }
    return p;
}

uint32_t cached_tid()
{
    if (t_tid == 0)
        t_tid = (uint32_t)gettid();
    return t_tid;
}

uint64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

template <class T>
T load(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(uint8_t *p, T v)
{
    memcpy(p, &v, sizeof v);
}

uint64_t *word_at(uint8_t *p) { return reinterpret_cast<uint64_t *>(p); }

// Level and flags are left out: a file that differs only in those is kept, along with the values
// already in its header.
bool header_matches(const uint8_t *h, uint32_t count)
{
    return load<uint64_t>(h + kOffMagic) == kMagic && load<uint32_t>(h + kOffVersion) == kVersion &&
           load<uint32_t>(h + kOffHeaderSize) == kHeaderSize && load<uint32_t>(h + kOffSlotSize) == kSlotSize &&
           load<uint32_t>(h + kOffCount) == count;
}

// Lays out a fresh buffer file beside the old one and renames it into place,
// so a process still mapping the old file keeps a valid mapping and a reader
// never sees a half-made header.
int create_file(const char *path, uint32_t count, uint32_t level, uint32_t flags, uint8_t **base_out)
{
    std::string tmp = std::string(path) + ".new." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0)
        return errno;
    uint64_t want = file_size(count);
    void *m = MAP_FAILED;
    // Space taken now, so a record written on a full disk never faults.
    if (plat_reserve(fd, 0, (off_t)want) == 0)
        m = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved before close and unlink can overwrite it; a failed plat_reserve also lands here, with
    // m still MAP_FAILED.
    int e = errno;
    close(fd);
    if (m == MAP_FAILED) {
        unlink(tmp.c_str());
        return e;
    }
    auto *base = static_cast<uint8_t *>(m);
    // The slots stay zero, as a new file reads, and a published head is never 0 since it holds seq
    // + 1.
    store<uint64_t>(base + kOffMagic, kMagic);
    store<uint32_t>(base + kOffVersion, kVersion);
    store<uint32_t>(base + kOffHeaderSize, kHeaderSize);
    store<uint32_t>(base + kOffSlotSize, kSlotSize);
    store<uint32_t>(base + kOffCount, count);
    store<uint32_t>(base + kOffLevel, level);
    store<uint32_t>(base + kOffFlags, flags);
    store<uint64_t>(base + kOffNextSeq, 0);
    store<uint64_t>(base + kOffCreated, now_ns());
    store<uint32_t>(base + kOffCreator, (uint32_t)getpid());
    if (rename(tmp.c_str(), path) != 0) {
        e = errno;
        munmap(base, want);
        unlink(tmp.c_str());
        return e;
    }
    *base_out = base;
    return 0;
}

// Maps the buffer file, keeping its records when its geometry is the same.
zumet map_buffer(vorrik_buf *b, uint32_t count, uint32_t level, uint32_t flags)
{
    char path[PLAT_PATH_MAX];
    std::string ppath = std::string(kVorrikDir) + b->name;
    if (plat_path(ppath.c_str(), path, sizeof path) != 0 || plat_mkdirs_for(path) != 0)
        return zumet_from_errno(errno ? errno : EINVAL);
    std::string dir(path, strrchr(path, '/') - path);
    // The folder's lock keeps two processes from laying out one name at once.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return zumet_from_errno(errno);
    if (flock(dfd, LOCK_EX) != 0) {
        int e = errno;
        close(dfd);
        return zumet_from_errno(e);
    }
    uint64_t want = file_size(count);
    uint8_t *base = nullptr;
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat st;
        uint8_t h[kHeaderSize];
        // The size must match exactly, so that the slots up to count all lie inside the mapping: 8
        // records need 128 + 8 * 448 = 3712 bytes. A file that fails a check is replaced, and its
        // records with it.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size == want &&
            pread(fd, h, sizeof h, 0) == (ssize_t)sizeof h && header_matches(h, count)) {
            // A file laid out sparse (by another writer, or truncated by a
            // tool) gets its holes reserved before they can be written.
            if (plat_reserve(fd, 0, (off_t)want) != 0) {
                int e = errno;
                close(fd);
                close(dfd);
                return zumet_from_errno(e);
            }
            void *m = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (m != MAP_FAILED)
                base = static_cast<uint8_t *>(m);
        }
        close(fd);
    }
    int err = 0;
    if (!base)
        err = create_file(path, count, level, flags, &base);
    close(dfd);  // releases the lock
    if (err)
        return zumet_from_errno(err);
    // open goes last, because a writer that sees it true uses base and count without taking mu.
    b->size = want;
    b->count = count;
    b->base.store(base);
    b->open.store(true);
    return ZUMET_OK;
}

// The caller holds b->mu. Does nothing on a closed handle, so closing twice is fine.
void unmap_locked(vorrik_buf *b)
{
    if (!b->open.load())
        return;
    // vorrik_trace raises users before it reads open, and this clears open before it reads users,
    // so either the writer sees the buffer closed or the wait sees the writer.
    b->open.store(false);
    // Writers that saw the buffer open finish before the mapping goes.
    while (b->users.load() != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    uint8_t *base = b->base.exchange(nullptr);
    if (base)
        munmap(base, b->size);
}

zumet open_buffer(const char *name, uint32_t count, uint32_t level, uint32_t flags, vorrik_handle_t *handle)
{
    if (!handle || !vorrik_name_ok(name))
        return zumet_from_errno(EINVAL);
    if (count == 0)
        count = 1024;
    if (count < 4)
        count = 4;
    if (count > kMaxSlots)
        count = kMaxSlots;
    vorrik_buf *b;
    {
        std::lock_guard lk(g_reg_lock);
        if (!g_reg)
            g_reg = new std::map<std::string, vorrik_buf *>;
        vorrik_buf *&slot = (*g_reg)[name];
        if (!slot) {
            slot = new vorrik_buf;
            slot->name = name;
        }
        b = slot;
    }
    std::lock_guard lk(b->mu);
    // Level and flags are ignored for an open buffer. Opens are not counted, so one vorrik_close
    // ends the handle for everyone in the process who shares it.
    if (b->open.load() && b->count == count) {
        *handle = b;
        return ZUMET_OK;
    }
    unmap_locked(b);
    zumet rc = map_buffer(b, count, level, flags);
    if (rc == ZUMET_OK)
        *handle = b;
    return rc;
}

}  // namespace

extern "C" {

zumet vorrik_init2(const char *name, uint64_t a0, uint64_t a1, uint32_t count, uint32_t size, uint32_t level,
                   vorrik_handle_t *handle)
{
    (void)a0;
    (void)a1;
    (void)size;
    return open_buffer(name, count, level, 0, handle);
}

zumet vorrik_init4(const char *name, uint64_t a0, uint64_t a1, uint32_t size, uint64_t a2, uint64_t a3,
                   vorrik_handle_t *handle, uint32_t flags)
{
    (void)a0;
    (void)a1;
    (void)a2;
    (void)a3;
    if (size == 0)
        size = 65536;
    // The size is in bytes, not records: 65536 / 448 gives 146 slots.
    return open_buffer(name, size / kSlotSize, 0, flags, handle);
}

zumet vorrik_close(vorrik_handle_t handle)
{
    if (!handle)
        return zumet_from_errno(EBADF);
    std::lock_guard lk(handle->mu);
    unmap_locked(handle);
    return ZUMET_OK;
}

zumet vorrik_delete(const char *name)
{
    if (!vorrik_name_ok(name))
        return zumet_from_errno(EINVAL);
    vorrik_buf *b = nullptr;
    {
        std::lock_guard lk(g_reg_lock);
        if (g_reg) {
            auto it = g_reg->find(name);
            if (it != g_reg->end())
                b = it->second;
        }
    }
    // Only this process's mapping is closed; others that map the file go on writing to it after
    // the unlink, unseen under the name.
    if (b) {
        std::lock_guard lk(b->mu);
        unmap_locked(b);
    }
    char path[PLAT_PATH_MAX];
    std::string ppath = std::string(kVorrikDir) + name;
    if (plat_path(ppath.c_str(), path, sizeof path) != 0)
        return zumet_from_errno(EINVAL);
    if (unlink(path) != 0)
        return zumet_from_errno(errno);
    return ZUMET_OK;
}

zumet vorrik_trace(vorrik_handle_t h, uint64_t id, unsigned nargs, unsigned str_mask, const uint64_t *args)
{
    if (!h)
        return zumet_from_errno(EBADF);
    if (nargs > VORRIK_MAX_ARGS || (nargs && !args))
        return zumet_from_errno(EINVAL);
    // Drops bits beyond the arguments: with nargs 3 a mask of 0b1010 becomes 0b0010. The bound on
    // nargs above keeps the shift in range.
    str_mask &= (1u << nargs) - 1;
    h->users.fetch_add(1);
    if (!h->open.load()) {
        h->users.fetch_sub(1);
        return zumet_from_errno(EBADF);
    }
    uint8_t *base = h->base.load();
    uint64_t seq = __atomic_fetch_add(word_at(base + kOffNextSeq), 1, __ATOMIC_ACQ_REL);
    // In a ring of 16, seq 40 lands on slot 8 and overwrites seq 24.
    uint8_t *slot = base + kHeaderSize + (seq % h->count) * (uint64_t)kSlotSize;
    uint64_t *head = word_at(slot + kSlotHead);
    // Claim the slot; a writer that died inside it is waited out only briefly.
    for (int spin = 0;; spin++) {
        uint64_t cur = __atomic_load_n(head, __ATOMIC_RELAXED);
        // After 10000 tries cur may be kBusy itself, and swapping kBusy for kBusy succeeds, which
        // takes the slot over.
        if ((cur != kBusy || spin > 10000) &&
            __atomic_compare_exchange_n(head, &cur, kBusy, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            break;
        if (spin > 100)
            std::this_thread::yield();
    }
    // The busy mark must be visible before any of the new contents.
#if !defined(__SANITIZE_THREAD__)
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
    store<uint64_t>(slot + kSlotId, id);
    store<uint64_t>(slot + kSlotTime, now_ns());
    store<uint32_t>(slot + kSlotPid, cached_pid());
    store<uint32_t>(slot + kSlotTid, cached_tid());
    store<uint8_t>(slot + kSlotNargs, (uint8_t)nargs);
    store<uint8_t>(slot + kSlotMask, (uint8_t)str_mask);
    uint32_t used = 0;
    // Runs over the unused words too, zeroing what an older record left there.
    for (unsigned i = 0; i < VORRIK_MAX_ARGS; i++) {
        uint64_t w = 0;
        if (i < nargs && (str_mask & (1u << i))) {
            const char *s = reinterpret_cast<const char *>(static_cast<uintptr_t>(args[i]));
            size_t len = s ? strnlen(s, kTextMax - used) : 0;
            memcpy(slot + kSlotText + used, s ? s : "", len);
            // Offset in the high part, length in the low 16 bits: a 3-byte text after a 4-byte one
            // gives 0x40003. No NUL is stored, so the length is what ends a text.
            w = (uint64_t)used << 16 | len;
            used += (uint32_t)len;
        } else if (i < nargs) {
            w = args[i];
        }
        store<uint64_t>(slot + kSlotArgs + 8 * i, w);
    }
    store<uint16_t>(slot + kSlotTextLen, (uint16_t)used);
    store<uint32_t>(slot + 36, 0);
    // The release stores make the contents visible before the tail, and the tail before the head.
    __atomic_store_n(word_at(slot + kSlotTail), seq + 1, __ATOMIC_RELEASE);
    __atomic_store_n(head, seq + 1, __ATOMIC_RELEASE);
    // Must follow the last touch of the mapping, which unmap_locked may remove at once.
    h->users.fetch_sub(1);
    return ZUMET_OK;
}

zumet _lstrace(vorrik_handle_t handle, uint64_t descriptor, const char *line)
{
    uint64_t w = (uint64_t)(uintptr_t)(line ? line : "");
    return vorrik_trace(handle, descriptor, 1, 1, &w);
}

}  // extern "C"
