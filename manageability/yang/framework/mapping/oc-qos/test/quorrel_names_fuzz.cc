// The name splits on arbitrary names: strsep_m over every separator the
// library uses, and the term class-map split into small buffers.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "ocqos_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const char *sep : {"__", "__IPV4__", "__intf__", "__seq__", "/"}) {
        std::string copy = text.c_str();
        char *cur = copy.data();
        while (strsep_m(&cur, sep)) {
        }
    }
    char id[8], cls[16];
    if (ocqos_split_term_class_map(text.c_str(), id, sizeof id, cls, sizeof cls)) {
        if (strlen(id) >= sizeof id || strlen(cls) >= sizeof cls)
            __builtin_trap();
    }
    return 0;
}
