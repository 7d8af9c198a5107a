/*
 * zumet: the 32-bit return code of the platform's error scheme, and the
 * error-code service that turns codes into text.
 *
 * Layout: bits 31..28 class, bits 27..15 component group (13 bits), bits
 * 14..0 code within the group. 0 is success. A group registers its texts
 * once per process; zumet_strerror() of a code whose group is not
 * registered gives the stable fallback "unknown error 0x%08x". Codes of
 * group 0 are errno values as functions return them bare (22) or with a
 * class (0xa0000016): their text is the system's error text.
 *
 * Thread safety: every function may be called from any thread.
 */
#ifndef ZUMET_H
#define ZUMET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t zumet;

#define ZUMET_OK ((zumet)0)

#define ZUMET_CLASS(z) (((uint32_t)(z) >> 28) & 0xfu)
#define ZUMET_GROUP(z) (((uint32_t)(z) >> 15) & 0x1fffu)
#define ZUMET_CODE(z) ((uint32_t)(z) & 0x7fffu)
#define ZUMET_MAKE(cls, group, code) \
    ((zumet)((((uint32_t)(cls) & 0xfu) << 28) | (((uint32_t)(group) & 0x1fffu) << 15) | ((uint32_t)(code) & 0x7fffu)))

/* Group of the platform's own errors that carry a POSIX errno as code. */
#define ZUMET_GROUP_ERRNO 1u
#define ZUMET_CLASS_ERROR 0xau

/* A code of the errno group; zumet_from_errno(0) is ZUMET_OK. */
zumet zumet_from_errno(int err);
/* The errno a code of the errno group carries, or 0 for any other code. */
int zumet_to_errno(zumet z);

/* One text of a group. The text must stay valid for the process's life. */
typedef struct zumet_text {
    zumet code;
    const char *text;
} zumet_text;

/*
 * Registers the texts of a group. A code matches an entry when the whole
 * value is equal, else when group and code bits are equal (class ignored).
 * Registering a group again replaces its table. The table and names are not
 * copied and must stay valid. Returns 0, or an errno-group code (EINVAL for
 * group 0 or a text whose code belongs to another group).
 */
zumet zumet_register_group(uint32_t group, const char *group_name, const zumet_text *texts, size_t count);

/*
 * Makes a table known under a library name ("zumet/libcoprin_error.dll"),
 * without registering it; zumet_register_dll() with that name registers it.
 * Usually called from ZUMET_DECLARE_DLL in the library that owns the codes.
 */
zumet zumet_declare_dll(const char *dll, uint32_t group, const char *group_name, const zumet_text *texts,
                        size_t count);

/*
 * Registers the error texts of a group from its text library. Returns 0,
 * ENOENT (errno group) when no table was declared under that name, EINVAL
 * when the declared table belongs to another group.
 */
zumet zumet_register_dll(uint32_t group, const char *dll);

/* 1 when the group has registered texts, else 0. */
int zumet_group_registered(uint32_t group);

/*
 * Text of a code. Never NULL. Registered texts are constant; a fallback text
 * lives in a per-thread buffer valid until this thread's next call.
 */
const char *zumet_strerror(zumet z);

/* Same as zumet_strerror, copied into buf (always terminated). Returns buf. */
char *zumet_strerror_r(zumet z, char *buf, size_t len);

/*
 * Platform-specific text of a 64-bit word: the registered text when the word
 * is a registered code (high 32 bits zero), else NULL.
 */
const char *sp_zumet_strerror(uint64_t word);

#ifdef __cplusplus
}
#endif

/*
 * Declares a text table at load time. Place it in the shared library or
 * program that owns the codes: a static archive drops an object nobody
 * references, so in a static library reference the table from code.
 */
#ifdef __cplusplus
#define ZUMET_DECLARE_DLL(tag, dll, group, group_name, table)                                                   \
    namespace {                                                                                                 \
    [[maybe_unused]] const int zumet_declared_##tag =                                                           \
        (zumet_declare_dll((dll), (group), (group_name), (table), sizeof(table) / sizeof((table)[0])), 0);      \
    }
#else
#define ZUMET_DECLARE_DLL(tag, dll, group, group_name, table)                                                   \
    __attribute__((constructor)) static void zumet_declare_##tag(void)                                          \
    {                                                                                                           \
        zumet_declare_dll((dll), (group), (group_name), (table), sizeof(table) / sizeof((table)[0]));           \
    }
#endif

#endif
