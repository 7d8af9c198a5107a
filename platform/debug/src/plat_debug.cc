// Debug flags: per-array registrations, value changes by path and name, and
// the filtered debug print.
#include "plat_debug.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "dravo.h"
#include "plat_root.h"

struct debug_ctx {
    debug_flag_t *flag;
    std::string name;
    uint32_t mode = 0;
    uint32_t kinds = 0;
    debug_filter_fn filter = nullptr;
    void *filter_ctx = nullptr;
    std::string path;          // set by debug_register
    debug_change_cb cb = nullptr;
};

namespace {

constexpr int kMaxIndex = 255;

struct Array {
    std::map<int, debug_ctx *> slots;  // index -> context
};

struct Registry {
    std::mutex mu;  // guards the maps and every context's fields but `on`
    std::map<debug_flag_t *, Array> arrays;
    std::map<std::string, debug_flag_t *> paths;
};

Registry &reg()
{
    static Registry *r = new Registry;  // flags may be tested during exit
    return *r;
}

debug_ctx *find_locked(Registry &r, const char *path, const char *name)
{
    auto p = r.paths.find(path ? path : "");
    if (p == r.paths.end() || !name)
        return nullptr;
    for (auto &[idx, ctx] : r.arrays[p->second].slots)
        if (ctx->name == name)
            return ctx;
    return nullptr;
}

// The value of a "/debug/<path>/<flag>" item as a change of that flag:
// false when the item turns it off. A number goes to a flag that takes one,
// a text to a flag that takes a list name; any other flag is just on.
bool item_value(uint32_t kinds, int32_t type, const void *data, uint32_t len, debug_item_t *out)
{
    *out = debug_item_t{};
    out->value_kind = DEBUG_VALUE_BOOL;
    out->number = 1;
    switch (type) {
    case DRAVO_ITEM_DATATYPE_FLAG:
        return true;
    case DRAVO_ITEM_DATATYPE_UINT32:
    case DRAVO_ITEM_DATATYPE_INT32: {
        uint32_t v = 0;
        if (!data || len != sizeof v)
            return false;
        memcpy(&v, data, sizeof v);
        if (v == 0)
            return false;
        if (kinds & (DEBUG_VALUE_NUMBER | DEBUG_VALUE_LEVEL)) {
            out->value_kind = (kinds & DEBUG_VALUE_NUMBER) ? DEBUG_VALUE_NUMBER : DEBUG_VALUE_LEVEL;
            out->number = v;
        }
        return true;
    }
    case DRAVO_ITEM_DATATYPE_STRING: {
        const char *t = static_cast<const char *>(data);
        size_t n = t ? strnlen(t, len) : 0;
        if (n == 0)
            return false;
        if (kinds & DEBUG_VALUE_TEXT) {
            out->value_kind = DEBUG_VALUE_TEXT;
            memcpy(out->text, t, n < DEBUG_TEXT_MAX ? n : DEBUG_TEXT_MAX - 1);
        }
        return true;
    }
    default:
        return false;
    }
}

// Applies one item (or its removal) of a registered path to its flag.
// Items that name no flag of the path change nothing.
void apply_item(const std::string &path, const char *name, bool present, int32_t type, const void *data, uint32_t len)
{
    uint32_t kinds;
    {
        Registry &r = reg();
        std::lock_guard lk(r.mu);
        debug_ctx *ctx = find_locked(r, path.c_str(), name);
        if (!ctx)
            return;
        kinds = ctx->kinds;
    }
    debug_item_t item;
    if (present && item_value(kinds, type, data, len, &item))
        debug_set(path.c_str(), name, &item);
    else
        debug_unset(path.c_str(), name);
}

void store_changed(dravo_conn_t, void *ctx, const dravo_notif_t *ev)
{
    if (!ev || !ev->path)
        return;
    const auto *path = static_cast<const std::string *>(ctx);
    bool present = !(ev->flags & DRAVO_EVENT_DELETE);
    apply_item(*path, ev->path, present, ev->type, ev->value[1], ev->len[1]);
}

// Binds the path in the data store: the items there now override the
// preset fact, later writes and removals follow. Without a reachable data
// store the flags keep what the fact gave them.
void bind_store_masked(const std::string &path, void *evm)
{
    dravo_conn_t conn = nullptr;
    if (_dravo_bind(&conn, path.c_str(), DRAVO_BIND_OPTION_DEFAULT) != 0)
        return;
    auto *ctx = new std::string(path);  // the registration keeps it for the process's life
    dravo_reg_t h = 0;
    if (_dravo_register_notification(conn, "[^/]+", DRAVO_EVENT_CREATE | DRAVO_EVENT_SET | DRAVO_EVENT_DELETE, 0,
                                     store_changed, evm, 0, ctx, 0, &h) != 0) {
        _dravo_unbind(conn);
        delete ctx;
        return;
    }
    uint32_t count = 0;
    dravo_datalist_t l = nullptr;
    if (dravo_datalist(conn, "", nullptr, &count, &l, 0) != 0)
        return;
    const char *name;
    int32_t type;
    const void *data;
    uint32_t len, word;
    while (dravo_datalist_next(l, &name, &type, &data, &len, &word) == 0)
        if (type != DRAVO_ITEM_DATATYPE_DIR)
            apply_item(path, name, true, type, data, len);
    dravo_datalist_free(l);
}

void bind_store(const std::string &path, void *evm)
{
    // The data store's threads start here when this is the process's first
    // call: they must not take the signals the program waits for.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    bind_store_masked(path, evm);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

extern "C" {

zumet debug_init_event(debug_flag_t *flag, debug_flag_t *array, int index, uint32_t mode, const char *name,
                       uint32_t value_kinds)
{
    if (!flag || !array || index < 0 || index > kMaxIndex || flag != array + index || !name || !*name ||
        strlen(name) >= DEBUG_NAME_MAX)
        return zumet_from_errno(EINVAL);
    Registry &r = reg();
    std::lock_guard lk(r.mu);
    Array &a = r.arrays[array];
    for (auto &[idx, ctx] : a.slots)
        if (idx != index && ctx->name == name)
            return zumet_from_errno(EEXIST);
    debug_ctx *&ctx = a.slots[index];
    if (!ctx)
        ctx = new debug_ctx;  // lives as long as the process: handles are kept by callers
    ctx->flag = flag;
    ctx->name = name;
    ctx->mode = mode;
    ctx->kinds = value_kinds ? value_kinds : DEBUG_VALUE_BOOL;
    flag->handle = ctx;
    __atomic_store_n(&flag->on, 0, __ATOMIC_RELAXED);
    return ZUMET_OK;
}

zumet debug_register(const char *path, debug_flag_t *array, void *evm, debug_change_cb cb, void *reserved1,
                     uint64_t reserved2, uint64_t reserved3)
{
    (void)reserved1;
    (void)reserved2;
    (void)reserved3;
    if (!path || strncmp(path, "/debug/", 7) != 0 || path[strlen(path) - 1] != '/' || !array)
        return zumet_from_errno(EINVAL);
    {
        Registry &r = reg();
        std::lock_guard lk(r.mu);
        auto a = r.arrays.find(array);
        if (a == r.arrays.end() || a->second.slots.empty())
            return zumet_from_errno(EINVAL);
        if (r.paths.count(path))
            return zumet_from_errno(EEXIST);
        r.paths[path] = array;
        // Flags a user turned on before the program started (a program may
        // live shorter than it takes to turn one on afterwards).
        const std::string preset = std::string(" ") + plat_fact(DEBUG_PRESET_FACT, "") + " ";
        for (auto &[idx, ctx] : a->second.slots) {
            ctx->path = path;
            ctx->cb = cb;
            if (preset.find(" " + ctx->path + ctx->name + " ") != std::string::npos)
                __atomic_store_n(&ctx->flag->on, 1, __ATOMIC_RELAXED);
        }
    }
    bind_store(path, evm);
    return ZUMET_OK;
}

zumet debug_get_type_value(const debug_item_t *item, uint32_t *value_kind, uint64_t *number, const char **text)
{
    if (!item)
        return zumet_from_errno(EINVAL);
    if (value_kind)
        *value_kind = item->value_kind;
    if (number)
        *number = item->number;
    if (text)
        *text = item->text;
    return ZUMET_OK;
}

void *debug_get_app_reference(debug_handle_t handle)
{
    return handle ? handle->flag : nullptr;
}

const char *debug_get_name(debug_handle_t handle)
{
    return handle ? handle->name.c_str() : nullptr;
}

zumet debug_install_filter(debug_handle_t handle, debug_filter_fn fn, void *filter_ctx)
{
    if (!handle)
        return zumet_from_errno(EINVAL);
    std::lock_guard lk(reg().mu);
    handle->filter = fn;
    handle->filter_ctx = filter_ctx;
    return ZUMET_OK;
}

zumet debug_set(const char *path, const char *flag_name, const debug_item_t *item)
{
    debug_item_t value{};
    if (item) {
        value = *item;
        value.text[DEBUG_TEXT_MAX - 1] = '\0';
    } else {
        value.value_kind = DEBUG_VALUE_BOOL;
        value.number = 1;
    }
    debug_ctx *ctx;
    debug_change_cb cb;
    {
        Registry &r = reg();
        std::lock_guard lk(r.mu);
        ctx = find_locked(r, path, flag_name);
        if (!ctx)
            return zumet_from_errno(ENOENT);
        // A value kind must be exactly one the flag accepts.
        if (__builtin_popcount(value.value_kind) != 1 || !(value.value_kind & ctx->kinds))
            return zumet_from_errno(EINVAL);
        cb = ctx->cb;
    }
    __atomic_store_n(&ctx->flag->on, 1, __ATOMIC_RELAXED);
    if (cb)
        cb(DEBUG_EVENT_SET, ctx, &value);
    return ZUMET_OK;
}

zumet debug_unset(const char *path, const char *flag_name)
{
    debug_ctx *ctx;
    debug_change_cb cb;
    {
        Registry &r = reg();
        std::lock_guard lk(r.mu);
        ctx = find_locked(r, path, flag_name);
        if (!ctx)
            return zumet_from_errno(ENOENT);
        cb = ctx->cb;
    }
    __atomic_store_n(&ctx->flag->on, 0, __ATOMIC_RELAXED);
    debug_item_t off{};
    off.value_kind = DEBUG_VALUE_BOOL;
    if (cb)
        cb(DEBUG_EVENT_REMOVE, ctx, &off);
    return ZUMET_OK;
}

const char *debug_log_path(void)
{
    static thread_local char path[PLAT_PATH_MAX];
    if (plat_path("/var/log/debug", path, sizeof path) != 0)
        path[0] = '\0';
    return path;
}

int vbuginf(const debug_flag_t *flag, const void *filter_arg1, uintptr_t filter_arg2, const char *fmt, va_list ap)
{
    if (!flag || !DEBUG_FLAG_ON(flag) || !fmt)
        return 0;
    debug_ctx *ctx = flag->handle;
    if (ctx) {
        debug_filter_fn fn;
        void *fctx;
        {
            std::lock_guard lk(reg().mu);
            fn = ctx->filter;
            fctx = ctx->filter_ctx;
        }
        if (fn && !fn(fctx, filter_arg1, filter_arg2))
            return 0;
    }
    char text[2048];
    vsnprintf(text, sizeof text, fmt, ap);
    for (char *c = text; *c; c++)
        if ((unsigned char)*c < 0x20 || *c == 0x7f)
            *c = ' ';
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    gmtime_r(&ts.tv_sec, &tm);
    char when[40];
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
    char line[2300];
    int n = snprintf(line, sizeof line, "%s.%06ldZ %s %s[%ld]: %s: %s\n", when, ts.tv_nsec / 1000, plat_node_name(),
                     program_invocation_short_name, (long)getpid(), ctx ? ctx->name.c_str() : "?", text);
    if (n < 0)
        return 0;
    size_t len = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    if (len && line[len - 1] != '\n')
        line[len - 1] = '\n';
    const char *path = debug_log_path();
    if (!*path || plat_mkdirs_for(path) != 0)
        return 0;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0)
        return 0;
    ssize_t w = write(fd, line, len);
    close(fd);
    return w == (ssize_t)len ? 1 : 0;
}

int buginf(const debug_flag_t *flag, const void *filter_arg1, uintptr_t filter_arg2, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = vbuginf(flag, filter_arg1, filter_arg2, fmt, ap);
    va_end(ap);
    return rc;
}

}  // extern "C"
