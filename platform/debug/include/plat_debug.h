/*
 * Debug flags and filtered debug prints.
 *
 * A program keeps an array of flag records, initialises each with
 * debug_init_event() and registers the array under a debug path
 * ("/debug/ssh/") with debug_register(). A flag is on while the second word
 * of its record (`on`) is non-zero; programs test it without a lock
 * (DEBUG_FLAG_ON) and then call buginf(), which writes one line to the debug
 * log "/var/log/debug" under the runtime root, unless a filter installed on
 * the flag refuses the line's filter arguments.
 *
 * Flags change through debug_set()/debug_unset() (by path and flag name), on
 * the caller's thread; the registered change callback runs there too.
 * Flags turned on before a program starts are the platform fact
 * "debug_flags": full flag paths ("/debug/ssh/scpsvr") apart by blanks,
 * which debug_register() turns on (without a change callback).
 *
 * debug_register() also binds its path in the data store: an item
 * "<path><flag>" turns that flag on or off, through debug_set() or
 * debug_unset() with the change callback (on evm, or the data store's
 * thread without one). Items there at registration override the fact; later
 * writes and removals follow. A flag item, a non-zero number (as a number or
 * level where the flag takes one) or a non-empty text (as a list name where
 * the flag takes one) turns it on; 0, an empty text, another type or a
 * removal turns it off. Without a reachable data store the fact alone holds.
 */
#ifndef PLAT_DEBUG_H
#define PLAT_DEBUG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Value kinds a flag accepts (bit set) and that an item carries. */
#define DEBUG_VALUE_BOOL 0x1u   /* on or off */
#define DEBUG_VALUE_NUMBER 0x2u /* on with a number */
#define DEBUG_VALUE_LEVEL 0x4u  /* on with a level number */
#define DEBUG_VALUE_TEXT 0x8u   /* on with a text (a list name) */

/* Change event types handed to the change callback. */
#define DEBUG_EVENT_SET 1
#define DEBUG_EVENT_REMOVE 2

#define DEBUG_NAME_MAX 64
#define DEBUG_PRESET_FACT "debug_flags"
#define DEBUG_TEXT_MAX 256

typedef struct debug_ctx *debug_handle_t;

/* One flag record. Only `on` is read by programs; the rest is the library's. */
typedef struct debug_flag {
    debug_handle_t handle; /* set by debug_init_event */
    volatile uint64_t on;  /* non-zero while the flag is on */
} debug_flag_t;

#define DEBUG_FLAG_ON(f) (__atomic_load_n(&(f)->on, __ATOMIC_RELAXED) != 0)

/* The value of a change: its kind and a number or a text. */
typedef struct debug_item {
    uint32_t value_kind;
    uint64_t number;
    char text[DEBUG_TEXT_MAX];
} debug_item_t;

/* Change callback: type DEBUG_EVENT_SET or DEBUG_EVENT_REMOVE. */
typedef void (*debug_change_cb)(int type, debug_handle_t handle, const debug_item_t *item);

/* Line filter: non-zero lets the line through. */
typedef int (*debug_filter_fn)(void *filter_ctx, const void *arg1, uintptr_t arg2);

/*
 * Initialises flag record `flag`, slot `index` of `array`, with its name
 * (at most 63 characters) and the value kinds it accepts. mode is kept for
 * information. Returns 0, or an errno-group zumet (EINVAL for a null or
 * over-long name, a record that is not array[index], or index above 255;
 * EEXIST when the name is already used in the array).
 */
zumet debug_init_event(debug_flag_t *flag, debug_flag_t *array, int index, uint32_t mode, const char *name,
                       uint32_t value_kinds);

/*
 * Registers the flags initialised in array under path (a "/debug/..." path
 * ending in "/"); evm is the caller's event manager (kept), cb the change
 * callback or null. Returns 0, or EINVAL (bad path, no initialised flag),
 * EEXIST (path already registered).
 */
zumet debug_register(const char *path, debug_flag_t *array, void *evm, debug_change_cb cb, void *reserved1,
                     uint64_t reserved2, uint64_t reserved3);

/* Kind and value of a change item. Returns 0 or EINVAL for a null item. */
zumet debug_get_type_value(const debug_item_t *item, uint32_t *value_kind, uint64_t *number, const char **text);

/* The flag record of a handle (null for a null handle). */
void *debug_get_app_reference(debug_handle_t handle);

/* The flag's name (null for a null handle). */
const char *debug_get_name(debug_handle_t handle);

/*
 * Installs (or with fn null removes) the line filter of a flag. Returns 0
 * or EINVAL for a null handle.
 */
zumet debug_install_filter(debug_handle_t handle, debug_filter_fn fn, void *filter_ctx);

/*
 * Turns a flag on with a value (value_kind one of the kinds it accepts), or
 * off, by registered path and flag name. Runs the change callback on the
 * caller's thread. Returns 0, ENOENT (no such path or flag), EINVAL (a value
 * kind the flag does not accept).
 */
zumet debug_set(const char *path, const char *flag_name, const debug_item_t *item);
zumet debug_unset(const char *path, const char *flag_name);

/*
 * Writes a debug line for a flag that is on: the format applied to the
 * values, after the filter (when installed) accepted filter_arg1 and
 * filter_arg2. Returns 1 when written, 0 when not.
 */
int buginf(const debug_flag_t *flag, const void *filter_arg1, uintptr_t filter_arg2, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int vbuginf(const debug_flag_t *flag, const void *filter_arg1, uintptr_t filter_arg2, const char *fmt, va_list ap);

/* Host path of the debug log (for tools and tests). */
const char *debug_log_path(void);

#ifdef __cplusplus
}
#endif

#endif
