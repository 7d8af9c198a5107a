/*
 * Scans the text once, keeping just a depth count and an in-string flag, and stops at the first
 * level past the limit.
 */
#include "plat_json_bounds.h"

int plat_json_bounds(const void *text, size_t len, unsigned max_depth, uint64_t max_bytes)
{
    const unsigned char *p = text;
    uint64_t depth = 0;
    int in_string = 0;

    if ((uint64_t)len > max_bytes)
        return PLAT_JSON_TOO_LARGE;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = p[i];
        if (in_string) {
            /* Skipping the escaped byte keeps \" from closing the string. A backslash as the last
               byte puts i past len, which ends the loop. */
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = 0;
            continue;
        }
        switch (c) {
        case '"':
            in_string = 1;
            break;
        case '{':
        case '[':
            if (++depth > max_depth)
                return PLAT_JSON_TOO_DEEP;
            break;
        case '}':
        case ']':
            if (depth > 0)
                depth--;
            break;
        default:
            break;
        }
    }
    return PLAT_JSON_WITHIN;
}
