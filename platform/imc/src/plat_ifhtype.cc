#include "plat_ifhtype.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "plat_root.h"

extern "C" int platform_ifhtype_support_nhid(uint16_t type)
{
    const char *list = plat_fact("nhid_ifh_types", nullptr);
    if (!list)
        return 1;
    for (const char *p = list; *p;) {
        p += strspn(p, " \t,");
        if (!*p)
            break;
        char *end = nullptr;
        errno = 0;
        unsigned long t = strtoul(p, &end, 0);
        if (end == p) {
            p += strcspn(p, ",");  // not a number: passed over
            continue;
        }
        if (!errno && t == type)
            return 1;
        p = end;
    }
    return 0;
}
