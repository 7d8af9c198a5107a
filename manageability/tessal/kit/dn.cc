#include "kit/dn.h"

#include <cstdlib>

#include "kit/tessald_vesk.h"

namespace tessal {

std::vector<std::string> AddrInfoVRF(const std::string &host, const std::string &vrf, const std::string &family,
                                     std::string *err)
{
    char *out = nullptr;
    const char *e = tessal_addrinfo_vrf(host.c_str(), vrf.c_str(), family.c_str(), &out);
    std::vector<std::string> list;
    if (e) {
        *err = "addr-info: domain=" + host + ", af=" + family + ", vrf=" + vrf + ": " + e;
        return list;
    }
    if (!out)
        return list;
    std::string text = out;
    free(out);
    size_t b = 0;
    while (b <= text.size()) {
        size_t sp = text.find(' ', b);
        std::string a = text.substr(b, sp == std::string::npos ? std::string::npos : sp - b);
        if (!a.empty())  // an answer without addresses is an empty list, not [""]
            list.push_back(a);
        if (sp == std::string::npos)
            break;
        b = sp + 1;
    }
    return list;
}

}  // namespace tessal
