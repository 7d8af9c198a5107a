/*
 * Check forms over zeltf_check__ and zeltf_log_error_, and the retry loop
 * in which cases wait for the RIB. Every form records the condition's
 * source text and the caller's place; the hard forms (ZCHK_*) end the case
 * with the standard abort when the condition is false, the soft forms
 * (ZSOFT_*) record the failure and go on.
 */
#ifndef COPRIN_TEST_CHECK_H
#define COPRIN_TEST_CHECK_H

#include <stdbool.h>
#include <stdint.h>

#include "zeltf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const char *(*coprin_test_result_text_fn)(int result);

int coprin_test_check_eq_u(int hard, uint32_t expected, uint32_t got, const char *text, const char *file,
                           const char *func, int line, const char *fmt, ...);
int coprin_test_check_eq_d(int hard, int64_t expected, int64_t got, const char *text, const char *file,
                           const char *func, int line, const char *fmt, ...);
int coprin_test_check_eq_x(int hard, uint32_t expected, uint32_t got, const char *text, const char *file,
                           const char *func, int line, const char *fmt, ...);
int coprin_test_check_ge_u(int hard, uint32_t expected, uint32_t got, const char *text, const char *file,
                           const char *func, int line, const char *fmt, ...);
int coprin_test_check_str(int hard, const char *expected, const char *got, const char *text, const char *file,
                          const char *func, int line, const char *fmt, ...);
int coprin_test_check_rc(int hard, coprin_test_result_text_fn to_text, int expected, int got, const char *text,
                         const char *file, const char *func, int line, const char *fmt, ...);
int coprin_test_check_err(int hard, uint32_t code, const char *text, const char *file, const char *func, int line,
                          const char *fmt, ...);
int coprin_test_check_true(int hard, int cond, const char *text, const char *file, const char *func, int line,
                           const char *fmt, ...);
/* Logs "Failed: TEXT. MESSAGE" when cond is false; the case goes on. */
int coprin_test_check_logged(int cond, const char *text, const char *file, const char *func, int line,
                             const char *fmt, ...);
/* Soft: "Expected no logged errors. MESSAGE" when an error is logged. */
int coprin_test_check_ok_(const char *file, const char *func, int line, const char *fmt, ...);

#define CT_PLACE __FILE__, __func__, __LINE__

#define ZCHK_EQ(e, g, ...) coprin_test_check_eq_u(1, (uint32_t)(e), (uint32_t)(g), #e ", " #g, CT_PLACE, __VA_ARGS__)
#define ZSOFT_EQ(e, g, ...) coprin_test_check_eq_u(0, (uint32_t)(e), (uint32_t)(g), #e ", " #g, CT_PLACE, __VA_ARGS__)
#define ZCHK_EQ_D(e, g, ...) coprin_test_check_eq_d(1, (int64_t)(e), (int64_t)(g), #e ", " #g, CT_PLACE, __VA_ARGS__)
#define ZSOFT_EQ_D(e, g, ...) coprin_test_check_eq_d(0, (int64_t)(e), (int64_t)(g), #e ", " #g, CT_PLACE, __VA_ARGS__)
#define ZCHK_EQ_X(e, g, ...) coprin_test_check_eq_x(1, (uint32_t)(e), (uint32_t)(g), #e ", " #g, CT_PLACE, __VA_ARGS__)
#define ZSOFT_EQ_X(e, g, ...) coprin_test_check_eq_x(0, (uint32_t)(e), (uint32_t)(g), #e ", " #g, CT_PLACE, __VA_ARGS__)
#define ZCHK_GE(e, g, ...) coprin_test_check_ge_u(1, (uint32_t)(e), (uint32_t)(g), #e ", " #g, CT_PLACE, __VA_ARGS__)
#define ZSOFT_GE(e, g, ...) coprin_test_check_ge_u(0, (uint32_t)(e), (uint32_t)(g), #e ", " #g, CT_PLACE, __VA_ARGS__)
#define ZCHK_STR(e, g, ...) coprin_test_check_str(1, (e), (g), #e ", " #g, CT_PLACE, __VA_ARGS__)
#define ZCHK_RC(fn, e, g, ...) coprin_test_check_rc(1, (fn), (int)(e), (int)(g), #e ", " #g, CT_PLACE, __VA_ARGS__)
#define ZSOFT_RC(fn, e, g, ...) coprin_test_check_rc(0, (fn), (int)(e), (int)(g), #e ", " #g, CT_PLACE, __VA_ARGS__)
#define ZCHK_ERR(rc, ...) coprin_test_check_err(1, (uint32_t)(rc), #rc, CT_PLACE, __VA_ARGS__)
#define ZSOFT_ERR(rc, ...) coprin_test_check_err(0, (uint32_t)(rc), #rc, CT_PLACE, __VA_ARGS__)
#define ZCHK(c, ...) coprin_test_check_true(1, !!(c), #c, CT_PLACE, __VA_ARGS__)
#define ZSOFT(c, ...) coprin_test_check_true(0, !!(c), #c, CT_PLACE, __VA_ARGS__)
#define ZLOG_UNLESS(c, ...) coprin_test_check_logged(!!(c), #c, CT_PLACE, __VA_ARGS__)
#define zeltf_check_ok(...) coprin_test_check_ok_(CT_PLACE, "" __VA_ARGS__)

/* The retry loop: N iterations, S ms apart, over the body that follows.
 *     CT_TRY(250, 10) { ...soft checks... }
 * ends the case (or, with continue-on-failure, logs) when the last
 * iteration still failed. */
typedef struct coprin_test_try {
    zeltf_iteration_t it;
    int ran;
    const char *file, *func;
    int line;
} coprin_test_try_t;

void coprin_test_try_begin(coprin_test_try_t *t, int n, int sleep_ms, const char *file, const char *func, int line);
/* True when the body is to run (again). */
bool coprin_test_try_next(coprin_test_try_t *t);
/* Closes the loop and makes its final check. */
void coprin_test_try_finish(coprin_test_try_t *t);

#define CT_TRY_NAMED(t, n, s)                                                                                \
    for (coprin_test_try_begin(&(t), (n), (s), CT_PLACE); coprin_test_try_next(&(t)) || (coprin_test_try_finish(&(t)), 0);)
#define CT_TRY_CAT2(a, b) a##b
#define CT_TRY_CAT(a, b) CT_TRY_CAT2(a, b)
#define CT_TRY(n, s) coprin_test_try_t CT_TRY_CAT(ct_try_, __LINE__); CT_TRY_NAMED(CT_TRY_CAT(ct_try_, __LINE__), n, s)

/* Sleeps in the retry loop go through this hook (tests count them). */
extern void (*coprin_test_sleep_ms)(int ms);

#ifdef __cplusplus
}
#endif

#endif
