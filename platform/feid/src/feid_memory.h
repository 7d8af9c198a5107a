// Memory of the encapsulation-id service's tables: slot arrays that are
// own mappings past 2 MiB, the next one made ready on a helper thread, and
// the block size of its pools.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "chunk.h"

namespace feid {
// Slot arrays of 2 MiB or more are own mappings, aligned to 2 MiB.
constexpr size_t kMapAlign = size_t{2} << 20;
inline size_t mapped_len(size_t bytes) { return (bytes + kMapAlign - 1) & ~(kMapAlign - 1); }

// len bytes (a multiple of 2 MiB), zero, at a 2 MiB boundary; null without.
inline void *map_aligned(size_t len)
{
    void *m = mmap(nullptr, len + kMapAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m);
    const uintptr_t at = (base + kMapAlign - 1) & ~(kMapAlign - 1);
    if (at > base)
        munmap(m, at - base);
    if (base + kMapAlign > at)
        munmap(reinterpret_cast<void *>(at + len), base + kMapAlign - at);
    return reinterpret_cast<void *>(at);
}

// The slots a table grows to next, made ready on a thread of their own
// once the table is past five eighths full: mapped and faulted in there,
// so that the grower (the download, under its table's lock) takes none of
// their faults. They stay on small pages. Where the hypervisor takes freed
// memory back, a fresh huge page cost the helper about ten times what the
// same bytes cost on small pages (the kernel's zeroing on allocation waits
// on the host), sometimes much more, and the download's look-ups ran no
// faster for them.
class spare_map {
public:
    spare_map() = default;
    spare_map(const spare_map &) = delete;
    spare_map &operator=(const spare_map &) = delete;
    ~spare_map() { drop(); }
    // Starts making len bytes ready, unless they are (being) made; another
    // size still being made is left to finish and asked for again later.
    void ask(size_t len)
    {
        if (t_.joinable()) {
            if (len_ == len || !done_.load(std::memory_order_acquire))
                return;
            drop();
        }
        len_ = len;
        done_.store(false, std::memory_order_relaxed);
        try {
            t_ = std::thread([this, len] {
                void *m = map_aligned(len);
                if (m) {
#ifdef MADV_POPULATE_WRITE
                    if (madvise(m, len, MADV_POPULATE_WRITE) != 0)
#endif
                        for (size_t at = 0; at < len; at += 4096)
                            static_cast<volatile char *>(m)[at] = 0;
                }
                m_ = m;
                done_.store(true, std::memory_order_release);
            });
        } catch (const std::system_error &) {
            len_ = 0;  // no thread: the table grows on small pages
        }
    }
    // The len bytes made ready (zero), or null when none are, yet.
    void *take(size_t len)
    {
        if (!t_.joinable() || len_ != len || !done_.load(std::memory_order_acquire))
            return nullptr;
        t_.join();
        void *m = m_;
        m_ = nullptr;
        len_ = 0;
        return m;
    }

private:
    void drop()
    {
        if (t_.joinable())
            t_.join();
        if (m_)
            munmap(m_, len_);
        m_ = nullptr;
        len_ = 0;
    }
    std::thread t_;
    std::atomic<bool> done_{false};
    void *m_ = nullptr;
    size_t len_ = 0;
};

// A table's slots, zero when made: from the heap under 2 MiB, else an own
// mapping, the spare's when it is ready.
template <typename T> class slot_array {
public:
    slot_array() = default;
    slot_array(const slot_array &) = delete;
    slot_array &operator=(const slot_array &) = delete;
    ~slot_array() { release(); }
    void make(size_t n, spare_map &spare)
    {
        release();
        const size_t bytes = n * sizeof(T);
        if (bytes < kMapAlign) {
            p_ = new T[n]();
        } else {
            const size_t len = mapped_len(bytes);
            void *m = spare.take(len);
            if (!m && !(m = map_aligned(len)))
                throw std::bad_alloc();
            p_ = static_cast<T *>(m);
            len_ = len;
        }
        n_ = n;
    }
    void swap(slot_array &o)
    {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
        std::swap(len_, o.len_);
    }
    bool empty() const { return n_ == 0; }
    size_t size() const { return n_; }
    T &operator[](size_t i) { return p_[i]; }
    const T &operator[](size_t i) const { return p_[i]; }
    const T *begin() const { return p_; }
    const T *end() const { return p_ + n_; }
    // Bytes the slots of n take once past 2 MiB, else 0.
    static size_t mapped_for(size_t n) { return n * sizeof(T) < kMapAlign ? 0 : mapped_len(n * sizeof(T)); }

private:
    void release()
    {
        if (len_)
            munmap(p_, len_);
        else
            delete[] p_;
        p_ = nullptr;
        n_ = 0;
        len_ = 0;
    }
    T *p_ = nullptr;
    size_t n_ = 0, len_ = 0;
};

// Elements of a pool's block: the pool maps a block of 2 MiB or more on its
// own and faults it in ahead of its takers, where a smaller block is heap
// memory whose pages its takers fault in one by one (under the download's
// table lock). 2 MiB / size falls just short of that for most sizes, so a
// block is what fills 4 MiB.
inline uint32_t block_of(uint32_t size) { return chunk_compute_max((4u << 20) / size, 0, size, 0); }
}  // namespace feid
