/* VRF directory names of the RIB's operational data. */
#include "rib_edm_text.h"

#include <string.h>

#include "dravo.h"

static const char hexdig[] = "0123456789abcdef";

uint32_t rib_edm_encode_vrf_dir_name(const char *name, char *out, size_t size)
{
    if (!name || !out || size == 0)
        return RIB_EDM_TEXT_ERR_ARG;
    size_t n = 0;
    for (const char *p = name; *p; p++) {
        size_t need = dravo_is_char_reserved(*p) || *p == '%' ? 3 : 1;
        if (n + need + 2 > size) {
            out[0] = '\0';
            return RIB_EDM_TEXT_ERR_ARG;
        }
        if (need == 3) {
            out[n++] = '%';
            out[n++] = hexdig[(unsigned char)*p >> 4];
            out[n++] = hexdig[(unsigned char)*p & 0xf];
        } else {
            out[n++] = *p;
        }
    }
    if (n + 2 > size) {
        out[0] = '\0';
        return RIB_EDM_TEXT_ERR_ARG;
    }
    out[n++] = '/';
    out[n] = '\0';
    return 0;
}

static int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint32_t rib_edm_decode_vrf_name(const char *encoded, char *out, size_t size)
{
    if (!encoded || !out || size == 0)
        return RIB_EDM_TEXT_ERR_ARG;
    size_t len = strlen(encoded);
    if (len && encoded[len - 1] == '/')
        len--;
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        char c = encoded[i];
        if (c == '%') {
            int hi = i + 2 < len ? hexval(encoded[i + 1]) : -1;
            int lo = hi >= 0 ? hexval(encoded[i + 2]) : -1;
            if (lo < 0 || (hi == 0 && lo == 0)) {
                out[0] = '\0';
                return RIB_EDM_TEXT_ERR_ARG;
            }
            c = (char)(hi << 4 | lo);
            i += 2;
        }
        if (n + 1 >= size) {
            out[0] = '\0';
            return RIB_EDM_TEXT_ERR_ARG;
        }
        out[n++] = c;
    }
    out[n] = '\0';
    return 0;
}
