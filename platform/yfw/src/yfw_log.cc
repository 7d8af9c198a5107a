// Debug-log lines, trace-buffer lines and their sinks.
//
// Trace lines go to a vorrik buffer when the trace library is built
// (YFW_HAVE_VORRIK); otherwise to a line file under the runtime root
// ("/var/trace/yfw/<name>"), written by this file's own _lstrace.
#include <atomic>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "plat_root.h"
#include "yfw_internal.h"
#include "yfw_request.h"

#ifdef YFW_HAVE_VORRIK
#include "vorrik.h"
#endif

// Formats a message once and hands it to up to two sinks: a debug filter that writes to a stdio
// stream, and a trace buffer. The datatree and request printers turn their nodes into trace lines,
// one per node. The trace buffer has two builds behind the same open, close, dump and backend-name
// functions, one on the vorrik library and one on an append-only text file. The file sink and the
// debug filter flush after each line.
struct ovra_log_filter {
    FILE *out;
};

namespace {
// Shared by the whole process, so trace lines of different contexts draw from one number sequence.
// The first number handed out is 1.
std::atomic<unsigned int> g_trace_index{0};
}

#ifndef YFW_HAVE_VORRIK
struct vorrik_buf {
    FILE *f;
};

namespace {
// Refuses an empty name and one with ".." anywhere in it, even "a..b", so a name cannot climb out
// of the trace directory. A slash is accepted. Callers take any non-zero result as failure.
int trace_file_path(const char *name, char *out, size_t len)
{
    if (!name || !*name || strstr(name, ".."))
        return -1;
    std::string p = std::string("/var/trace/yfw/") + name;
    return plat_path(p.c_str(), out, len);
}
}  // namespace
#endif

extern "C" {

void yfw_map_assert_fail(const char *expr, const char *file, unsigned int line, const char *function)
{
    // The C library's assertion message, kept in builds without assertions.
    fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, expr);
    // abort() need not flush stdio streams, so the message is pushed out first.
    fflush(stderr);
    abort();
}

// Lower levels matter more. yfw_map_log asks with 0 for errors and 3 for the rest, so a debug
// level of 2 lets errors through and drops traces.
int yfw_debug_should_log(const yfw_debug_obj *debug, int level)
{
    return debug && level <= debug->level;
}

void _ovra_dt_log_filter_adv(ovra_log_filter *filter, int a, int b, int c, int d, int e, uint32_t *site,
                             const char *fmt, ...)
{
    (void)a, (void)b, (void)c, (void)d, (void)e;
    // Cleared before the filter is checked, so a site is marked even when there is no stream to
    // write to.
    if (site)
        *site = 0;  // the site has logged once
    if (!filter || !filter->out || !fmt)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(filter->out, fmt, ap);
    va_end(ap);
    // The newline is added here; formats passed in should not end with one.
    fputc('\n', filter->out);
    fflush(filter->out);
}

unsigned int ret_nc_yfw_trace_index_incr(void) { return ++g_trace_index; }

#ifndef YFW_HAVE_VORRIK
zumet _lstrace(struct vorrik_buf *handle, uint64_t descriptor, const char *line)
{
    (void)descriptor;
    if (!handle || !handle->f || !line)
        return YFW_MAP_ERR_INVALID_ARGS;
    fputs(line, handle->f);
    fputc('\n', handle->f);
    fflush(handle->f);
    return 0;
}
#endif

// The debug level and trace_on are independent: a message can reach one sink, both or neither.
// With neither wanted it returns before any formatting.
void yfw_map_log(yfw_map_ctx ctx, int is_error, uint32_t *site, const char *func, int line, const char *fmt, ...)
{
    if (!ctx)
        return;
    bool debug = yfw_debug_should_log(&ctx->debug, is_error ? 0 : 3) != 0;
    bool trace = ctx->trace_on != 0;
    if (!debug && !trace)
        return;
    // Longer messages are cut to 1023 bytes. The text is built once because a va_list cannot be
    // read twice without a copy.
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The finished text goes in as a %s argument, never as the format, so percent signs in node
    // values are printed as they are.
    if (debug)
        _ovra_dt_log_filter_adv(is_error ? ctx->err_filter : ctx->trc_filter, 0, 0, 0, 0, 0, site,
                                is_error ? "ERR: YFW: ctx=%p,%s" : "TRC: YFW: ctx=%p,%s", (void *)ctx, text);
    if (trace) {
        char buf[YFW_MAP_TRACE_LINE_MAX];
        // The index is drawn only for trace lines, so debug-only messages leave no gaps. The
        // prefix shares the buffer with the text, which may be cut a second time here.
        snprintf(buf, sizeof buf, is_error ? "#%u: ERR: %s:%d ctx=%p,%s" : "#%u: TRC: %s:%d ctx=%p,%s",
                 ret_nc_yfw_trace_index_incr(), func ? func : "?", line, (void *)ctx, text);
        _lstrace(ctx->trace_buf, YFW_MAP_TRACE_DESC, buf);
    }
}

void yfw_map_print_datatree_internal(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *label)
{
    if (!ctx)
        return;
    struct Walk {
        // MACsec key texts stay out of the log: a clear-text key, and the
        // key string of a native MACsec key.
        static bool secret(const ondel_yfw_datatree *n, const char *parent)
        {
            return n->tag && (strcmp(n->tag, "key-clear-text") == 0 ||
                              (strcmp(n->tag, "string") == 0 && parent && strcmp(parent, "macsec-key-string") == 0));
        }
        // Logs the node, then its children in order, passing its own tag down so that secret() can
        // judge a "string" node by its parent. Indentation is two spaces per level: depth 3 gives
        // six.
        static void go(yfw_map_ctx c, const ondel_yfw_datatree *n, int depth, const char *label, const char *parent)
        {
            // A null value stays null and prints no " = " part; a hidden one still shows that a
            // value was set.
            const char *value = n->value && secret(n, parent) ? "(not shown)" : n->value;
            const char *tag = n->tag ? n->tag : "(root)", *ns = n->ns ? n->ns : "-";
            // One line: compilers differ on which line of a call spread over several a trace reports.
            YFW_TRC_AT(c, "yfw_map_print_datatree_internal", "%s: %*s%s%s%s ns=%s op=%u", label, depth * 2, "", tag, value ? " = " : "", value ? value : "", ns, n->op);
            // Both tests are needed: ondel_yfw_datatree_free_ext nulls the child array but leaves
            // the flag set.
            if ((n->flags & YFW_NODE_CHILDREN) && n->children)
                for (uint32_t i = 0; i < n->child_count; i++)
                    go(c, &n->children[i], depth + 1, label, n->tag);
        }
    };
    if (!node) {
        YFW_TRC_AT(ctx, "yfw_map_print_datatree_internal", "%s: (none)", label ? label : "");
        return;
    }
    Walk::go(ctx, node, 0, label ? label : "", nullptr);
}

void yfw_map_print_request(yfw_map_ctx ctx, const char *fn, const char *mark)
{
    yfw_map_request *r = ctx ? ctx->request : nullptr;
    if (!r)
        return;
    // The count is also held to the array's size, so a count above YFW_MAP_NODE_DATA_MAX does not
    // read past its end.
    for (int i = 0; i < r->node_data_count && i < YFW_MAP_NODE_DATA_MAX; i++) {
        YFW_TRC_AT(ctx, fn, "iteration %d", i);
        yfw_map_print_datatree_internal(ctx, r->node_data[i].node, "node_data");
    }
    if (mark)
        YFW_TRC_AT(ctx, fn, "%s", mark);
    yfw_map_print_datatree_internal(ctx, r->root_node, "root_node");
    yfw_map_print_datatree_internal(ctx, r->parent_node, "parent_node");
    yfw_map_print_datatree_internal(ctx, r->current_node, "current_node");
    yfw_map_print_datatree_internal(ctx, r->reg_dup_datatree, "reg_dup_datatree");
    yfw_map_print_datatree_internal(ctx, r->plist, "plist");
}

ovra_log_filter *ovra_log_filter_new(FILE *out)
{
    auto *f = new ovra_log_filter;
    f->out = out;
    return f;
}

// Deletes the record only; the stream given to ovra_log_filter_new stays open and belongs to the
// caller.
void ovra_log_filter_free(ovra_log_filter *filter) { delete filter; }

#ifdef YFW_HAVE_VORRIK
struct vorrik_buf *yfw_trace_buffer_open(const char *name)
{
    vorrik_handle_t h = nullptr;
    if (vorrik_init2(name, 0, 0, 65536, 0, 0, &h) != 0)
        return nullptr;
    return h;
}

void yfw_trace_buffer_close(struct vorrik_buf *handle)
{
    if (handle)
        vorrik_close(handle);
}

int yfw_trace_buffer_dump(const char *name, FILE *out)
{
    auto cb = [](const vorrik_record_t *rec, void *c) -> int {
        // Prints a record only if its first argument is marked as a string by bit 0 of str_mask;
        // that argument then holds the text's address.
        if (rec->nargs >= 1 && (rec->str_mask & 1))
            fprintf((FILE *)c, "%s\n", (const char *)(uintptr_t)rec->args[0]);
        return 0;
    };
    return vorrik_read_buffer(name, cb, out, nullptr, nullptr, 0) == 0 ? 0 : -1;
}

const char *yfw_trace_backend(void) { return "vorrik"; }
#else
struct vorrik_buf *yfw_trace_buffer_open(const char *name)
{
    char path[PLAT_PATH_MAX];
    // Directories are made first because fopen creates the file but not its parents.
    if (trace_file_path(name, path, sizeof path) != 0 || plat_mkdirs_for(path) != 0)
        return nullptr;
    // Append mode keeps the lines of earlier runs, and "e" closes the descriptor on exec.
    FILE *f = fopen(path, "ae");
    if (!f)
        return nullptr;
    auto *b = new vorrik_buf;
    b->f = f;
    return b;
}

void yfw_trace_buffer_close(struct vorrik_buf *handle)
{
    if (!handle)
        return;
    fclose(handle->f);
    delete handle;
}

// Opens the file by name, so it needs no handle and also works while a writer has the buffer open.
// A file that cannot be opened gives -1.
int yfw_trace_buffer_dump(const char *name, FILE *out)
{
    char path[PLAT_PATH_MAX];
    if (trace_file_path(name, path, sizeof path) != 0)
        return -1;
    FILE *f = fopen(path, "re");
    if (!f)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        fwrite(buf, 1, n, out);
    fclose(f);
    return 0;
}

const char *yfw_trace_backend(void) { return "file"; }
#endif

}  // extern "C"
