/* Check forms and the retry loop. */
#define _POSIX_C_SOURCE 200809L
#include "coprin_test_check.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zumet.h"

/* Compares values for test cases, reports mismatches with a uniform text, and runs the loop that
   repeats a block until it logs no error. The typed checks build an "Expected, Got" prefix and
   hand it to finish through the FINISH macro, which adds the caller's own message and aborts when
   the check is hard. The retry loop is driven in the order begin, next until it returns false,
   then finish. It judges a try by the shared error log rather than by a return value, and sleeps
   between tries through a replaceable function pointer. */
static void sleep_real(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    /* nanosleep writes the time still to go back into ts, so a sleep broken by a signal carries on
       with the remainder instead of ending early. */
    while (nanosleep(&ts, &ts) != 0) {
    }
}

/* The retry loop sleeps through this pointer, so storing another function here changes or removes
   its waits. */
void (*coprin_test_sleep_ms)(int ms) = sleep_real;

/* Records the check with prefix + the caller's own message. */
static int finish(int hard, int cond, const char *text, const char *file, const char *func, int line,
                  const char *prefix, const char *fmt, va_list ap)
{
    /* A passing check returns before anything is formatted, so it costs little and leaves no trace
       in the log. */
    if (cond)
        return 1;
    char msg[4096];
    vsnprintf(msg, sizeof(msg), fmt ? fmt : "", ap);
    if (prefix)
        zeltf_check__(0, 0, text, file, func, line, "%s%s", prefix, msg);
    else
        zeltf_check__(0, 0, text, file, func, line, "\xff%s", msg);
    /* The failure is reported first, so that the reason is on record when the process ends. */
    if (hard)
        abort();
    return 0;
}

/* Must be a macro, since va_start has to run in the variadic function itself. It returns from that
   function and expects hard, text, file, func, line and fmt to be in scope under these names. */
#define FINISH(prefix_cond, prefix)                                                  \
    do {                                                                             \
        va_list ap;                                                                  \
        va_start(ap, fmt);                                                           \
        int r_ = finish(hard, (prefix_cond), text, file, func, line, prefix, fmt, ap); \
        va_end(ap);                                                                  \
        return r_;                                                                   \
    } while (0)

int coprin_test_check_eq_u(int hard, uint32_t expected, uint32_t got, const char *text, const char *file,
                           const char *func, int line, const char *fmt, ...)
{
    char p[96];
    snprintf(p, sizeof(p), "Expected: %u, Got: %u. ", expected, got);
    FINISH(expected == got, p);
}

int coprin_test_check_eq_d(int hard, int64_t expected, int64_t got, const char *text, const char *file,
                           const char *func, int line, const char *fmt, ...)
{
    char p[96];
    snprintf(p, sizeof(p), "Expected: %" PRId64 ", Got: %" PRId64 ". ", expected, got);
    FINISH(expected == got, p);
}

int coprin_test_check_eq_x(int hard, uint32_t expected, uint32_t got, const char *text, const char *file,
                           const char *func, int line, const char *fmt, ...)
{
    char p[96];
    snprintf(p, sizeof(p), "Expected: 0x%08X, Got: 0x%08X. ", expected, got);
    FINISH(expected == got, p);
}

int coprin_test_check_ge_u(int hard, uint32_t expected, uint32_t got, const char *text, const char *file,
                           const char *func, int line, const char *fmt, ...)
{
    char p[96];
    /* The values are printed with got first, to read as a sentence: expected 3 and got 5 give
       "Expected: 5 to be Great/Eq to: 3", and the check passes. */
    snprintf(p, sizeof(p), "Expected: %u to be Great/Eq to: %u. ", got, expected);
    FINISH(got >= expected, p);
}

int coprin_test_check_str(int hard, const char *expected, const char *got, const char *text, const char *file,
                          const char *func, int line, const char *fmt, ...)
{
    char p[1024];
    const char *e = expected ? expected : "(null)", *g = got ? got : "(null)";
    snprintf(p, sizeof(p), "Expected: %s, Got: %s. ", e, g);
    /* A null on either side fails the check, even when both are null. The comparison uses the full
       strings; only the printed prefix is cut to the buffer. */
    FINISH(expected && got && strcmp(expected, got) == 0, p);
}

int coprin_test_check_rc(int hard, coprin_test_result_text_fn to_text, int expected, int got, const char *text,
                         const char *file, const char *func, int line, const char *fmt, ...)
{
    char p[512];
    /* Without a to_text function the names show as "?", and the numbers still tell the results
       apart. */
    snprintf(p, sizeof(p), "Expected: %s (%d), Got: %s (%d). ", to_text ? to_text(expected) : "?", expected,
             to_text ? to_text(got) : "?", got);
    FINISH(expected == got, p);
}

int coprin_test_check_err(int hard, uint32_t code, const char *text, const char *file, const char *func, int line,
                          const char *fmt, ...)
{
    char p[512];
    const char *own = fmt ? fmt : "";
    /* The separator is added only if the caller gave a message, so the text does not end in a
       stray full stop. */
    snprintf(p, sizeof(p), "zumet=0x%x (%s)%s", code, zumet_strerror(code), own[0] ? ". " : "");
    FINISH(code == 0, p);
}

int coprin_test_check_true(int hard, int cond, const char *text, const char *file, const char *func, int line,
                           const char *fmt, ...)
{
    FINISH(cond, NULL);
}

int coprin_test_check_logged(int cond, const char *text, const char *file, const char *func, int line,
                             const char *fmt, ...)
{
    /* A failure here goes straight to the error log and does not abort, unlike a hard check. */
    if (cond)
        return 1;
    char msg[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt ? fmt : "", ap);
    va_end(ap);
    zeltf_log_error_(file, func, line, "Failed: %s. %s", text, msg);
    return 0;
}

int coprin_test_check_ok_(const char *file, const char *func, int line, const char *fmt, ...)
{
    /* These two locals stand in for parameters that FINISH reads; hard is 0, so this check reports
       and returns. */
    const char *text = "!zeltf_error_logged()";
    int hard = 0;
    FINISH(!zeltf_error_logged(), "Expected no logged errors. ");
}

void coprin_test_try_begin(coprin_test_try_t *t, int n, int sleep_ms, const char *file, const char *func, int line)
{
    memset(t, 0, sizeof(*t));
    t->it.count = n;
    t->it.sleep_ms = sleep_ms;
    t->file = file;
    t->func = func;
    t->line = line;
    zeltf_set_iteration_start(&t->it);
    /* Set after zeltf_set_iteration_start, so tries are counted from 1 whatever that call leaves
       in the structure. */
    t->it.current = 1;
}

bool coprin_test_try_next(coprin_test_try_t *t)
{
    zeltf_iteration_t *it = &t->it;
    /* ran tells that a try has just been run and its outcome is still to be judged; on the first
       call it is 0 and this part is skipped. */
    if (t->ran) {
        t->ran = 0;
        if (!zeltf_error_logged()) {
            zeltf_printf("Iteration %d of %d passed.\n", it->current, it->count);
            return false;
        }
        /* With a count of 3, current becomes 2 and 3 after the first two failures and the loop
           goes on. The third failure makes it 4, and 4 - 1 >= 3 ends the loop with the error still
           logged for coprin_test_try_finish to find. */
        it->current++;
        if (it->current - 1 >= it->count)
            return false;
    }
    /* A count of zero or less runs the block not even once. */
    if (it->count <= 0 || it->current > it->count)
        return false;
    /* The last try is announced before it runs, and before the error reset below. */
    if (it->current == it->count)
        zeltf_set_iteration_end(it);
    /* Comes after the outcome of the previous try has been read above; done earlier, it would make
       a failed try look passed. */
    zeltf_reset_iteration_error(it);
    if (it->current > 1) {
        zeltf_printf("Iteration %d of %d failed. Sleep %dms\n", it->current - 1, it->count, it->sleep_ms);
        coprin_test_sleep_ms(it->sleep_ms);
    }
    t->ran = 1;
    return true;
}

void coprin_test_try_finish(coprin_test_try_t *t)
{
    zeltf_iteration_t *it = &t->it;
    zeltf_set_iteration_end(it);
    int total = it->count * it->sleep_ms;
    /* With continue_on_failure the loop's failure is logged and the case goes on; otherwise the
       hard check below aborts. */
    if (it->continue_on_failure) {
        if (zeltf_error_logged())
            zeltf_log_error_(t->file, t->func, t->line,
                             "Failed: !zeltf_error_logged(). TRY Loop failed after %d iterations, total %d ms",
                             it->count, total);
        return;
    }
    coprin_test_check_true(1, !zeltf_error_logged(), "!zeltf_error_logged()", t->file, t->func, t->line,
                           "TRY Loop failed after %d iterations, total %d ms", it->count, total);
}
