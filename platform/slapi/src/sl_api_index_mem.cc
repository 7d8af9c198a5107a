// The index's memory (sl_api_int.h): blocks in classes of 16 bytes, carved
// from large chunks, and a free list for each class.
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "sl_api_int.h"

namespace slapi {

namespace {

constexpr size_t kUnit = 16;
constexpr size_t kMaxBlock = 4096;  // larger ones are the allocator's
constexpr size_t kChunk = 1 << 20;

class IndexMem {
public:
    void *take(size_t bytes)
    {
        const size_t c = (bytes + kUnit - 1) / kUnit;
        std::lock_guard<std::mutex> g(mu_);
        if (Free *f = free_[c]) {
            free_[c] = f->next;
            return f;
        }
        const size_t n = c * kUnit;
        if (left_ < n) {
            next_ = static_cast<char *>(::operator new(kChunk));
            left_ = kChunk;
        }
        void *p = next_;
        next_ += n;
        left_ -= n;
        return p;
    }
    void give(void *p, size_t bytes)
    {
        const size_t c = (bytes + kUnit - 1) / kUnit;
        std::lock_guard<std::mutex> g(mu_);
        Free *f = static_cast<Free *>(p);
        f->next = free_[c];
        free_[c] = f;
    }

private:
    struct Free {
        Free *next;
    };
    std::mutex mu_;
    Free *free_[kMaxBlock / kUnit + 1] = {};  // guarded by mu_
    char *next_ = nullptr;                    // guarded by mu_
    size_t left_ = 0;                         // guarded by mu_
};

IndexMem &mem()
{
    static IndexMem *m = new IndexMem();  // lives for the process, as the index
    return *m;
}

}  // namespace

void *index_alloc(size_t bytes)
{
    if (bytes == 0 || bytes > kMaxBlock)
        return ::operator new(bytes);
    return mem().take(bytes);
}

void index_free(void *p, size_t bytes)
{
    if (!p)
        return;
    if (bytes == 0 || bytes > kMaxBlock) {
        ::operator delete(p);
        return;
    }
    mem().give(p, bytes);
}

}  // namespace slapi
