// Registration paths are interned so callers can keep the pointer.
#include "brevo_vrf.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

extern "C" const char *brevo_get_vrf_registration_path(const char *vrf)
{
    static std::mutex lock;
    static auto *paths = new std::set<std::string>();  // leaked on purpose: pointers live forever
    if (!vrf || !*vrf || strchr(vrf, '/') || strcmp(vrf, ".") == 0 || strcmp(vrf, "..") == 0)
        return nullptr;
    std::string nns = strcmp(vrf, "default") == 0 ? "global-vrf" : vrf;
    std::lock_guard<std::mutex> g(lock);
    return paths->insert("/var/run/netns/" + nns).first->c_str();
}
