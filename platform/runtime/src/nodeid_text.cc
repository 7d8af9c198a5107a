// The node-id text stand-in (see nodeid_text.h).
#include "nodeid_text.h"

#include <string>

#include "plat_root.h"

extern "C" int nodeid_from_str_external(const char *name, uint32_t *id)
{
    if (!name || !*name || !id)
        return -1;
    // The added comma ends the last name like the others, so the loop needs no special case for
    // it.
    const std::string list = std::string(plat_fact("nodes", "0/RP0/CPU0,0/RP1/CPU0")) + ",";
    uint32_t i = 0;
    for (size_t b = 0, e; (e = list.find(',', b)) != std::string::npos; b = e + 1) {
        // Empty places take no id: in "a,,b" the id of b is 1.
        if (e == b)
            continue;
        if (list.compare(b, e - b, name) == 0) {
            *id = i;
            return 0;
        }
        i++;
    }
    return -1;
}
