// Registrations of the client library: verifiers, notifications and
// providers of a connection, and the callbacks told of a new channel.
#include <cstdlib>
#include <cstring>

#include "dravo_client.h"
#include "dravo_internal.h"
#include "dravo_path.h"

using namespace dravo_wire;
using namespace dravo_internal;

namespace {

// A registration of conn's of the kind, its callbacks on evm with ctx.
LocalReg newReg(RegKind kind, dravo_conn_t conn, void *evm, void *ctx)
{
    LocalReg reg;
    reg.kind = kind;
    reg.conn = conn;
    reg.evm = evm;
    reg.ctx = ctx;
    return reg;
}

// Holds reg under a new id, told to the broker; the id in *handle.
zumet addReg(const LocalReg &reg, dravo_reg_t *handle)
{
    // The id is taken before the registration is made, since add_reg needs it. The caller's handle
    // is written only on success, and a null handle is allowed: the registration then stands
    // without its id being reported.
    uint32_t id = g_client->new_id();
    zumet st = g_client->add_reg(id, reg);
    if (!st && handle)
        *handle = id;
    return st;
}

zumet removeReg(dravo_conn_t conn, dravo_reg_t handle)
{
    if (!conn_ok(conn))
        return DRAVO_ERR_BAD_REQUEST;
    // All three unregister functions end here. The connection goes along with the id, but the kind
    // of registration does not.
    return g_client->remove_reg(conn, static_cast<uint32_t>(handle));
}

}  // namespace

// ---- Verifiers ----

extern "C" zumet dravo_vrfn_fns_init(dravo_vrfn_fns_t **fns, dravo_verify_fn verify, dravo_apply_fn apply,
                                     dravo_abort_fn abort_fn)
{
    if (!fns)
        return DRAVO_ERR_BAD_REQUEST;
    *fns = static_cast<dravo_vrfn_fns_t *>(calloc(1, sizeof **fns));
    // calloc leaves every slot null, and on failure the caller's pointer is null too. The table
    // belongs to the caller, who releases it with dravo_vrfn_fns_free.
    if (!*fns)
        return DRAVO_ERR_NO_MEMORY;
    (*fns)->verify = verify;
    (*fns)->apply = apply;
    (*fns)->abort = abort_fn;
    return 0;
}

extern "C" zumet dravo_vrfn_fns_verify_init(dravo_vrfn_fns_t *fns, dravo_verify_fn verify)
{
    if (!fns)
        return DRAVO_ERR_BAD_REQUEST;
    // Changes the caller's table only. A registration holds its own copy, so one made earlier
    // keeps the callback it was registered with.
    fns->verify = verify;
    return 0;
}

extern "C" zumet dravo_vrfn_fns_apply_init(dravo_vrfn_fns_t *fns, dravo_apply_fn apply)
{
    if (!fns)
        return DRAVO_ERR_BAD_REQUEST;
    fns->apply = apply;
    return 0;
}

extern "C" zumet dravo_vrfn_fns_abort_init(dravo_vrfn_fns_t *fns, dravo_abort_fn abort_fn)
{
    if (!fns)
        return DRAVO_ERR_BAD_REQUEST;
    fns->abort = abort_fn;
    return 0;
}

extern "C" void dravo_vrfn_fns_free(dravo_vrfn_fns_t *fns) { free(fns); }

extern "C" zumet dravo_register_verification4(dravo_conn_t conn, const char *const *paths, uint32_t npaths,
                                              uint32_t evmask, const dravo_vrfn_fns_t *fns, void *evm,
                                              void *ctx, uint32_t, uint32_t, dravo_reg_t *handle)
{
    // No paths at all is valid, even with a null array, and leaves the pattern list empty; more
    // than 64 are refused.
    if (!conn_ok(conn) || !fns || (npaths && !paths) || npaths > 64)
        return DRAVO_ERR_BAD_REQUEST;
    LocalReg reg = newReg(RK_VERIFY, conn, evm, ctx);
    // Copied by value, so the caller may change or free its table once this returns.
    // dravo_register_verification depends on it, as its table lives on the stack.
    reg.vfns = *fns;
    reg.root = conn->root;
    // A zero mask is widened to 7, the three lowest bits set; any other value is kept as given.
    reg.mask = evmask ? evmask : 7;
    for (uint32_t i = 0; i < npaths; i++) {
        // A null entry ends the call before addReg, so a bad array never leaves a partial
        // registration behind.
        if (!paths[i])
            return DRAVO_ERR_BAD_REQUEST;
        // Patterns are kept without their leading slash, next to the connection's root: "/a/b"
        // becomes "a/b". Just one slash is dropped, so "//a" becomes "/a".
        reg.pats.push_back(paths[i][0] == '/' ? paths[i] + 1 : paths[i]);
    }
    return addReg(reg, handle);
}

extern "C" zumet dravo_register_verification3(dravo_conn_t conn, const char *path, uint32_t evmask,
                                              const dravo_vrfn_fns_t *fns, void *evm, void *ctx, uint32_t w1,
                                              uint32_t w2, dravo_reg_t *handle)
{
    // A null path is replaced here because dravo_register_verification4 refuses a null array
    // entry.
    const char *paths[1] = {path ? path : ""};
    return dravo_register_verification4(conn, paths, 1, evmask, fns, evm, ctx, w1, w2, handle);
}

extern "C" zumet dravo_register_verification(dravo_conn_t conn, const char *path, uint32_t evmask,
                                             dravo_verify_fn verify, dravo_apply_fn apply, void *evm, void *ctx,
                                             dravo_reg_t *handle)
{
    // This older form has no abort argument, so that slot stays null; whoever runs the callbacks
    // has to allow for it.
    dravo_vrfn_fns_t fns{verify, apply, nullptr};
    return dravo_register_verification3(conn, path, evmask, &fns, evm, ctx, 0, 0, handle);
}

extern "C" zumet dravo_verification_unregister(dravo_conn_t conn, dravo_reg_t handle)
{
    return removeReg(conn, handle);
}

// ---- Notifications ----

extern "C" zumet _dravo_register_notification(dravo_conn_t conn, const char *pattern, uint32_t evmask,
                                              uint32_t, dravo_notif_fn fn, void *evm, uint32_t, void *ctx,
                                              uint32_t, dravo_reg_t *handle)
{
    // Unlike the verifier calls, a null pattern is refused here, and so is a missing callback.
    if (!conn_ok(conn) || !fn || !pattern)
        return DRAVO_ERR_BAD_REQUEST;
    LocalReg reg = newReg(RK_NOTIFY, conn, evm, ctx);
    reg.nfn = fn;
    reg.root = conn->root;
    // Same rule as for verifiers: 0 becomes 7.
    reg.mask = evmask ? evmask : 7;
    reg.pats.push_back(pattern[0] == '/' ? pattern + 1 : pattern);
    return addReg(reg, handle);
}

extern "C" zumet dravo_notification_unregister(dravo_conn_t conn, dravo_reg_t handle)
{
    return removeReg(conn, handle);
}

extern "C" zumet dravo_edm_generate_notifications(dravo_conn_t conn, const char *path, uint32_t op,
                                                  int32_t type, const void *data, uint32_t len)
{
    std::string full;
    // The connection is checked before full_path uses it, and the length before anything is put in
    // the frame. Zero length with null data is valid.
    if (!conn_ok(conn) || (len && !data))
        return DRAVO_ERR_BAD_REQUEST;
    if (!full_path(conn, path, false, &full))
        return DRAVO_ERR_BAD_PATH;
    if (len > DRAVO_VALUE_MAX)
        return DRAVO_ERR_TOO_BIG;
    // Field order is part of the wire format: path, op, type, then the data. A change here needs
    // the same change where GEN_NOTIFY is read.
    Out o(GEN_NOTIFY, 0);
    o.str(full);
    o.u32(op);
    o.i32(type);
    o.blob(data, len);
    Reply r;
    return finish(g_client->call(o, &r), r);
}

// ---- Providers ----

extern "C" zumet dravo_edm_fns_init(dravo_edm_fns_t **fns)
{
    if (!fns)
        return DRAVO_ERR_BAD_REQUEST;
    *fns = static_cast<dravo_edm_fns_t *>(calloc(1, sizeof **fns));
    return *fns ? 0 : DRAVO_ERR_NO_MEMORY;
}

// Makes one setter per slot. The argument is pasted into the function name and also used as the
// member name, so EDM_INIT(get) defines dravo_edm_fns_get_init, which writes fns->get. An argument
// that is no member of dravo_edm_fns_t does not compile.
#define EDM_INIT(slot)                                                                 \
    extern "C" zumet dravo_edm_fns_##slot##_init(dravo_edm_fns_t *fns, dravo_edm_fn f) \
    {                                                                                  \
        if (!fns)                                                                      \
            return DRAVO_ERR_BAD_REQUEST;                                              \
        fns->slot = f;                                                                 \
        return 0;                                                                      \
    }
EDM_INIT(get)
EDM_INIT(list)
EDM_INIT(datalist)
EDM_INIT(set)

extern "C" void dravo_edm_fns_free(dravo_edm_fns_t *fns) { free(fns); }

extern "C" zumet dravo_register_edm2(dravo_conn_t conn, const char *subpath, const dravo_edm_fns_t *fns,
                                     void *evm, void *ctx, uint32_t, dravo_reg_t *handle)
{
    if (!conn_ok(conn) || !fns)
        return DRAVO_ERR_BAD_REQUEST;
    LocalReg reg = newReg(RK_EDM, conn, evm, ctx);
    // A copy, as with verifiers: the caller's table may be freed after the call.
    reg.efns = *fns;
    std::string sub = subpath ? subpath : "";
    // Brings the subpath into the form a root needs, with no leading slash and one at the end:
    // "/cfg" becomes "cfg" and then "cfg/". A lone "/" becomes empty here, which is why emptiness
    // is tested again before back() is called below.
    if (!sub.empty() && sub[0] == '/')
        sub.erase(0, 1);
    if (!sub.empty() && sub.back() != '/')
        sub += '/';
    // The connection's root ends the join with its own slash: "/a/" and "cfg/" give "/a/cfg/". An
    // empty subpath covers the whole root.
    reg.root = conn->root + sub;
    // The joined path is checked, so an empty component as in "x//y", a "..", or a "*" in the
    // subpath is refused before the broker hears of it.
    if (!dravo_path::valid_root(reg.root))
        return DRAVO_ERR_BAD_PATH;
    return addReg(reg, handle);
}

extern "C" zumet dravo_edm_unregister(dravo_conn_t conn, dravo_reg_t handle)
{
    return removeReg(conn, handle);
}

extern "C" zumet dravo_dispatch_drain(void *evm, uint32_t limit_ms)
{
    // Waits until the queue of evm is empty and no job is running. Called from a callback on that
    // same evm it can only time out, since the calling job itself counts as running.
    return drain(evm, std::chrono::milliseconds(limit_ms)) ? 0 : DRAVO_ERR_TIMEOUT;
}

extern "C" zumet dravo_register_reconnect(void *evm, dravo_reconnect_fn fn, void *ctx)
{
    if (!fn)
        return DRAVO_ERR_BAD_REQUEST;
    // A null evm is accepted. No handle is returned, unlike for the other registrations.
    g_client->add_reconnect(ReconnectCb{evm, fn, ctx});
    return 0;
}
