#include "net/vrf.h"

#include <cstdlib>

#include "brevo_vrf.h"
#include "kit/tessald_vesk.h"

namespace tessal {

std::string VRFToNNS(const std::string &vrf, std::string *err)
{
    char *out = nullptr;
    uint32_t rc = tessald_vesk_vrf_to_nns(vrf.c_str(), &out);
    if (rc != 0) {
        free(out);
        *err = "vrf " + vrf + " to nns: " + std::to_string(rc);
        return "";
    }
    if (!out)
        return vrf;
    std::string nns = out;
    free(out);
    return nns;
}

std::string tessald_get_vrf_registration_path(const std::string &vrf)
{
    const char *p = brevo_get_vrf_registration_path(vrf.c_str());
    return p ? p : "";
}

}  // namespace tessal
