// Hexadecimal and printable address text.
#include "addr_text.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

namespace {
// Value of one hexadecimal digit, or -1, which the caller tests before it combines two digits into
// a byte.
int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Family and length must agree, because the converters below trust length as the number of address
// bytes to read.
bool record_ok(const ip_addr_text_t *a)
{
    return a && ((a->family == 2 && a->length == 4) || (a->family == 10 && a->length == 16));
}
}  // namespace

extern "C" zumet hex_string2ip_addr(const char *text, ip_addr_text_t *out)
{
    if (!out)
        return ADDR_TEXT_ERR_PARSE;
    memset(out, 0, sizeof *out);
    if (!text)
        return ADDR_TEXT_ERR_PARSE;
    const size_t n = strlen(text);
    if (n != 0 && n != 8 && n != 32)
        return ADDR_TEXT_ERR_PARSE;
    // Built in a local record and copied out at the end, so a bad digit halfway leaves *out
    // cleared instead of half filled.
    ip_addr_text_t a{};
    a.family = n == 8 ? 2 : 10;
    a.length = n == 8 ? 4 : 16;
    for (size_t i = 0; i < n; i += 2) {
        // n is even here, so i + 1 stays inside the text. "c0" gives 12 and 0, and 12 << 4 | 0 is
        // 192.
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return ADDR_TEXT_ERR_PARSE;
        a.addr[i / 2] = (uint8_t)(hi << 4 | lo);
    }
    *out = a;
    return 0;
}

extern "C" zumet ip_addr2hex_string(const ip_addr_text_t *addr, char *out, size_t size)
{
    if (!out || size == 0)
        return ADDR_TEXT_ERR_PARSE;
    out[0] = '\0';
    // Two digits a byte and the ending zero: 4 * 2 + 1 = 9 bytes for IPv4, 16 * 2 + 1 = 33 for
    // IPv6.
    if (!record_ok(addr) || size < (size_t)addr->length * 2 + 1)
        return ADDR_TEXT_ERR_PARSE;
    static const char hex[] = "0123456789abcdef";
    for (uint8_t i = 0; i < addr->length; i++) {
        out[2 * i] = hex[addr->addr[i] >> 4];
        out[2 * i + 1] = hex[addr->addr[i] & 15];
    }
    out[addr->length * 2] = '\0';
    return 0;
}

extern "C" zumet ip_addr_string(const ip_addr_text_t *addr, char *out, size_t size)
{
    if (!out || size == 0)
        return ADDR_TEXT_ERR_PARSE;
    out[0] = '\0';
    if (!record_ok(addr))
        return ADDR_TEXT_ERR_PARSE;
    if (!inet_ntop(addr->family == 2 ? AF_INET : AF_INET6, addr->addr, out, (socklen_t)size)) {
        // Leaves an empty text after a failed conversion, as the earlier error returns do.
        out[0] = '\0';
        return ADDR_TEXT_ERR_PARSE;
    }
    return 0;
}
