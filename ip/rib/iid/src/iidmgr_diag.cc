// Trace buffers and debug flags of the IID manager.
#include "iidmgr_diag.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <atomic>

#include "addr_text.h"
#include "kelvo.h"
#include "plat_debug.h"

namespace {
struct buf_def {
    const char *name;
    uint32_t count, size;
};
// Records and bytes of each buffer.
constexpr buf_def k_bufs[IIDMGR_TRACE_COUNT] = {{"error", 512, 40960}, {"svr", 1024, 81920}, {"dbg", 256, 20480}};
std::atomic<vorrik_handle_t> g_bufs[IIDMGR_TRACE_COUNT];

debug_flag_t g_flags[IIDMGR_DBG_COUNT];
const char *const k_flag_names[IIDMGR_DBG_COUNT] = {"prod_blk", "iid", "err", "vrf"};
// The "iid" filter: 0 none, 1 every IID, 2 one IID (the value).
std::atomic<uint32_t> g_filter_mode{0}, g_filter_value{0};

void change(int type, debug_handle_t h, const debug_item_t *item)
{
    const char *name = debug_get_name(h);
    if (!name || strcmp(name, "iid") != 0)
        return;
    if (type == DEBUG_EVENT_REMOVE) {
        g_filter_mode = 0;
        g_filter_value = 0;
        return;
    }
    if (item && (item->value_kind & DEBUG_VALUE_TEXT) && item->text[0]) {
        ip_addr_text_t a{};
        if (hex_string2ip_addr(item->text, &a) != 0)
            return;  // the mode stays as it was
        const uint8_t *p = a.addr + (a.length > 4 ? a.length - 4 : 0);
        uint32_t v;
        memcpy(&v, p, 4);
        g_filter_value = v;
        g_filter_mode = 2;
        return;
    }
    g_filter_mode = 1;
}
}  // namespace

zumet iidmgr_trace_init(const char *proc_name, int test)
{
    for (int i = 0; i < IIDMGR_TRACE_COUNT; i++) {
        if (g_bufs[i].load())
            continue;
        char name[VORRIK_NAME_MAX + 1];
        snprintf(name, sizeof name, "iidmgr/%s%s/%s", proc_name ? proc_name : "", test ? "_test" : "", k_bufs[i].name);
        vorrik_handle_t h = nullptr;
        zumet rc = vorrik_init2(name, 0, 0, k_bufs[i].count, k_bufs[i].size / k_bufs[i].count, 0, &h);
        if (rc != 0) {
            syslog(LOG_ERR, "iidmgr vorrik: vorrik_init2 for %s trace failed", k_bufs[i].name);
            iidmgr_trace_close();
            return rc;
        }
        g_bufs[i] = h;
    }
    return 0;
}

void iidmgr_trace_close()
{
    for (auto &b : g_bufs)
        if (vorrik_handle_t h = b.exchange(nullptr))
            vorrik_close(h);
}

vorrik_handle_t iidmgr_trace_handle(int buf)
{
    return buf >= 0 && buf < IIDMGR_TRACE_COUNT ? g_bufs[buf].load() : nullptr;
}

zumet iidmgr_debug_init(const char *proc_name, int test, void *evm)
{
    for (int i = 0; i < IIDMGR_DBG_COUNT; i++) {
        uint32_t kinds = DEBUG_VALUE_BOOL | (i == IIDMGR_DBG_IID ? DEBUG_VALUE_TEXT : 0);
        if (zumet rc = debug_init_event(&g_flags[i], g_flags, i, 0, k_flag_names[i], kinds); rc != 0)
            return rc;
    }
    char root[128];
    snprintf(root, sizeof root, "%s_%s%s/", "/debug/iidmgr", proc_name ? proc_name : "", test ? "_test" : "");
    return debug_register(root, g_flags, evm, change, nullptr, 0, 0);
}

bool iidmgr_debug_on(int flag) { return flag >= 0 && flag < IIDMGR_DBG_COUNT && DEBUG_FLAG_ON(&g_flags[flag]); }

bool iidmgr_debug_iid_match(const void *data)
{
    uint32_t mode = g_filter_mode.load();
    if (mode == 0 || !iidmgr_debug_on(IIDMGR_DBG_IID))
        return false;
    if (!data || mode == 1)
        return true;
    const uint32_t v = g_filter_value.load();
    return memcmp(data, &v, 4) == 0;
}

void iidmgr_check_failed(const char *fn, const char *cond)
{
    vesk_syslog(KELVO_SEV_ERR, "iidmgr: %s: check failed: %s", fn, cond);
    iidmgr_debug_line(IIDMGR_DBG_ERR, 0, "%s: check failed: %s", fn, cond);
}

void iidmgr_debug_line(int flag, uint32_t iid, const char *fmt, ...)
{
    if (!iidmgr_debug_on(flag))
        return;
    if (flag == IIDMGR_DBG_IID) {
        uint32_t be = htonl(iid);
        if (!iidmgr_debug_iid_match(iid ? &be : nullptr))
            return;
    }
    va_list ap;
    va_start(ap, fmt);
    vbuginf(&g_flags[flag], nullptr, 0, fmt, ap);
    va_end(ap);
}
