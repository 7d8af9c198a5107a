/*
 * The framework's registry (folders, skips, settings) and its runner. A
 * case's early end (zeltf_pass, or the standard abort after a failed hard
 * check) comes back to the runner through siglongjmp from the abort
 * handler; an abort while no case callback runs stops the program as
 * usual. Messages of a failed check are kept per case (and, inside a retry
 * loop, per iteration until the iteration is over).
 */
#define _POSIX_C_SOURCE 200809L
#include "zeltf.h"

#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

/* Keeps registered folders, skips and the state of the running case in one static record, g, and
   runs folders against it. Failed checks and logged errors pass through vrecord and
   record_failure, which add to the iteration's count inside a retry loop and to the case's count
   otherwise. zeltf_run_folder sends each callback through guarded, folds leftover iteration errors
   with close_loops, then reads the counts to choose the result line and total. begin_case_state
   must come before a row's callbacks, since the counts and message buffers are reused from row to
   row. */
struct zeltf_folder {
    char *name;
    zeltf_fn_t folder_setup, folder_teardown, setup, teardown;
    zeltf_test_entry_t *tests;
    size_t ntests;
};

/* All three strings are copies owned by the record and freed in zeltf_reset. */
struct zeltf_skip {
    char *folder, *test, *text;
};

/* A growing text of message lines. */
struct zeltf_text {
    /* Null until the first append; afterwards the text is NUL-terminated, and cap covers the
       terminator while len does not. */
    char *buf;
    size_t len, cap;
};

/* Null streams stand for stdout and stderr. The root only serves as a parent for registration: it
   is not in folders, so it is never run or freed. */
static struct {
    zeltf_folder_t root;
    zeltf_folder_t **folders;
    size_t nfolders;
    struct zeltf_skip *skips;
    size_t nskips;
    long wait_secs;
    FILE *out, *log;
    /* Run state. */
    sigjmp_buf *jmp;
    void *cookie;
    bool in_case;
    bool pass_called;
    unsigned case_errors;
    struct zeltf_text case_msgs;
    /* Number of retry loops open now; 0 sends a failure straight to the case. */
    int iter_depth;
    /* May stay above 0 after the loop has closed, until it is reset or folded into the case. */
    unsigned iter_errors;
    struct zeltf_text iter_msgs;
    zeltf_config_apply_fn cfg_apply;
    zeltf_config_rollback_fn cfg_rollback;
} g = {.root = {.name = (char *)"root"}, .wait_secs = 2};

static FILE *out_stream(void) { return g.out ? g.out : stdout; }
static FILE *log_stream(void) { return g.log ? g.log : stderr; }

/* Appends n bytes, growing the buffer by doubling from 256. With len 250 and n 10, 261 bytes are
   needed including the terminator, so the capacity becomes 512. */
static void text_append(struct zeltf_text *t, const char *s, size_t n)
{
    if (t->len + n + 1 > t->cap) {
        size_t cap = t->cap ? t->cap : 256;
        while (cap < t->len + n + 1)
            cap *= 2;
        /* The result goes to a separate pointer because a failed realloc leaves the old buffer
           valid, so the messages collected so far are kept. */
        char *nb = realloc(t->buf, cap);
        if (!nb)
            return; /* the message is lost, the failure is still counted */
        t->buf = nb;
        t->cap = cap;
    }
    memcpy(t->buf + t->len, s, n);
    t->len += n;
    t->buf[t->len] = '\0';
}

/* Empties the text but keeps its buffer for the next case or iteration. */
static void text_clear(struct zeltf_text *t)
{
    t->len = 0;
    if (t->buf)
        t->buf[0] = '\0';
}

static void text_free(struct zeltf_text *t)
{
    free(t->buf);
    t->buf = NULL;
    t->len = t->cap = 0;
}

static char *dup_text(const char *s)
{
    size_t n = strlen(s) + 1;
    char *d = malloc(n);
    if (d)
        memcpy(d, s, n);
    return d;
}

/* Cuts the path to what follows the last slash, so "a/b/x.c" gives "x.c"; a null file gives "?". */
static const char *base_name(const char *file)
{
    const char *s = file ? strrchr(file, '/') : NULL;
    return s ? s + 1 : (file ? file : "?");
}

/* ---- registry ---- */

zeltf_folder_t *zeltf_root(void) { return &g.root; }

const zeltf_folder_t *zeltf_folder_at(size_t i) { return i < g.nfolders ? g.folders[i] : NULL; }

const zeltf_folder_t *zeltf_folder_find(const char *name)
{
    for (size_t i = 0; name && i < g.nfolders; i++)
        if (strcmp(g.folders[i]->name, name) == 0)
            return g.folders[i];
    return NULL;
}

const char *zeltf_folder_name(const zeltf_folder_t *f) { return f->name; }
size_t zeltf_folder_case_count(const zeltf_folder_t *f) { return f->ntests; }
const char *zeltf_folder_case_name(const zeltf_folder_t *f, size_t i) { return i < f->ntests ? f->tests[i].name : NULL; }

/* Takes the first row with the name, so a repeated name in a table resolves to its earliest row. A
   null name gives -1. */
long zeltf_folder_case_find(const zeltf_folder_t *f, const char *name)
{
    for (size_t i = 0; name && i < f->ntests; i++)
        if (strcmp(f->tests[i].name, name) == 0)
            return (long)i;
    return -1;
}

/* Frees just the first ntests names, so ntests must match the rows filled so far when a half-built
   folder is dropped. The cast removes const from names that the folder itself allocated. */
static void folder_free(zeltf_folder_t *f)
{
    for (size_t i = 0; i < f->ntests; i++)
        free((char *)f->tests[i].name);
    free(f->tests);
    free(f->name);
    free(f);
}

zeltf_folder_t *zeltf_create_test_folder_extended(zeltf_folder_t *parent, const zeltf_folder_rec_t *rec)
{
    /* The parent is tested for null and not used further: all folders share one flat list, and so
       one namespace. */
    if (!parent || !rec || !rec->name || !rec->name[0]) {
        fprintf(log_stream(), "zeltf: folder refused: no parent, record or name\n");
        return NULL;
    }
    if (zeltf_folder_find(rec->name)) {
        fprintf(log_stream(), "zeltf: folder %s refused: already registered\n", rec->name);
        return NULL;
    }
    /* Counts the rows before the null-named end row; a null table counts as 0 and gives an empty
       folder. */
    size_t n = 0;
    while (rec->tests && rec->tests[n].name)
        n++;
    zeltf_folder_t *f = calloc(1, sizeof(*f));
    zeltf_folder_t **nf = realloc(g.folders, (g.nfolders + 1) * sizeof(*nf));
    if (!f || !nf) {
        /* If only the folder's allocation failed, realloc may already have moved the list, so the
           new pointer has to be stored or g.folders would point at freed memory. */
        free(f);
        if (nf)
            g.folders = nf;
        fprintf(log_stream(), "zeltf: folder %s refused: out of memory\n", rec->name);
        return NULL;
    }
    g.folders = nf;
    f->name = dup_text(rec->name);
    f->folder_setup = rec->folder_setup;
    f->folder_teardown = rec->folder_teardown;
    f->setup = rec->setup;
    f->teardown = rec->teardown;
    /* At least one element is requested, because calloc of zero elements may return null and would
       then look like a failed allocation. */
    f->tests = calloc(n ? n : 1, sizeof(*f->tests));
    if (!f->name || !f->tests) {
        folder_free(f);
        return NULL;
    }
    for (size_t i = 0; i < n; i++) {
        if (!rec->tests[i].fn || !rec->tests[i].name[0]) {
            fprintf(log_stream(), "zeltf: folder %s refused: row %zu has no case\n", rec->name, i);
            /* Rows 0 to i-1 are complete, so this count makes folder_free release exactly their
               names. */
            f->ntests = i;
            folder_free(f);
            return NULL;
        }
        /* Copies the whole row, then replaces the name with an owned copy, so the caller's table
           and strings need not outlive the call. */
        f->tests[i] = rec->tests[i];
        f->tests[i].name = dup_text(rec->tests[i].name);
        /* The row is counted before its name is tested; if the copy failed, the name is null and
           freeing it does nothing. */
        f->ntests = i + 1;
        if (!f->tests[i].name) {
            folder_free(f);
            return NULL;
        }
    }
    /* The folder joins the list only once it is complete, so a refused registration leaves nothing
       to be found by name. */
    g.folders[g.nfolders++] = f;
    return f;
}

/* ---- cookie ---- */

void *zeltf_create_cookie(size_t size)
{
    /* A second call replaces the cookie, so pointers to the earlier one become invalid. */
    free(g.cookie);
    /* Zero-filled: a half-done setup leaves fields that teardown reads. */
    g.cookie = calloc(1, size ? size : 1);
    if (!g.cookie) {
        fprintf(log_stream(), "zeltf: cookie of %zu bytes: out of memory\n", size);
        abort();
    }
    return g.cookie;
}

void *zeltf_get_cookie_(const char *file, const char *func, int line)
{
    if (!g.cookie) {
        /* The error is logged before the abort so that the runner, on catching it, already has the
           reason among the messages. Outside a callback the abort ends the program. */
        zeltf_log_error_(file, func, line, "No cookie: folder setup did not create one");
        abort();
    }
    return g.cookie;
}

void zeltf_destroy_cookie(void)
{
    free(g.cookie);
    g.cookie = NULL;
}

/* ---- checks and logs ---- */

static void record_failure(const char *line)
{
    /* Inside a loop the failure stays provisional: a reset before the next iteration discards it,
       so a later successful try can still pass the case. */
    if (g.iter_depth > 0) {
        g.iter_errors++;
        text_append(&g.iter_msgs, line, strlen(line));
        text_append(&g.iter_msgs, "\n", 1);
    } else {
        g.case_errors++;
        text_append(&g.case_msgs, line, strlen(line));
        text_append(&g.case_msgs, "\n", 1);
    }
    /* Written to the log even for an iteration whose errors are later discarded. */
    fprintf(log_stream(), "ERROR %s\n", line);
}

/* Formats the message first and then adds the place and, for a check, its text. Both steps
   truncate at the buffer size instead of overflowing. */
static void vrecord(const char *text, const char *file, const char *func, int line, const char *fmt, va_list ap)
{
    char msg[8192];
    const char *f = fmt ? fmt : "";
    /* The cast matters: where char is signed, the marker byte would read as -1 and never equal
       0xFF. */
    if ((unsigned char)f[0] == 0xFF)
        f++;
    vsnprintf(msg, sizeof(msg), f, ap);
    char full[8192 + 512];
    if (text)
        snprintf(full, sizeof(full), "%s:%d %s: (%s) %s", base_name(file), line, func ? func : "?", text, msg);
    else
        snprintf(full, sizeof(full), "%s:%d %s: %s", base_name(file), line, func ? func : "?", msg);
    record_failure(full);
}

int zeltf_check__(int zero, int cond, const char *text, const char *file, const char *func, int line,
                  const char *fmt, ...)
{
    (void)zero;
    if (cond == 1)
        return 1;
    va_list ap;
    va_start(ap, fmt);
    vrecord(text ? text : "?", file, func, line, fmt, ap);
    va_end(ap);
    return 0;
}

void zeltf_log_error_(const char *file, const char *func, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vrecord(NULL, file, func, line, fmt, ap);
    va_end(ap);
}

bool zeltf_error_logged(void)
{
    /* Within a loop only the current iteration counts. Once it is closed, errors left by its last
       iteration count along with those of the case. */
    return g.iter_depth > 0 ? g.iter_errors > 0 : g.case_errors > 0 || g.iter_errors > 0;
}

void zeltf_vprintf(const char *fmt, va_list ap)
{
    vfprintf(log_stream(), fmt, ap);
    /* The format decides whether a newline is added, not the printed result: "done" gets one,
       "done\n" does not. */
    size_t n = strlen(fmt);
    if (n == 0 || fmt[n - 1] != '\n')
        fputc('\n', log_stream());
}

void zeltf_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zeltf_vprintf(fmt, ap);
    va_end(ap);
}

void zeltf_pass(void)
{
    if (!g.jmp) {
        fprintf(log_stream(), "zeltf: zeltf_pass outside a case ignored\n");
        return;
    }
    /* Set before the jump, since nothing after siglongjmp runs. The flag lets a case pass even if
       checks failed earlier in it. */
    g.pass_called = true;
    siglongjmp(*g.jmp, 1);
}

/* ---- retry loops ---- */

static void fold_iteration(void)
{
    if (g.iter_errors) {
        g.case_errors += g.iter_errors;
        if (g.iter_msgs.len)
            text_append(&g.case_msgs, g.iter_msgs.buf, g.iter_msgs.len);
    }
    g.iter_errors = 0;
    text_clear(&g.iter_msgs);
}

void zeltf_set_iteration_start(zeltf_iteration_t *it)
{
    /* A loop ended before this one leaves its last iteration to the case. */
    if (g.iter_depth == 0)
        fold_iteration();
    /* The depth is also stored in the record, which lets the end call tell whether the record
       belongs to the innermost open loop. */
    g.iter_depth++;
    g.iter_errors = 0;
    text_clear(&g.iter_msgs);
    if (it)
        it->fw_depth = g.iter_depth;
}

void zeltf_reset_iteration_error(zeltf_iteration_t *it)
{
    (void)it;
    /* Forgets the previous try. With three tries, failures in the first two are dropped at the
       resets, and only those after the last reset can reach the case. */
    g.iter_errors = 0;
    text_clear(&g.iter_msgs);
}

void zeltf_set_iteration_end(zeltf_iteration_t *it)
{
    /* A loop ends once: a second call for the same record is a no-op.
     * The iteration's errors stay until the next reset: the last
     * iteration ends the loop before it resets and runs. */
    if (g.iter_depth <= 0 || (it && it->fw_depth != g.iter_depth))
        return;
    /* From depth 0 on, failures go directly to the case, so those of a last iteration that runs
       after the loop's end are final. */
    g.iter_depth--;
    if (it)
        it->fw_depth = 0;
}

/* ---- configuration ---- */

void zeltf_set_config_handlers(zeltf_config_apply_fn apply, zeltf_config_rollback_fn rollback)
{
    g.cfg_apply = apply;
    g.cfg_rollback = rollback;
}

bool zeltf_set_config_with_result(int with_result, const char *text)
{
    (void)with_result;
    /* Starts empty so that the log line below stays well-formed when the applier fails without
       giving a reason. */
    char err[512] = "";
    if (!g.cfg_apply) {
        fprintf(log_stream(), "zeltf: no configuration applier installed\n");
        return false;
    }
    if (!g.cfg_apply(text ? text : "", err, sizeof(err))) {
        fprintf(log_stream(), "zeltf: configuration refused: %s\n", err);
        return false;
    }
    return true;
}

bool zeltf_rollback_configs(int with_result)
{
    (void)with_result;
    char err[512] = "";
    if (!g.cfg_rollback) {
        fprintf(log_stream(), "zeltf: no configuration applier installed\n");
        return false;
    }
    if (!g.cfg_rollback(err, sizeof(err))) {
        fprintf(log_stream(), "zeltf: configuration rollback failed: %s\n", err);
        return false;
    }
    return true;
}

/* ---- settings ---- */

bool zeltf_setting_known(const char *name) { return name && strcmp(name, "WAIT_SECS") == 0; }

bool zeltf_setting_set(const char *name, long value)
{
    /* Accepts 0 to 86400 inclusive; anything else leaves the old value in place. */
    if (!zeltf_setting_known(name) || value < 0 || value > 86400)
        return false;
    g.wait_secs = value;
    return true;
}

/* An unknown name gives -1, which zeltf_setting_set never stores. */
long zeltf_setting_get(const char *name) { return zeltf_setting_known(name) ? g.wait_secs : -1; }

/* ---- running ---- */

void zeltf_set_streams(FILE *out, FILE *log)
{
    g.out = out;
    g.log = log;
}

bool zeltf_skip_case(const char *folder, const char *test, const char *text)
{
    const zeltf_folder_t *f = zeltf_folder_find(folder);
    /* The folder must be registered before its skips, as unknown names are refused here. */
    if (!f || zeltf_folder_case_find(f, test) < 0)
        return false;
    struct zeltf_skip *ns = realloc(g.skips, (g.nskips + 1) * sizeof(*ns));
    if (!ns)
        return false;
    g.skips = ns;
    struct zeltf_skip *s = &g.skips[g.nskips];
    s->folder = dup_text(folder);
    s->test = dup_text(test);
    s->text = dup_text(text ? text : "");
    if (!s->folder || !s->test || !s->text) {
        free(s->folder);
        free(s->test);
        free(s->text);
        return false;
    }
    /* Counted only after all three copies succeeded; until then the slot lies past the end and the
       next call reuses it. */
    g.nskips++;
    return true;
}

static const char *skip_text(const char *folder, const char *test)
{
    /* Searches from the newest entry back, so when a case is skipped twice the later reason is
       used. */
    for (size_t i = g.nskips; i-- > 0;)
        if (strcmp(g.skips[i].folder, folder) == 0 && strcmp(g.skips[i].test, test) == 0)
            return g.skips[i].text;
    return NULL;
}

/* The SIGABRT action in force before the run, put back when the folder is finished. */
static struct sigaction g_old_abrt;

static void on_abort(int sig)
{
    if (g.jmp)
        siglongjmp(*g.jmp, 2);
    /* Not inside a case callback: stop as abort would. */
    sigaction(SIGABRT, &g_old_abrt, NULL);
    /* The signal is blocked while its own handler runs, so the raised one is delivered on return
       and then takes the default action, ending the process. */
    signal(sig, SIG_DFL);
    raise(sig);
}

/* These match sigsetjmp's results: 0 for the direct return, 1 from zeltf_pass and 2 from the abort
   handler. */
enum { RAN = 0, PASSED = 1, ABORTED = 2 };

/* Runs one callback; an abort or zeltf_pass inside it comes back here. */
static int guarded(zeltf_fn_t fn)
{
    if (!fn)
        return RAN;
    sigjmp_buf env;
    /* Holds the enclosing jump target so that a nested call can restore it. It is volatile so that
       its value is reliable after the jump. */
    sigjmp_buf *volatile prev = g.jmp;
    /* The nonzero second argument saves the signal mask. The jump out of the handler then unblocks
       SIGABRT again, without which a second abort would not be caught. */
    int r = sigsetjmp(env, 1);
    if (r == 0) {
        g.jmp = &env;
        fn();
    }
    /* Reached on both the normal and the early way out. It must run before returning, because env
       dies with this call and a later jump to it would be undefined. */
    g.jmp = prev;
    return r;
}

static void begin_case_state(void)
{
    g.case_errors = 0;
    text_clear(&g.case_msgs);
    g.iter_depth = 0;
    g.iter_errors = 0;
    text_clear(&g.iter_msgs);
    g.pass_called = false;
}

/* Adds a runner's own message and counts it as an error, so an aborted callback fails the case
   even if no check recorded anything. */
static void note(const char *what)
{
    g.case_errors++;
    text_append(&g.case_msgs, what, strlen(what));
    text_append(&g.case_msgs, "\n", 1);
}

/* An early end inside a retry loop leaves the loop open: close it so the
 * current (or last) iteration's failures count. */
static void close_loops(void)
{
    g.iter_depth = 0;
    fold_iteration();
}

/* Indents each line by four spaces: "a\nb\n" prints two lines, and text without a final newline
   still prints in full. */
static void print_messages(FILE *o, const struct zeltf_text *t)
{
    const char *p = t->buf ? t->buf : "";
    while (*p) {
        const char *nl = strchr(p, '\n');
        size_t n = nl ? (size_t)(nl - p) : strlen(p);
        fprintf(o, "    %.*s\n", (int)n, p);
        p += n + (nl ? 1 : 0);
    }
}

static void report(const zeltf_folder_t *f, const char *test, bool ok, zeltf_totals_t *t)
{
    FILE *o = out_stream();
    fprintf(o, "%s %s/%s\n", ok ? "PASS" : "FAIL", f->name, test);
    if (!ok)
        print_messages(o, &g.case_msgs);
    /* Flushed per case so that earlier results are already out if a later case kills the process. */
    fflush(o);
    if (ok)
        t->passed++;
    else
        t->failed++;
}

/* A skipped case's outcome: still failing, it is skipped with its reason;
 * passing, it fails so that its skip is removed. */
static void report_skipped(const zeltf_folder_t *f, const char *test, bool ok, zeltf_totals_t *t)
{
    FILE *o = out_stream();
    if (ok) {
        fprintf(o, "FAIL %s/%s: passes, but is skipped (%s): remove its skip\n", f->name, test,
                skip_text(f->name, test));
        t->failed++;
    } else {
        fprintf(o, "SKIP %s/%s: %s\n", f->name, test, skip_text(f->name, test));
        t->skipped++;
    }
    fflush(o);
}

bool zeltf_run_folder(const zeltf_folder_t *f, const char *const *names, size_t nnames, zeltf_totals_t *t)
{
    if (!f || !t)
        return false;
    bool *sel = calloc(f->ntests ? f->ntests : 1, sizeof(bool));
    if (!sel)
        return false;
    /* Without names every row is selected. A non-null list of length 0 selects none, and the call
       then succeeds without running folder setup. */
    for (size_t i = 0; i < f->ntests; i++)
        sel[i] = names == NULL;
    for (size_t k = 0; names && k < nnames; k++) {
        long row = zeltf_folder_case_find(f, names[k]);
        if (row < 0) {
            free(sel);
            return false;
        }
        /* A flag per row keeps table order whatever the order of names, and a name given twice
           runs its case once. */
        sel[row] = true;
    }
    /* A skipped case still runs: while it fails it counts as skipped, and
     * once it passes it fails the run until its skip is removed. */
    bool any = false;
    for (size_t i = 0; i < f->ntests; i++)
        any = any || sel[i];
    if (!any) {
        free(sel);
        return true;
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_abort;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGABRT, &sa, &g_old_abrt);

    fprintf(log_stream(), "=== folder %s\n", f->name);
    begin_case_state();
    int r = guarded(f->folder_setup);
    close_loops();
    /* Unlike in a case, zeltf_pass does not excuse errors here: a setup that logged one and then
       ended early still counts as failed. */
    bool setup_ok = r != ABORTED && g.case_errors == 0;
    struct zeltf_text setup_msgs = {0};
    if (!setup_ok) {
        if (r == ABORTED)
            note("folder setup ended by a failed hard check");
        /* Copied aside because begin_case_state clears case_msgs before each row, and every
           selected row repeats these messages. */
        text_append(&setup_msgs, g.case_msgs.buf ? g.case_msgs.buf : "", g.case_msgs.len);
    }
    for (size_t i = 0; i < f->ntests; i++) {
        if (!sel[i])
            continue;
        const char *name = f->tests[i].name;
        begin_case_state();
        if (!setup_ok) {
            note("not run: folder setup failed");
            text_append(&g.case_msgs, setup_msgs.buf ? setup_msgs.buf : "", setup_msgs.len);
            if (skip_text(f->name, name))
                report_skipped(f, name, false, t);
            else
                report(f, name, false, t);
            continue;
        }
        fprintf(log_stream(), "--- case %s/%s\n", f->name, name);
        g.in_case = true;
        r = guarded(f->setup);
        close_loops();
        if (r == ABORTED) {
            /* A tests setup that ends through zeltf_pass matches neither branch: the case body is
               not run and the row counts as passed unless teardown fails. */
            note("tests setup ended by a failed hard check");
        } else if (r == RAN) {
            r = guarded(f->tests[i].fn);
            close_loops();
            if (r == ABORTED)
                note("case ended by a failed hard check");
        }
        /* Decided before teardown, so an explicit pass overrides earlier failures of setup or case
           but not those that teardown adds. */
        bool passed = g.pass_called || g.case_errors == 0;
        g.pass_called = false;
        /* Only growth past this count is blamed on teardown. A case that passed with 2 recorded
           errors stays passed if the count is still 2 afterwards. */
        unsigned before = g.case_errors;
        if (guarded(f->teardown) == ABORTED)
            note("tests teardown ended by a failed hard check");
        close_loops();
        if (g.case_errors != before)
            passed = false;
        g.in_case = false;
        if (skip_text(f->name, name))
            report_skipped(f, name, passed, t);
        else
            report(f, name, passed, t);
    }
    /* Runs even when folder setup failed. Its errors go to the log only and change no totals,
       since the rows are already reported. */
    begin_case_state();
    if (guarded(f->folder_teardown) == ABORTED)
        fprintf(log_stream(), "zeltf: folder teardown of %s ended by a failed hard check\n", f->name);
    close_loops();
    if (g.case_errors) {
        fprintf(log_stream(), "zeltf: folder teardown of %s logged errors:\n", f->name);
        print_messages(log_stream(), &g.case_msgs);
    }
    /* A teardown that stopped early leaves the cookie behind. */
    zeltf_destroy_cookie();
    text_free(&setup_msgs);
    sigaction(SIGABRT, &g_old_abrt, NULL);
    free(sel);
    return true;
}

/* Also drops the configuration handlers and message buffers, and restores the default wait; the
   chosen streams stay. Folder pointers handed out earlier are invalid afterwards. */
void zeltf_reset(void)
{
    for (size_t i = 0; i < g.nfolders; i++)
        folder_free(g.folders[i]);
    free(g.folders);
    g.folders = NULL;
    g.nfolders = 0;
    for (size_t i = 0; i < g.nskips; i++) {
        free(g.skips[i].folder);
        free(g.skips[i].test);
        free(g.skips[i].text);
    }
    free(g.skips);
    g.skips = NULL;
    g.nskips = 0;
    g.wait_secs = 2;
    zeltf_destroy_cookie();
    text_free(&g.case_msgs);
    text_free(&g.iter_msgs);
    g.cfg_apply = NULL;
    g.cfg_rollback = NULL;
}
