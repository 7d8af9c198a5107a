#include "kit/addr_diff.h"

#include <algorithm>
#include <cstdint>

#include "kit/utils/utils.h"

namespace tessal {

std::pair<std::vector<std::string>, std::vector<std::string>> GetAddrDiff(const std::vector<std::string> &existing,
                                                                          const std::vector<std::string> &wanted)
{
    std::vector<std::string> rm, add;
    for (auto &e : existing)
        if (std::find(wanted.begin(), wanted.end(), e) == wanted.end())
            rm.push_back(e);
    for (auto &w : wanted)
        if (std::find(existing.begin(), existing.end(), w) == existing.end())
            add.push_back(w);
    return {rm, add};
}

std::string listen_address_text(const std::string &addr, int64_t port)
{
    if (addr.empty())
        return ":" + std::to_string(port);
    if (IsValidIPv6(addr))
        return "[" + addr + "]:" + std::to_string(port);
    return addr + ":" + std::to_string(port);
}

}  // namespace tessal
