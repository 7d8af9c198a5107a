// The fault-injection registrations of this process, by component.
#include "fim.h"

#include <errno.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex g_mu;
std::map<std::string, std::vector<std::string>> g_components;  // under g_mu
}  // namespace

extern "C" int fim_register_component(const char *component, const char (*descs)[FIM_DESC_LEN], uint32_t count)
{
    if (!component || !*component || !descs || count == 0)
        return EINVAL;
    std::vector<std::string> points;
    points.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        // A result of FIM_DESC_LEN means no zero was found, so the longest text is 63 characters.
        // One bad entry refuses the whole table before anything is stored.
        size_t n = strnlen(descs[i], FIM_DESC_LEN);
        if (n == FIM_DESC_LEN)
            return EINVAL;
        points.emplace_back(descs[i], n);
    }
    std::lock_guard<std::mutex> g(g_mu);
    // emplace leaves an existing entry untouched, so a second registration cannot replace the
    // first.
    if (!g_components.emplace(component, std::move(points)).second)
        return EEXIST;
    return 0;
}

extern "C" uint32_t fim_component_points(const char *component, uint32_t index, char *desc, uint32_t desc_len)
{
    if (!component)
        return 0;
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_components.find(component);
    if (it == g_components.end())
        return 0;
    // An index past the end leaves desc unwritten, yet the count is still returned. Requiring a
    // nonzero desc_len keeps desc_len - 1 from wrapping around.
    if (desc && desc_len && index < it->second.size()) {
        const std::string &s = it->second[index];
        // Longer texts are cut to leave room for the zero: with desc_len 5, seven characters
        // become four.
        size_t n = s.size() < desc_len - 1 ? s.size() : desc_len - 1;
        memcpy(desc, s.data(), n);
        desc[n] = '\0';
    }
    return (uint32_t)it->second.size();
}

extern "C" void fim_reset(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_components.clear();
}
