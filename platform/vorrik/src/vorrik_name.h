// Trace-buffer names and where their files live under the runtime root.
#pragma once

#include <cstring>

#include "vorrik.h"

constexpr const char *kVorrikDir = "/dev/shmem/vorrik/";

// A name is 1..255 characters of [A-Za-z0-9._%+-] in components separated
// by single slashes, none of them "." or "..": it can never leave the folder.
inline bool vorrik_name_ok(const char *name)
{
    if (!name)
        return false;
    size_t len = strnlen(name, VORRIK_NAME_MAX + 1);
    if (len == 0 || len > VORRIK_NAME_MAX)
        return false;
    size_t comp = 0;
    for (size_t i = 0; i <= len; i++) {
        char c = name[i];
        if (c == '/' || c == '\0') {
            if (comp == 0)
                return false;
            if ((comp == 1 && name[i - 1] == '.') || (comp == 2 && name[i - 1] == '.' && name[i - 2] == '.'))
                return false;
            comp = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("._%+-", c);
        if (!ok)
            return false;
        comp++;
    }
    return true;
}
