/*
 * The IID manager's diagnostics: its three binary trace buffers
 * ("iidmgr/<process>/error", "svr", "dbg") and its debug root
 * ("/debug/iidmgr_<process>/") with the flags "prod_blk", "iid", "err"
 * and "vrf". The "iid" flag narrows its lines to one IID when set with an
 * address (hexadecimal text; the IID is its last four bytes).
 */
#pragma once

#include <stdint.h>

#include "vorrik.h"
#include "zumet.h"

enum iidmgr_debug_flag { IIDMGR_DBG_PROD_BLK, IIDMGR_DBG_IID, IIDMGR_DBG_ERR, IIDMGR_DBG_VRF, IIDMGR_DBG_COUNT };
enum iidmgr_trace_buf { IIDMGR_TRACE_ERROR, IIDMGR_TRACE_SVR, IIDMGR_TRACE_DBG, IIDMGR_TRACE_COUNT };

/* The trace buffers of the process (test: "_test" after its name); a
 * buffer that cannot be opened closes the others and gives its code. */
zumet iidmgr_trace_init(const char *proc_name, int test);
void iidmgr_trace_close();
vorrik_handle_t iidmgr_trace_handle(int buf);
template <class... A>
inline void iidmgr_trace(int buf, uint64_t id, A... args)
{
    if (vorrik_handle_t h = iidmgr_trace_handle(buf))
        vorrik_tp(h, id, args...);
}

/* The debug root (on evm); EEXIST when it is registered already. */
zumet iidmgr_debug_init(const char *proc_name, int test, void *evm);
bool iidmgr_debug_on(int flag);
/* Whether an "iid" line about the IID at data (4 bytes, network order;
 * null: any) is printed. */
bool iidmgr_debug_iid_match(const void *data);
/* A line under a flag; "iid" lines ask the filter with iid first. */
void iidmgr_debug_line(int flag, uint32_t iid, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* A count check that failed: its condition as text, at error level in the
 * system log and under the "err" flag. The caller refuses the change. */
void iidmgr_check_failed(const char *fn, const char *cond);
