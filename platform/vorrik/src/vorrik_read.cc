// Reader side: walks the records of a buffer file, oldest first. The file
// is read with pread, never mapped, so a writer that truncates or rewrites
// it under the reader can cost records but never the reader's life; every
// field goes through the bounded cursor.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_cursor.h"
#include "plat_root.h"
#include "vorrik.h"
#include "vorrik_layout.h"
#include "vorrik_name.h"

using namespace vorrik_layout;

namespace {

// Where the bytes of a buffer come from.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // Copies len bytes at off; false when they are not all there.
    virtual bool read(uint64_t off, void *dst, size_t len) const = 0;
};

class ImageSource : public Source {
public:
    ImageSource(const void *p, size_t len) : p_(static_cast<const uint8_t *>(p)), len_(len) {}
    uint64_t size() const override { return len_; }
    bool read(uint64_t off, void *dst, size_t len) const override
    {
        if (off > len_ || len > len_ - off)
            return false;
        memcpy(dst, p_ + off, len);
        return true;
    }

private:
    const uint8_t *p_;
    uint64_t len_;
};

class FileSource : public Source {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t off, void *dst, size_t len) const override
    {
        size_t done = 0;
        while (done < len) {
            ssize_t n = pread(fd_, static_cast<uint8_t *>(dst) + done, len - done, (off_t)(off + done));
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return false;
            }
            done += (size_t)n;
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_;
};

void set_err(char *err, size_t errlen, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void set_err(char *err, size_t errlen, const char *fmt, ...)
{
    if (!err || errlen == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, errlen, fmt, ap);
    va_end(ap);
}

struct Header {
    uint64_t magic;
    uint32_t version, header_size, slot_size, count, level, flags;
    uint64_t next_seq;
};

zumet read_header(const Source &src, Header *h, char *err, size_t errlen)
{
    uint8_t raw[kHeaderSize];
    if (src.size() < kHeaderSize || !src.read(0, raw, sizeof raw)) {
        set_err(err, errlen, "truncated trace buffer: %llu bytes, the header alone needs %u",
                (unsigned long long)src.size(), kHeaderSize);
        return zumet_from_errno(EBADMSG);
    }
    plat_cursor c;
    cursor_init(&c, raw, sizeof raw);
    cursor_get_u64_le(&c, &h->magic);
    cursor_get_u32_le(&c, &h->version);
    cursor_get_u32_le(&c, &h->header_size);
    cursor_get_u32_le(&c, &h->slot_size);
    cursor_get_u32_le(&c, &h->count);
    cursor_get_u32_le(&c, &h->level);
    cursor_get_u32_le(&c, &h->flags);
    cursor_get_u64_le(&c, &h->next_seq);
    if (c.failed) {
        set_err(err, errlen, "unreadable trace-buffer header");
        return zumet_from_errno(EBADMSG);
    }
    if (h->magic != kMagic) {
        set_err(err, errlen, "not a trace buffer (bad magic 0x%016llx)", (unsigned long long)h->magic);
        return zumet_from_errno(EBADMSG);
    }
    if (h->version != kVersion || h->header_size != kHeaderSize || h->slot_size != kSlotSize) {
        set_err(err, errlen, "unsupported trace-buffer layout (version %u, header %u, record %u bytes)", h->version,
                h->header_size, h->slot_size);
        return zumet_from_errno(EBADMSG);
    }
    if (h->count == 0 || h->count > kMaxSlots) {
        set_err(err, errlen, "corrupt trace-buffer header: %u records", h->count);
        return zumet_from_errno(EBADMSG);
    }
    if (h->next_seq > (1ull << 62)) {
        set_err(err, errlen, "corrupt trace-buffer header: %llu records written", (unsigned long long)h->next_seq);
        return zumet_from_errno(EBADMSG);
    }
    uint64_t want = file_size(h->count);
    if (src.size() != want) {
        set_err(err, errlen, "%s trace buffer: %llu bytes where %u records need %llu",
                src.size() < want ? "truncated" : "oversized", (unsigned long long)src.size(), h->count,
                (unsigned long long)want);
        return zumet_from_errno(EBADMSG);
    }
    return ZUMET_OK;
}

enum class SlotResult { kGood, kStale, kDamaged };

// Decodes the slot of record seq from its bytes. Texts land in texts[].
SlotResult decode_slot(const uint8_t *raw, uint64_t seq, vorrik_record_t *rec, char texts[][kTextMax + 1])
{
    plat_cursor c;
    cursor_init(&c, raw, kSlotSize);
    uint64_t head = 0, tail = 0;
    uint8_t nargs = 0, mask = 0;
    uint16_t text_len = 0;
    uint32_t zero = 0;
    const uint8_t *text = nullptr;
    cursor_get_u64_le(&c, &head);
    cursor_get_u64_le(&c, &rec->id);
    cursor_get_u64_le(&c, &rec->time_ns);
    cursor_get_u32_le(&c, &rec->pid);
    cursor_get_u32_le(&c, &rec->tid);
    cursor_get_u8(&c, &nargs);
    cursor_get_u8(&c, &mask);
    cursor_get_u16_le(&c, &text_len);
    cursor_get_u32_le(&c, &zero);
    for (unsigned i = 0; i < VORRIK_MAX_ARGS; i++)
        cursor_get_u64_le(&c, &rec->args[i]);
    cursor_get_span(&c, &text, kTextMax);
    cursor_get_u64_le(&c, &tail);
    if (cursor_end(&c) != 0)
        return SlotResult::kDamaged;
    if (head != seq + 1 || tail != seq + 1)
        return SlotResult::kStale;  // overwritten, being written, or never finished
    if (nargs > VORRIK_MAX_ARGS || (mask >> nargs) != 0 || text_len > kTextMax)
        return SlotResult::kDamaged;
    rec->nargs = nargs;
    rec->str_mask = mask;
    rec->seq = seq;
    for (unsigned i = 0; i < VORRIK_MAX_ARGS; i++) {
        if (i >= nargs) {
            rec->args[i] = 0;
            continue;
        }
        if (!(mask & (1u << i)))
            continue;
        uint64_t off = rec->args[i] >> 16, len = rec->args[i] & 0xffff;
        if (off > text_len || len > text_len - off)
            return SlotResult::kDamaged;
        memcpy(texts[i], text + off, len);
        texts[i][len] = '\0';
        rec->args[i] = (uint64_t)(uintptr_t)texts[i];
    }
    return SlotResult::kGood;
}

zumet walk(const Source &src, bool live, vorrik_record_cb cb, void *ctx, uint64_t *skipped, char *err, size_t errlen)
{
    if (skipped)
        *skipped = 0;
    Header h;
    zumet rc = read_header(src, &h, err, errlen);
    if (rc != ZUMET_OK)
        return rc;
    uint64_t end = h.next_seq;
    uint64_t first = end > h.count ? end - h.count : 0;
    static thread_local uint8_t raw[kSlotSize];
    static thread_local char texts[VORRIK_MAX_ARGS][kTextMax + 1];
    for (uint64_t seq = first; seq < end; seq++) {
        uint64_t off = kHeaderSize + (seq % h.count) * (uint64_t)kSlotSize;
        if (!src.read(off, raw, kSlotSize)) {
            set_err(err, errlen, "trace buffer shrank while it was read");
            return zumet_from_errno(EBADMSG);
        }
        vorrik_record_t rec{};
        SlotResult r = decode_slot(raw, seq, &rec, texts);
        if (r == SlotResult::kGood && live) {
            // A writer may have started on the slot while it was copied.
            uint64_t head;
            if (!src.read(off, &head, sizeof head) || head != seq + 1)
                r = SlotResult::kStale;
        }
        if (r == SlotResult::kDamaged) {
            if (skipped)
                (*skipped)++;
            continue;
        }
        if (r == SlotResult::kStale)
            continue;
        if (cb && cb(&rec, ctx) != 0)
            break;
    }
    return ZUMET_OK;
}

}  // namespace

extern "C" {

zumet vorrik_read_image(const void *image, size_t len, vorrik_record_cb cb, void *ctx, uint64_t *skipped, char *err,
                        size_t errlen)
{
    if (!image && len)
        return zumet_from_errno(EINVAL);
    ImageSource src(image, len);
    return walk(src, false, cb, ctx, skipped, err, errlen);
}

zumet vorrik_read_buffer(const char *name, vorrik_record_cb cb, void *ctx, uint64_t *skipped, char *err,
                         size_t errlen)
{
    if (skipped)
        *skipped = 0;
    if (!vorrik_name_ok(name)) {
        set_err(err, errlen, "invalid trace-buffer name");
        return zumet_from_errno(EINVAL);
    }
    char path[PLAT_PATH_MAX];
    std::string ppath = std::string(kVorrikDir) + name;
    if (plat_path(ppath.c_str(), path, sizeof path) != 0) {
        set_err(err, errlen, "invalid trace-buffer name");
        return zumet_from_errno(EINVAL);
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        int e = errno;
        set_err(err, errlen, "%s", e == ENOENT ? "no such trace buffer" : strerror(e));
        return zumet_from_errno(e);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        set_err(err, errlen, "not a trace-buffer file");
        return zumet_from_errno(EBADMSG);
    }
    FileSource src(fd, (uint64_t)st.st_size);
    zumet rc = walk(src, true, cb, ctx, skipped, err, errlen);
    close(fd);
    return rc;
}

}  // extern "C"
