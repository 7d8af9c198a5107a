// Bounded copies and named allocations of the framework's utility library.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "yfw_map.h"

#ifdef YFW_HAVE_OVRA
#include "ovra.h"
#endif

extern "C" {

#ifdef YFW_HAVE_OVRA
// Copies are named allocations, freed with ovra_named_free.
char *yfw_strdup(const char *text, const char *alloc_name)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *p = (char *)ovra_named_calloc_(n, 1, alloc_name);
    if (p)
        memcpy(p, text, n);
    return p;
}
#else
char *yfw_strdup(const char *text, const char *alloc_name)
{
    (void)alloc_name;  // no accounting without the OS layer's allocator
    if (!text)
        return nullptr;
    return strdup(text);
}

void ovra_named_free(void *p) { free(p); }
#endif

void __strcpy_to_buf(size_t size, char *dst, const char *src)
{
    if (!dst || size == 0)
        return;
    if (!src) {
        dst[0] = '\0';
        return;
    }
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void *yfw_gpb_alloc(size_t size, const char *alloc_name)
{
    (void)alloc_name;
    return calloc(1, size ? size : 1);
}

void yfw_gpb_free(void *p) { free(p); }

int yfw_strncpy_s(const char *caller, char *dst, size_t size, const char *src, size_t count)
{
    (void)caller;
    if (!dst || size == 0)
        return -1;
    dst[0] = '\0';
    if (!src)
        return -1;
    size_t n = strnlen(src, count);
    if (n >= size)
        return -1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return 0;
}

int yfw_strcpy_s(const char *caller, char *dst, size_t size, const char *src)
{
    return yfw_strncpy_s(caller, dst, size, src, size);
}

zumet yfw_map_copy_value(yfw_map_ctx ctx, const char *caller, char *dst, size_t size, const char *src)
{
    if (yfw_strcpy_s(caller, dst, size, src) == 0)
        return YFW_MAP_OK;
    YFW_ERR_AT(ctx, caller, "Invalid input parameters provided to yfw_strncpy_s");
    return YFW_MAP_ERR_INVALID_ARGS;
}

zumet yfw_map_format_value(yfw_map_ctx ctx, const char *caller, char *dst, size_t size, const char *fmt, ...)
{
    if (!dst || size == 0)
        return YFW_MAP_ERR_INVALID_ARGS;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(dst, size, fmt, ap);
    va_end(ap);
    if (n >= 0 && (size_t)n < size)
        return YFW_MAP_OK;
    dst[0] = '\0';
    YFW_ERR_AT(ctx, caller, "Formatted text of %d bytes does not fit its %zu-byte buffer", n, size);
    return YFW_MAP_ERR_INVALID_ARGS;
}

int yfw_map_copy_reg_text(const char *fn, const char *field, char *dst, const char *text)
{
    if (yfw_strcpy_s(fn, dst, YFW_MAP_REG_TEXT, text) == 0)
        return 0;
    fprintf(stderr, "%s: %s \"%s\" is longer than %d characters; left empty\n", fn, field, text ? text : "",
            YFW_MAP_REG_TEXT - 1);
    return -1;
}

void yfw_map_fill_registration(yfw_map_reg_mod_t *reg, const char *fn, const char *native_module, const char *oc_ns,
                               const char *description, const char *native_top, const char *oc_top,
                               yfw_map_walker_fn oc_to_native, yfw_map_walker_fn native_to_oc, uint32_t primary)
{
    if (!reg)
        return;
    int failed = 0;
    failed |= yfw_map_copy_reg_text(fn, "native namespace", reg->native_ns, yfw_map_native_ns(native_module));
    failed |= yfw_map_copy_reg_text(fn, "OpenConfig namespace", reg->oc_ns, oc_ns);
    failed |= yfw_map_copy_reg_text(fn, "description", reg->description, description);
    failed |= yfw_map_copy_reg_text(fn, "native top", reg->native_top, native_top);
    failed |= yfw_map_copy_reg_text(fn, "OpenConfig top", reg->oc_top, oc_top);
    if (failed) {
        // A record missing a text would claim trees it cannot tell apart
        // (an empty namespace matches any): it registers nothing instead.
        for (char *t : {reg->native_ns, reg->oc_ns, reg->description, reg->native_top, reg->oc_top})
            t[0] = '\0';
        reg->oc_to_native_fn = nullptr;
        reg->native_to_oc_fn = nullptr;
        fprintf(stderr, "%s: registration left empty\n", fn ? fn : "");
    } else {
        reg->oc_to_native_fn = oc_to_native;
        reg->native_to_oc_fn = native_to_oc;
    }
    reg->reg_word_a = 0;
    reg->primary_flag = failed ? 0 : primary;
}

int yfw_map_scan_int_after(const char *text, const char *prefix, int *out)
{
    const size_t n = prefix ? strlen(prefix) : 0;
    if (!text || !out || strncmp(text, prefix ? prefix : "", n) != 0)
        return 0;
    const char *p = text + n;
    while (isspace((unsigned char)*p))
        p++;
    if (!(isdigit((unsigned char)*p) || ((*p == '-' || *p == '+') && isdigit((unsigned char)p[1]))))
        return 0;
    errno = 0;
    long v = strtol(p, nullptr, 10);
    if (errno != 0 || v < INT_MIN || v > INT_MAX)
        return 0;
    *out = (int)v;
    return 1;
}

int yfw_strncat_s(const char *caller, char *dst, size_t size, const char *src, size_t count)
{
    (void)caller;
    if (!dst || size == 0 || !src)
        return -1;
    size_t have = strnlen(dst, size);
    if (have == size)
        return -1;
    size_t n = strnlen(src, count);
    if ((uint64_t)have + n >= size) {
        dst[0] = '\0';
        return -1;
    }
    memcpy(dst + have, src, n);
    dst[have + n] = '\0';
    return 0;
}

int yfw_strcat_s(const char *caller, char *dst, size_t size, const char *src)
{
    return yfw_strncat_s(caller, dst, size, src, size);
}

int yfw_strcmp_s(const char *caller, const char *s1, size_t bound, const char *s2, int *diff)
{
    (void)caller;
    if (!s1 || !s2 || !diff || bound == 0)
        return -1;
    *diff = strncmp(s1, s2, bound);
    return 0;
}

}  // extern "C"
