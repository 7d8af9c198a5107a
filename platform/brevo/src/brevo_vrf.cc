// Registration paths are interned so callers can keep the pointer.
#include "brevo_vrf.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

extern "C" uint32_t brevo_translator_vesk_vrf_to_nns(const char *vrf, char *buf, size_t len)
{
    // The name becomes a file name under /var/run/netns: nothing that leaves
    // that directory.
    if (!vrf || !*vrf || !buf || strchr(vrf, '/') || strcmp(vrf, ".") == 0 || strcmp(vrf, "..") == 0)
        return BREVO_ERR_INVALID;
    const char *nns = strcmp(vrf, "default") == 0 ? "global-vrf" : vrf;
    size_t n = strlen(nns);
    if (n >= len)
        return BREVO_ERR_TOO_LONG;
    memcpy(buf, nns, n + 1);
    return 0;
}

extern "C" const char *brevo_get_vrf_registration_path(const char *vrf)
{
    static std::mutex lock;
    static auto *paths = new std::set<std::string>();  // leaked on purpose: pointers live forever
    char nns[256];
    if (brevo_translator_vesk_vrf_to_nns(vrf, nns, sizeof nns) != 0)
        return nullptr;
    std::lock_guard<std::mutex> g(lock);
    return paths->insert(std::string("/var/run/netns/") + nns).first->c_str();
}

extern "C" uint32_t brevo_translator_init(void) { return 0; }
extern "C" uint32_t brevo_translator_cleanup(void) { return 0; }
