/*
 * zeltf: the unit-test framework linked into the RIB library's test
 * program. Suites register folders of cases; the framework runs every
 * folder's setup once, then per row (in table order) tests setup, the case
 * and tests teardown, then folder teardown. A case ends early through
 * zeltf_pass or a hard check (the standard abort right after a failed
 * check): both are caught and tests teardown still runs.
 *
 * Single-threaded: every call comes from the thread that runs the cases.
 */
#ifndef ZELTF_H
#define ZELTF_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*zeltf_fn_t)(void);

/* One row of a test table; a row with a null name ends the table.
 * flags[0] is 1 on every row, flags[4] 1 on a long-running row. */
typedef struct zeltf_test_entry {
    const char *name;
    zeltf_fn_t fn;
    uint8_t flags[8];
} zeltf_test_entry_t;

typedef struct zeltf_folder_rec {
    const char *name;
    zeltf_fn_t folder_setup;
    zeltf_fn_t folder_teardown;
    zeltf_fn_t setup;
    zeltf_fn_t teardown;
    const zeltf_test_entry_t *tests;
} zeltf_folder_rec_t;

typedef struct zeltf_folder zeltf_folder_t;

/* The root folder that the program hands every suite's registration. */
zeltf_folder_t *zeltf_root(void);
/* Registers a folder under parent, copying the record and its table.
 * Null (with a log line) for a null or empty name, a name already
 * registered, or a row without a function. */
zeltf_folder_t *zeltf_create_test_folder_extended(zeltf_folder_t *parent, const zeltf_folder_rec_t *rec);
/* Registered folders in registration order; null past the last. */
const zeltf_folder_t *zeltf_folder_at(size_t i);
const zeltf_folder_t *zeltf_folder_find(const char *name);
const char *zeltf_folder_name(const zeltf_folder_t *f);
size_t zeltf_folder_case_count(const zeltf_folder_t *f);
const char *zeltf_folder_case_name(const zeltf_folder_t *f, size_t i);
/* Row index of a case, or -1. */
long zeltf_folder_case_find(const zeltf_folder_t *f, const char *name);

/* The folder's cookie: created zero-filled, one per folder run. */
void *zeltf_create_cookie(size_t size);
void *zeltf_get_cookie_(const char *file, const char *func, int line);
#define zeltf_get_cookie() zeltf_get_cookie_(__FILE__, __func__, __LINE__)
void zeltf_destroy_cookie(void);

/* Records one check; passed when cond is 1. A format that begins with the
 * byte 0xFF is a message without an Expected/Got prefix (the byte is not
 * printed). Returns cond != 0. */
int zeltf_check__(int zero, int cond, const char *text, const char *file, const char *func, int line,
                  const char *fmt, ...);
void zeltf_log_error_(const char *file, const char *func, int line, const char *fmt, ...);
#define zeltf_log_error(...) zeltf_log_error_(__FILE__, __func__, __LINE__, __VA_ARGS__)
/* True once the current case (inside a retry loop: the current iteration)
 * has a failed check or a logged error. */
bool zeltf_error_logged(void);
void zeltf_printf(const char *fmt, ...);
void zeltf_vprintf(const char *fmt, va_list ap);
/* Marks the case passed and ends it. Outside a case it only logs. */
void zeltf_pass(void);

/* A retry loop's record: current, count, sleep in ms, two words of the
 * framework's own, continue-on-failure. */
typedef struct zeltf_iteration {
    int32_t current;
    int32_t count;
    int32_t sleep_ms;
    int32_t fw_depth;
    int32_t fw_reserved;
    int32_t continue_on_failure;
} zeltf_iteration_t;
void zeltf_set_iteration_start(zeltf_iteration_t *it);
void zeltf_reset_iteration_error(zeltf_iteration_t *it);
void zeltf_set_iteration_end(zeltf_iteration_t *it);

/* Configuration: applies lines through the applier the program installed
 * (true on success); rollback undoes what the case applied. Without an
 * applier both log that none is installed and fail. */
typedef bool (*zeltf_config_apply_fn)(const char *text, char *err, size_t errsz);
typedef bool (*zeltf_config_rollback_fn)(char *err, size_t errsz);
void zeltf_set_config_handlers(zeltf_config_apply_fn apply, zeltf_config_rollback_fn rollback);
bool zeltf_set_config_with_result(int with_result, const char *text);
bool zeltf_rollback_configs(int with_result);

/* Settings such as "WAIT_SECS" (default 2). */
bool zeltf_setting_known(const char *name);
bool zeltf_setting_set(const char *name, long value);
long zeltf_setting_get(const char *name);

/* Running. Result lines ("PASS|FAIL|SKIP FOLDER/CASE", failed checks'
 * messages indented below) go to out; the case log to log. */
typedef struct zeltf_totals {
    unsigned passed;
    unsigned failed;
    unsigned skipped;
} zeltf_totals_t;
void zeltf_set_streams(FILE *out, FILE *log);
/* Marks a case to be skipped with a reason; false for an unknown name. */
bool zeltf_skip_case(const char *folder, const char *test, const char *text);
/* Runs a folder: every row when names is null, else the named rows in
 * table order. False (nothing run) when a name is unknown. */
bool zeltf_run_folder(const zeltf_folder_t *f, const char *const *names, size_t nnames, zeltf_totals_t *t);
/* Drops every folder, skip and setting (for tests of the framework). */
void zeltf_reset(void);

#ifdef __cplusplus
}
#endif

#endif
