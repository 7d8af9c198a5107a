// Named allocation: a small header before each block points at the name's
// counters, so a free needs no lookup.
#include "ovra.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {

struct Usage {
    uint64_t blocks = 0;
    uint64_t bytes = 0;
};

struct Accounts {
    std::mutex mu;
    // Nodes are stable: headers point at them. Found by the caller's text,
    // with no string made per allocation.
    std::map<std::string, Usage, std::less<>> by_name;

    Usage &of(std::string_view name)
    {
        auto it = by_name.find(name);
        return it != by_name.end() ? it->second : by_name.emplace(std::string(name), Usage{}).first->second;
    }
};

Accounts &accounts()
{
    static Accounts *a = new Accounts;  // outlives static destructors
    return *a;
}

constexpr uint64_t kMagic = 0x6f7672614e414d45ULL;  // "ovraNAME"

struct alignas(alignof(std::max_align_t)) Header {
    Usage *usage;
    uint64_t size;
    uint64_t magic;
};

}  // namespace

extern "C" {

void *ovra_named_calloc_(size_t nmemb, size_t size, const char *name)
{
    size_t total;
    if (__builtin_mul_overflow(nmemb, size, &total) || total > SIZE_MAX - sizeof(Header))
        return nullptr;
    auto *h = static_cast<Header *>(calloc(1, sizeof(Header) + total));
    if (!h)
        return nullptr;
    Accounts &a = accounts();
    {
        std::lock_guard lk(a.mu);
        Usage &u = a.of(name ? name : "unnamed");
        u.blocks++;
        u.bytes += total;
        h->usage = &u;
    }
    h->size = total;
    h->magic = kMagic;
    return h + 1;
}

void ovra_named_free(void *ptr)
{
    if (!ptr)
        return;
    Header *h = static_cast<Header *>(ptr) - 1;
    if (h->magic != kMagic)
        abort();  // not a named block, or freed twice: memory is already corrupt
    h->magic = 0;
    {
        Accounts &a = accounts();
        std::lock_guard lk(a.mu);
        h->usage->blocks--;
        h->usage->bytes -= h->size;
    }
    free(h);
}

void ovra_named_usage(const char *name, uint64_t *blocks, uint64_t *bytes)
{
    Accounts &a = accounts();
    std::lock_guard lk(a.mu);
    auto it = a.by_name.find(name ? name : "unnamed");
    if (blocks)
        *blocks = it == a.by_name.end() ? 0 : it->second.blocks;
    if (bytes)
        *bytes = it == a.by_name.end() ? 0 : it->second.bytes;
}

void ovra_named_report(FILE *out)
{
    if (!out)
        return;
    Accounts &a = accounts();
    std::lock_guard lk(a.mu);
    for (const auto &[name, u] : a.by_name)
        if (u.blocks)
            fprintf(out, "%s %llu %llu\n", name.c_str(), (unsigned long long)u.blocks, (unsigned long long)u.bytes);
}

}  // extern "C"
