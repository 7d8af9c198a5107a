// Session operational records: block writers, data-store records under
// "/oper/crypto-ssh/", settings reads and dead-session clean-up.
#include "ssh_oper.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netinet/in.h>
#include <unistd.h>

#include "dravo_tuple.h"
#include "plat_root.h"
#include "plat_sock.h"
#include "platform_node.h"
#include "ssh_debug.h"
#include "ssh_msg.h"
#include "ssh_trace_points.h"
#include "tty_nmspc.h"

namespace {

// Keeps the operational view of SSH sessions in two places: a shared-memory block per session,
// filled by the update_sshd functions, and data-store records for servers, clients and key
// exchanges. ssh_oper_bind opens three long-lived connections, and the other data-store functions
// mostly bind a connection of their own and release it before returning.
// ssh_dead_session_info_cleanup removes records whose process no longer exists, but only for roots
// that ssh_oper_bind has bound.
constexpr uint64_t kTpNoBlock = SSH_TP(3, 1, 0x006, 1, 0);
constexpr uint64_t kTpExitReason = SSH_TP(3, 1, 0x009, 2, 0);
constexpr uint64_t kTpTos = SSH_TP(1, 2, 0x02C, 5, 0);

// Either all three are bound or all are null, which ssh_oper_bind and ssh_oper_unbind maintain.
dravo_conn_t g_srv, g_clnt, g_kex;
// -1 means not fetched yet. The 64-bit type keeps that apart from every 32-bit node id, 0xffffffff
// included.
int64_t g_node_details = -1;
int64_t g_node_kex = -1;

// The platform's node id; the session-details writer and the key-exchange
// writer keep separate caches. A failure is logged.
bool node_id(int64_t *cache)
{
    uint32_t id = 0;
    // A failed lookup leaves the cache at -1, so the next call asks again.
    if (*cache < 0) {
        if (platform_get_my_nodeid(&id) != 0) {
            SSH_LOG(sshd, info_general, "Failed to get the Nodeid");
            return false;
        }
        *cache = static_cast<int64_t>(id);
    }
    return true;
}

// A null source leaves the old text in place. Longer text is cut to cap - 1 characters, so cap
// must be at least 1.
void copy_text(char *dst, size_t cap, const char *src)
{
    if (!src)
        return;
    size_t n = strnlen(src, cap - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Answers true only when the system reports that no such process exists; any other error, or a
// number outside the pid range, counts as not gone. A pid since reused by another process also
// looks alive, and its record stays.
bool pid_gone(int64_t pid)
{
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    return getpgid(static_cast<pid_t>(pid)) < 0 && errno == ESRCH;
}

// A record that is already missing counts as deleted, since another process may remove it between
// the listing and this call.
zumet del_item(dravo_conn_t c, const char *name)
{
    zumet rc = dravo_item_delete(c, name, 0);
    if (rc != 0 && rc != DRAVO_ERR_NOT_FOUND) {
        SSH_LOG(sshd, err_dravo_delete, "DRAVO CLEANUP", dravo_strerror(rc));
        return rc;
    }
    return 0;
}

// The values index the text tables in cleanup_root, so their order must match: Client is 1 and
// picks the second entry of each.
enum class Root { Server, Client, Kex };

void cleanup_root(Root which, bool *stop)
{
    static const char *const kRoot[] = {SSH_OPER_SERVER_ROOT, SSH_OPER_CLIENT_ROOT, SSH_OPER_KEX_ROOT};
    static const char *const kBind[] = {"DRAVO CLEANUP SSH SERVER OPER BASE", "DRAVO CLEANUP SSH CLNT OPER BASE",
                                        "DRAVO CLEANUP SSH KEX OPER BASE"};
    static const char *const kList[] = {"DRAVO CLEANUP-SRV", "DRAVO CLEANUP-CLNT", "DRAVO CLEANUP-KEX"};
    static const char *const kNext[] = {"DRAVO CLEANUP-SRV-NEXT", "DRAVO CLEANUP-CLNT-NEXT",
                                        "DRAVO CLEANUP-KEX-NEXT"};
    int w = static_cast<int>(which);
    dravo_conn_t c = nullptr;
    // The modes must match those in ssh_oper_bind, where the server root is likewise the one bound
    // without the operational option.
    zumet rc = ssh_dravo_bind_node(&c, kRoot[w], which == Root::Server ? 0 : DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_bind, kBind[w], dravo_strerror(rc));
        *stop = true;
        return;
    }
    uint32_t count = 0;
    dravo_datalist_t list = nullptr;
    rc = dravo_datalist(c, "", nullptr, &count, &list, 0);
    if (rc != 0) {
        // A root without records is the normal empty case and is not logged.
        if (rc != DRAVO_ERR_NOT_FOUND)
            SSH_LOG(sshd, err_dravo_datalist, kList[w], dravo_strerror(rc));
        _dravo_unbind(c);
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        const char *name = nullptr;
        int32_t type = 0;
        const void *data = nullptr;
        uint32_t len = 0, word = 0;
        rc = dravo_datalist_next(list, &name, &type, &data, &len, &word);
        if (rc != 0) {
            SSH_LOG(sshd, err_dravo_datalist, kNext[w], dravo_strerror(rc));
            // Ends the walk but not the function, so the list and the connection are still
            // released below.
            break;
        }
        if (type == DRAVO_ITEM_DATATYPE_DIR)
            continue;
        std::string item = name ? name : "";
        if (which == Root::Kex) {
            // Key-exchange records are named by their pid, as ssh_kex_info_record_update writes
            // them, so the name is enough and nothing is unpacked. A name that does not start with
            // a number parses as 0, which pid_gone treats as not gone.
            if (item.empty() || pid_gone(strtoll(item.c_str(), nullptr, 10)))
                del_item(c, item.c_str());
            continue;
        }
        // ssh_sshd_pid_publish keeps this item in the same root as a plain integer. Without the
        // skip it would be unpacked as a session tuple, fail and be deleted.
        if (which == Root::Server && item == "sshd_pid")
            continue;
        int32_t pid = 0;
        zumet urc;
        if (which == Root::Server) {
            // The variables must follow the format's fields in type and order; only pid is used.
            // The strings start as null so that the frees below also work after an unpack that
            // failed early.
            char *s1 = nullptr, *s2 = nullptr, *s3 = nullptr, *s4 = nullptr, *s5 = nullptr;
            int32_t d1 = 0, d3 = 0, d4 = 0, d5 = 0;
            int64_t l1 = 0, l2 = 0;
            urc = tuple_unpack(data, len, SSH_SERVER_SESSION_FMT, &s1, &pid, &d1, &d3, &d4, &s2, &s3, &s4, &d5,
                               &s5, &l1, &l2);
            free(s1), free(s2), free(s3), free(s4), free(s5);
        } else {
            char *s1 = nullptr, *s2 = nullptr, *s3 = nullptr, *s4 = nullptr;
            int32_t d1 = 0, d2 = 0, d3 = 0, d4 = 0;
            int64_t l1 = 0, l2 = 0;
            urc = tuple_unpack(data, len, SSH_CLIENT_SESSION_FMT, &pid, &d1, &d2, &d3, &s1, &s2, &s3, &d4, &s4,
                               &l1, &l2);
            free(s1), free(s2), free(s3), free(s4);
        }
        // A record that cannot be unpacked has no usable pid, so it is removed rather than left
        // behind for good.
        if (urc != 0) {
            SSH_LOG(sshd, err_dravo_unpack, which == Root::Server ? "DRAVO CLEANUP SERVER" : "DRAVO CLEANUP");
            del_item(c, item.c_str());
        } else if (pid != 0 && pid_gone(pid)) {
            del_item(c, item.c_str());
        }
    }
    dravo_datalist_free(list);
    _dravo_unbind(c);
}

}  // namespace

extern "C" int ssh_dravo_present(void)
{
    // Checked once and remembered for the life of the process; a library installed later is not
    // noticed.
    static int present = -1;
    if (present < 0) {
        char path[PLAT_PATH_MAX];
        present = (plat_path(DRAVO_LIB_PATH, path, sizeof(path)) == 0 && access(path, R_OK) == 0) ? 1 : 0;
    }
    return present;
}

extern "C" zumet ssh_dravo_bind_node(dravo_conn_t *conn, const char *root, uint32_t mode)
{
    if (!ssh_dravo_present())
        return DRAVO_ERR_LIB_ABSENT;
    std::string r = root;
    // The first && in a root stands for this node. With an encoded name of n1, /a/&&/b becomes
    // /a/n1/b; a root without the mark is bound as it is.
    size_t at = r.find("&&");
    if (at != std::string::npos) {
        char *enc = nullptr;
        uint32_t elen = 0;
        zumet rc = dravo_string_encode(plat_node_name(), &enc, &elen);
        if (rc != 0)
            return rc;
        r.replace(at, 2, enc);
        free(enc);
    }
    return _dravo_bind(conn, r.c_str(), mode);
}

// Binds all three roots or none. Each failure unbinds what was opened before it and sets the
// pointers back to null, so callers can test a pointer to learn whether the store is usable.
extern "C" zumet ssh_oper_bind(void)
{
    zumet rc = ssh_dravo_bind_node(&g_srv, SSH_OPER_SERVER_ROOT, 0);
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_bind, "DRAVO INIT SSH SERVER OPER BASE", dravo_strerror(rc));
        g_srv = nullptr;
        return rc;
    }
    rc = ssh_dravo_bind_node(&g_clnt, SSH_OPER_CLIENT_ROOT, DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_bind, "DRAVO INIT SSH CLNT OPER BASE", dravo_strerror(rc));
        _dravo_unbind(g_srv);
        g_srv = g_clnt = nullptr;
        return rc;
    }
    rc = ssh_dravo_bind_node(&g_kex, SSH_OPER_KEX_ROOT, DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_bind, "DRAVO INIT KEX OPER BASE", dravo_strerror(rc));
        _dravo_unbind(g_srv);
        _dravo_unbind(g_clnt);
        g_srv = g_clnt = g_kex = nullptr;
        return rc;
    }
    return 0;
}

extern "C" void ssh_oper_unbind(void)
{
    for (dravo_conn_t *c : {&g_srv, &g_clnt, &g_kex}) {
        // Skips null entries, so this may be called after a failed bind or twice in a row.
        if (*c)
            _dravo_unbind(*c);
        *c = nullptr;
    }
}

extern "C" dravo_conn_t ssh_oper_server_conn(void) { return g_srv; }

extern "C" void ssh_sshd_pid_publish(void)
{
    if (!g_srv)
        return;
    uint32_t pid = static_cast<uint32_t>(getpid());
    zumet rc = dravo_item_set(g_srv, "sshd_pid", DRAVO_ITEM_DATATYPE_UINT32, &pid, sizeof(pid), 0);
    if (rc != 0)
        SSH_LOG(sshd, err_dravo_set, "ADDKILL SSHD-PID", dravo_strerror(rc));
}

// The record's name is the pid alone, so each process has one key-exchange record, and a later
// update or delete finds it by that number. An unknown kind returns 0 before anything is bound.
extern "C" int ssh_kex_info_record_update(int first, pid_t pid, const char *s1, const char *s2, const char *s3,
                                          const char *s4, const char *s5, const char *s6, int kind, int second)
{
    if (kind != SSH_KEX_ADD && kind != SSH_KEX_UPDATE && kind != SSH_KEX_DELETE)
        return 0;
    if (!node_id(&g_node_kex))
        return -1;
    dravo_conn_t c = nullptr;
    // Uses its own connection instead of g_kex, so it also works in a process that never called
    // ssh_oper_bind.
    zumet rc = ssh_dravo_bind_node(&c, SSH_OPER_KEX_ROOT, DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_bind, "KEXINFO SSh KEX OPER BASE", dravo_strerror(rc));
        return -1;
    }
    char name[16];
    snprintf(name, sizeof(name), "%d", static_cast<int>(pid));
    int result = 0;
    if (kind == SSH_KEX_DELETE) {
        rc = dravo_item_delete(c, name, 0);
        if (rc != 0 && rc != DRAVO_ERR_NOT_FOUND) {
            SSH_LOG(sshd, err_dravo_delete, "KEXINFO", dravo_strerror(rc));
            result = -1;
        }
    } else {
        void *buf = nullptr;
        uint32_t len = 0;
        // The tuple order differs from the parameter order: second goes directly behind first, and
        // the node id comes before the six strings.
        rc = tuple_pack(&buf, &len, SSH_KEX_FMT, first, second, static_cast<int32_t>(g_node_kex), s1, s2, s3, s4,
                        s5, s6);
        if (rc != 0) {
            SSH_LOG(sshd, err_dravo_pack, "KEX INFO", dravo_strerror(rc));
            result = -1;
        } else {
            rc = dravo_item_set(c, name, DRAVO_ITEM_DATATYPE_TUPLE, buf, len, kind == SSH_KEX_ADD ? 1 : 0);
            if (rc != 0) {
                SSH_LOG(sshd, err_dravo_set, "KEX INFO", dravo_strerror(rc));
                result = -1;
            }
        }
        // Still null when packing fails before allocating, which free accepts.
        free(buf);
    }
    _dravo_unbind(c);
    return result;
}

// Returns 0 or the errno of the failed call. Families other than IPv4 and IPv6 have nothing to set
// and count as success.
extern "C" int ssh_set_ip_tos(int sock, int family, int value)
{
    int level, opt;
    const char *fam;
    if (family == AF_INET) {
        level = VESK_IPPROTO_IP;
        opt = VESK_IP_TOS;
        fam = "ipv4";
    } else if (family == AF_INET6) {
        level = VESK_IPPROTO_IPV6;
        opt = VESK_IPV6_TCLASS;
        fam = "ipv6";
    } else {
        return 0;
    }
    if (_vesk_setsockopt(sock, level, opt, &value, sizeof(value)) == 0)
        return 0;
    // Saved at once, because the debug output may change errno before the trace and the return use
    // it.
    int e = errno;
    if (SSH_DEBUG_ON(SSH_DEBUG_SERVER))
        buginf(&ssh_debug_arr[SSH_DEBUG_SERVER], nullptr, 0,
               "Error:= %s(0x%x), Sockfd:= %d, Tos = %d, Failed to set %s tos value", strerror(e), e, sock, value,
               fam);
    ssh_tracep<kTpTos>(ssh_trace_error_buf, e, sock, value, family == AF_INET6 ? 6 : 4);
    return e;
}

extern "C" void ssh_set_tty_window_size(uint32_t terminal, uint32_t columns, uint32_t rows)
{
    uint32_t global = 0;
    // The caller knows the terminal by its local number, while the store keys its records by the
    // global one.
    int rc = tty_global_id_from_local_id(terminal, &global);
    if (rc != 0) {
        SSH_LOG(sshd, info_window_size, rows, columns, strerror(rc));
        return;
    }
    dravo_conn_t c = nullptr;
    zumet zrc = ssh_dravo_bind_node(&c, TTY_NMSPC_ROOT, DRAVO_BIND_OPTION_OPER);
    if (zrc != 0) {
        SSH_LOG(sshd, err_dravo_bind, "WINDOW SIZE TTY-NMSPC BIND DEFAULT OPER", dravo_strerror(zrc));
        SSH_LOG(sshd, info_window_size, rows, columns, dravo_strerror(zrc));
        return;
    }
    // The length is written first and the width only if that worked, so a failure on the second
    // leaves the new length beside the old width.
    zrc = tty_nmspc_set_single_value(c, global, "general", "length", rows);
    if (zrc == 0)
        zrc = tty_nmspc_set_single_value(c, global, "general", "width", columns);
    if (zrc != 0)
        SSH_LOG(sshd, info_window_size, rows, columns, dravo_strerror(zrc));
    _dravo_unbind(c);
}

// The defaults, 3600 seconds and 1073741824 bytes (1 GiB), are stored before anything can fail.
// The caller therefore gets usable values when the store is absent or an item is missing. Either
// pointer may be null.
extern "C" void ssh_rekey_settings_get(uint32_t *time_s, uint64_t *volume_b)
{
    if (time_s)
        *time_s = 3600;
    if (volume_b)
        *volume_b = 1073741824ull;
    dravo_conn_t c = nullptr;
    zumet rc = ssh_dravo_bind_node(&c, SSH_SERVER_CMN_ROOT, 0);
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_bind, "REKEY CFG SSH SERVER CFG CMN BASE", dravo_strerror(rc));
        return;
    }
    struct {
        const char *item, *where;
    } reads[] = {{"rekey_time", "REKEY CFG VAL SERVER-TIME"}, {"rekey_volume", "REKEY CFG VAL SERVER-VOLUME"}};
    for (int i = 0; i < 2; i++) {
        int32_t type = DRAVO_ITEM_DATATYPE_ANY;
        void *v = nullptr;
        uint32_t len = 0;
        rc = dravo_item_get(c, reads[i].item, &type, &v, &len, 0);
        if (rc == 0 && v && len >= 4) {
            uint32_t n;
            memcpy(&n, v, 4);
            // The stored time is in minutes: 30 becomes 1800 seconds.
            if (i == 0 && time_s)
                *time_s = n * 60u;
            // The stored volume is in units of 2^20 bytes: 512 becomes 536870912. Widening before
            // the shift matters, since 4096 shifted by 20 is 2^32 and would be 0 in 32 bits.
            if (i == 1 && volume_b)
                *volume_b = static_cast<uint64_t>(n) << 20;
        } else if (rc != 0 && rc != DRAVO_ERR_NOT_FOUND) {
            SSH_LOG(sshd, err_dravo_get, reads[i].where, dravo_strerror(rc));
        }
        free(v);
    }
    _dravo_unbind(c);
}

// Unlike ssh_rekey_settings_get this sets no default: on any failure, or when the item is missing,
// the caller's value stays, so it must be initialised beforehand.
extern "C" void ssh_timeout_get(uint32_t *timeout)
{
    dravo_conn_t c = nullptr;
    zumet rc = ssh_dravo_bind_node(&c, SSH_SERVER_CMN_ROOT, 0);
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_bind, "CFG VAL SSH SERVER CFG CMN BASE", dravo_strerror(rc));
        return;
    }
    int32_t type = DRAVO_ITEM_DATATYPE_ANY;
    void *v = nullptr;
    uint32_t len = 0;
    rc = dravo_item_get(c, "timeout", &type, &v, &len, 0);
    if (rc == 0 && v && len >= 4 && timeout)
        memcpy(timeout, v, 4);
    else if (rc != 0 && rc != DRAVO_ERR_NOT_FOUND)
        SSH_LOG(sshd, err_dravo_get, "CFG VAL-TIMEOUT", dravo_strerror(rc));
    free(v);
    _dravo_unbind(c);
}

// Returns 1 without a block and -1 without a node id, in both cases before writing anything. Null
// texts keep what the block already holds.
extern "C" int update_sshd_session_details(ssh_shmem_block_t *blk, int add_remove, int chan, const char *tty,
                                           int line, uint32_t session_state, uint32_t chan_state,
                                           uint32_t chan_count, const char *user, const char *auth,
                                           uint32_t conn_type, pid_t pid, const char *peer, uint64_t num64,
                                           uint32_t first, uint32_t second)
{
    (void)add_remove;
    if (!blk) {
        ssh_tracep<kTpNoBlock>(ssh_trace_error_buf);
        return 1;
    }
    if (!node_id(&g_node_details)) {
        ssh_tracep<SSH_TP(3, 1, 0x005, 1, 0)>(ssh_trace_error_buf);
        return -1;
    }
    // A channel number outside the arrays skips only the per-channel fields; the session-wide ones
    // below are still written.
    bool chan_ok = chan >= 0 && chan < SSH_SHMEM_MAX_CHANNELS;
    if (chan_ok) {
        blk->chan_id[chan] = static_cast<uint32_t>(chan);
        blk->chan_state[chan] = chan_state;
        blk->conn_type[chan] = conn_type;
        copy_text(blk->tty[chan], sizeof(blk->tty[chan]), tty);
    }
    blk->line = line;
    blk->session_state = session_state;
    blk->chan_count = chan_count;
    // A high-water mark: counts of 2, 5 and 3 in turn leave chan_max at 5.
    if (chan_count > blk->chan_max)
        blk->chan_max = chan_count;
    blk->pid = static_cast<uint32_t>(pid);
    blk->trail1 = first;
    blk->trail2 = second;
    blk->node_id = static_cast<uint32_t>(g_node_details);
    copy_text(blk->user, sizeof(blk->user), user);
    // The literal bound keeps at most 30 characters and the terminator.
    copy_text(blk->auth, 31, auth);
    copy_text(blk->peer, sizeof(blk->peer), peer);
    // The block holds this number as decimal text, not in binary.
    snprintf(blk->num64, sizeof(blk->num64), "%llu", static_cast<unsigned long long>(num64));
    return 0;
}

extern "C" int update_sshd_session_start_time(ssh_shmem_block_t *blk, uint32_t t)
{
    if (!blk) {
        ssh_tracep<kTpNoBlock>(ssh_trace_error_buf);
        return 1;
    }
    blk->start_time = t;
    return 0;
}

extern "C" int update_sshd_session_end_time(ssh_shmem_block_t *blk, uint32_t t)
{
    if (!blk) {
        ssh_tracep<kTpNoBlock>(ssh_trace_error_buf);
        return 1;
    }
    blk->end_time = t;
    return 0;
}

extern "C" int update_sshd_exit_reason(ssh_shmem_block_t *blk, int reason)
{
    if (!blk) {
        ssh_tracep<kTpNoBlock>(ssh_trace_error_buf);
        return 1;
    }
    ssh_tracep<kTpExitReason>(ssh_trace_event_buf, reason);
    // The reason is traced whatever its value, but only one inside the array has a counter. Each
    // counter is a single byte and counts modulo 256.
    if (reason >= 0 && reason < SSH_SHMEM_EXIT_REASONS)
        blk->exit_reasons[reason] = static_cast<uint8_t>(blk->exit_reasons[reason] + 1);
    return 0;
}

extern "C" int update_sshd_kexinfo_details(ssh_shmem_block_t *blk, uint32_t session_id, const char *kex,
                                           const char *hostkey, const char *cipher_in, const char *cipher_out,
                                           const char *mac_in, const char *mac_out)
{
    if (!blk) {
        ssh_tracep<kTpNoBlock>(ssh_trace_error_buf);
        return 1;
    }
    (void)session_id;
    // The order here fixes the meaning of the algs slots: key exchange in 0, host key in 1, then
    // the ciphers and the MACs, inbound before outbound. Readers of the block depend on it.
    const char *names[6] = {kex, hostkey, cipher_in, cipher_out, mac_in, mac_out};
    for (int i = 0; i < 6; i++)
        copy_text(blk->algs[i], sizeof(blk->algs[i]), names[i]);
    return 0;
}

extern "C" void ssh_dead_session_info_cleanup(void)
{
    bool stop = false;
    // The global connections serve only as a sign that the root was bound; cleanup_root opens its
    // own. If one root cannot be bound the remaining ones are skipped, while a failed listing or
    // delete does not stop the next root.
    if (g_srv)
        cleanup_root(Root::Server, &stop);
    if (!stop && g_clnt)
        cleanup_root(Root::Client, &stop);
    if (!stop && g_kex)
        cleanup_root(Root::Kex, &stop);
}
