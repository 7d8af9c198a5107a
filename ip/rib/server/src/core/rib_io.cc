// Client channel operations, client activation and wake-ups.
#include "rib_io.h"
#include "rib_core_hooks.h"
#include "rib_proto_reg.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "rib_client_redist.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_keys.h"
#include "rib_msgcat.h"
#include "rib_role.h"
#include "rib_server_info.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
// Seconds and nanoseconds. A critical wake waits 1 ms, a noncritical one 3 s, and a wake already
// sent is looked at again after 1 s.
constexpr rib_timer_period k_critical{0, 1000000};
constexpr rib_timer_period k_noncritical{3, 0};
constexpr rib_timer_period k_bulk{0, 1000000};
constexpr rib_timer_period k_watchdog{1, 0};

// The connection's datum is 64 bits wide and is checked at full width before it is narrowed, so a
// value out of range cannot be cut down to some other client's id. On false, *id is left unset.
bool datum_client_id(msg_conn_t ci, rib_client_id_t *id)
{
    uint64_t d;
    if (msg_conn_get_datum(ci, &d) != 0 || !rib_client_id_valid(d))
        return false;
    *id = (rib_client_id_t)d;
    return true;
}

void ribio_warn(const char *what, const char *step, int err)
{
    RIB_ERRMSG(err_ribio, what, step, strerror(err));
}

char *dup_text(const char *s)
{
    char *d = strdup(s);
    if (!d)
        RIB_NOMEM();
    return d;
}

// The sent mark lies inside the 64-byte wake record, at byte 12, and is used in select mode only.
// send_wake sets it to 1 and ribio_select clears it, which allows one event for each select.
uint32_t *select_mark(rib_client_t *c) { return reinterpret_cast<uint32_t *>(c->wake_record + 12); }

// Clients whose critical wake this thread armed from idle while it handled
// one producer's request: their wake goes when the request is done.
struct early_wakes {
    int depth = 0;
    std::vector<rib_client_id_t> ids;
};
thread_local early_wakes t_early;
}  // namespace

// Yields the base name of the process's argv[0], or an empty string when the pid is not positive
// or the file can't be read.
void rib_peer_proc_name(pid_t pid, char *buf, size_t len)
{
    buf[0] = '\0';
    if (pid <= 0 || len == 0)
        return;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    char cmd[512];
    ssize_t n = read(fd, cmd, sizeof cmd - 1);
    close(fd);
    if (n <= 0)
        return;
    // Arguments in cmdline are separated by NUL bytes, so the search for the slash sees the first
    // one only: "/usr/sbin/abc", NUL, "-d" gives "abc".
    cmd[n] = '\0';
    const char *base = strrchr(cmd, '/');
    base = base ? base + 1 : cmd;
    snprintf(buf, len, "%s", base);
}

// One 512 KiB buffer for each thread, allocated on first use and found again through the thread
// key. Callers must not free it, and the next reply built on the same thread overwrites it.
uint8_t *rib_lwm_reply_buf()
{
    pthread_key_t key = rib_keys_lwm();
    auto *buf = static_cast<uint8_t *>(pthread_getspecific(key));
    if (buf)
        return buf;
    buf = static_cast<uint8_t *>(malloc(0x80000));
    if (!buf)
        RIB_NOMEM();
    // Without the key the next call could not find the buffer again and it would leak, so it is
    // freed and the caller gets null.
    if (pthread_setspecific(key, buf) != 0) {
        free(buf);
        return nullptr;
    }
    return buf;
}

// The hold taken on the connection here lasts as long as the client and is given back in
// rib_server_close_client. Returns 1 once the client is registered. On failure the hold is undone
// and the peer gets an error.
int ribio_open(msg_conn_t ci)
{
    if (msg_clinfo_hold(ci) != 0) {
        ribio_warn("open", "msg_clinfo_hold", errno);
        return 0;
    }
    pid_t pid = 0;
    uid_t uid = 0;
    char node[16] = "";
    msg_clinfo_pid(ci, &pid);
    msg_clinfo_uid(ci, &uid);
    msg_clinfo_node_name(ci, node, sizeof node);
    rib_trace(RIB_TRACE_IO, RIB_TP_IO_OPEN, (uint64_t)pid, (const char *)node);

    const char *step = "open, client create";
    rib_client_t *c = rib_client_create(ci);
    zumet rc = RIB_ERR_NOMEM;
    if (c) {
        c->peer_pid = pid;
        c->peer_uid = uid;
        step = "open, client create element";
        rib_client_id_t id;
        // From here the client can be found by id. The step text is changed before the call so
        // that a warning in the cleanup below names the stage that failed.
        rc = rib_client_create_element(&id, c, 1);
        if (rc == 0) {
            rib_client_count_inc(c, RIB_DBG_STR_OPEN);
            rib_client_release(c, "ribio_open");
            rib_trace(RIB_TRACE_IO, RIB_TP_IO_OPEN_ID, (uint64_t)id);
            return 1;
        }
    }
    if (msg_clinfo_unhold(ci) != 0)
        ribio_warn(step, "msg_clinfo_unhold", errno);
    if (msg_error(ci, 11) != 0)
        ribio_warn(step, "msg_error", errno);
    if (c) {
        // The hold was already given back above, so the client must not go into deletion still
        // pointing at the connection.
        c->clinfo = 0;
        rib_client_delete(c);
    }
    return 0;
}

// Returns 1 only if the datum names a valid client and closing it succeeded. An invalid datum is
// traced as 0xFFFF and nothing is closed.
int ribio_close(msg_conn_t ci)
{
    pid_t pid = 0;
    char node[16] = "";
    msg_clinfo_pid(ci, &pid);
    msg_clinfo_node_name(ci, node, sizeof node);
    rib_client_id_t id;
    bool valid = datum_client_id(ci, &id);
    rib_trace(RIB_TRACE_IO, RIB_TP_IO_CLOSE, (uint64_t)pid, (const char *)node, (uint64_t)(valid ? id : 0xFFFF));
    if (!valid)
        return 0;
    return rib_server_close_client(id) == 0 ? 1 : 0;
}

// The reply is a 4-byte big-endian length followed by that many bytes of data. The hook writes the
// data at buf + 4, which leaves room for the length to be filled in once it is known.
int ribio_read(msg_conn_t ci, size_t n)
{
    rib_client_id_t id;
    if (!datum_client_id(ci, &id))
        return msg_error(ci, (int)RIB_ERR_BAD_CLIENT);
    uint8_t *buf = rib_lwm_reply_buf();
    if (!buf)
        return msg_error(ci, 105);
    // The peer chooses n, so it is capped at the size of the thread's buffer. A request smaller
    // than 4 bytes could not even hold the length.
    if (n > 0x80000)
        n = 0x80000;
    if (n < 4)
        return msg_error(ci, (int)RIB_ERR_INVALID_ARG);
    zumet err = 0;
    uint32_t c = rib_core_hooks.redist_notify(id, buf + 4, (uint32_t)n, 4, &err);
    if (err != 0)
        return msg_error(ci, (int)err);
    if (c == 0)
        return msg_error(ci, (int)RIB_ERR_NOTHING_TO_READ);
    // The length counts the data without its own 4 bytes: with c = 300 the prefix is 00 00 01 2C
    // and 304 bytes are sent, so n must have been at least 304.
    RIB_ASSERT(c + 4 <= n);
    buf[0] = (uint8_t)(c >> 24);
    buf[1] = (uint8_t)(c >> 16);
    buf[2] = (uint8_t)(c >> 8);
    buf[3] = (uint8_t)c;
    return msg_reply(ci, 0, buf, c + 4);
}

// Returns 1 when a wake is already pending, so the caller need not wait. Otherwise the request is
// stored as the wake record and 0 is returned. *err is written only on the failure paths, which
// also return 0, so the caller has to set it beforehand to tell them apart.
int ribio_select(msg_conn_t ci, const void *req, size_t len, int *err)
{
    const auto *r = static_cast<const uint8_t *>(req);
    if (len < 64 || !(r[0] & 0x3)) {
        *err = 38;
        return 0;
    }
    uint32_t word1;
    // Copied out with memcpy because the request buffer need not be aligned for a 32-bit load.
    memcpy(&word1, r + 4, 4);
    rib_client_id_t id;
    if (!(word1 & 1) || !datum_client_id(ci, &id)) {
        *err = 22;
        return 0;
    }
    rib_client_t *c;
    zumet rc = rib_client_lookup(id, 0, &c, "ribio_select");
    if (rc != 0) {
        *err = (int)rc;
        return 0;
    }
    if (c->pulse_mode)
        RIB_ERRMSG(select_ignored, (const char *)c->proc_name, (const char *)c->node_name);
    int ready = 0;
    // The pending test and the storing of the record happen under one hold of the mutex. Otherwise
    // a wake could be sent between them using the old record, and the client would go on waiting.
    rib_pthread_mutex_lock(c->mutex, "ribio_select");
    if (c->notify_state & RIB_CLIENT_WAKE_PENDING) {
        ready = 1;
    } else {
        memcpy(c->wake_record, req, 64);
        // Armed with the sent mark clear, so the first wake is sent.
        *select_mark(c) = 0;
    }
    rib_pthread_mutex_unlock(c->mutex, "ribio_select");
    rib_trace(RIB_TRACE_IO, RIB_TP_IO_SELECT, (uint64_t)id, (uint64_t)ready);
    rib_client_release(c, "ribio_select");
    return ready;
}

// Gives an opened client its names, wake method and buffer size. A client that asks for the
// opposite HA role is refused before anything in it changes. A null wake_record leaves the client
// in select mode, where ribio_select supplies the record later.
zumet rib_server_activate_client(rib_client_id_t id, const void *wake_record, uint64_t pulse_value,
                                 const char *node_name, const char *client_name, uint32_t bind_option,
                                 uint32_t version)
{
    uint32_t role = rib_server_get_ha_role();
    if ((bind_option == RIB_BIND_STANDBY && role == ROLE_ACTIVE) ||
        (bind_option == RIB_BIND_ACTIVE && role == ROLE_STANDBY)) {
        rib_trace(RIB_TRACE_IO, RIB_TP_IO_BIND_REFUSED, (uint64_t)id, (uint64_t)bind_option, (uint64_t)role);
        return RIB_ERR_BIND_REFUSED;
    }
    rib_client_t *c;
    zumet rc = rib_client_lookup(id, 1, &c, "rib_server_activate_client");
    if (rc != 0)
        return rc;
    // A client's identity is its peer's process, not only what it declares.
    char real[RIB_CLIENT_NAME_MAX + 1];
    rib_peer_proc_name(c->peer_pid, real, sizeof real);
    // The declared name is kept only if it equals the process name read from the peer, or if that
    // name could not be read. Otherwise the process name is used, which matters because
    // rib_notify_client picks the kind of wake by name.
    const char *name = client_name;
    if (c->peer_pid > 0 && real[0] && strcmp(real, client_name) != 0) {
        rib_trace(RIB_TRACE_IO, RIB_TP_IO_PEER_MISMATCH, (uint64_t)id, client_name, (uint64_t)c->peer_pid);
        name = real;
    }
    // Names are set once: a later activation keeps a name that is already filled in.
    // RIB_CLIENT_INACTIVE is a shared placeholder recognised by its pointer, so it is replaced but
    // must not be freed.
    if (c->node_name == RIB_CLIENT_INACTIVE || !c->node_name[0]) {
        if (c->node_name != RIB_CLIENT_INACTIVE)
            free(c->node_name);
        c->node_name = dup_text(node_name);
    }
    if (c->proc_name == RIB_CLIENT_INACTIVE || !c->proc_name[0]) {
        if (c->proc_name != RIB_CLIENT_INACTIVE)
            free(c->proc_name);
        c->proc_name = dup_text(name);
    }
    rib_pthread_mutex_lock(c->mutex, "rib_server_activate_client");
    if (wake_record) {
        c->pulse_mode = 1;
        memcpy(c->wake_record, wake_record, 64);
        c->event_value = pulse_value;
    }
    c->version = version;
    c->buffer_size = version == 1 ? RIB_CLIENT_BUF_V1 : RIB_CLIENT_BUF_DEFAULT;
    rib_pthread_mutex_unlock(c->mutex, "rib_server_activate_client");
    rib_trace(RIB_TRACE_IO, RIB_TP_IO_ACTIVATE, (uint64_t)id, (const char *)c->proc_name, (const char *)c->node_name,
              (uint64_t)bind_option, (uint64_t)version);

    const rib_server_info *info = rib_server_info_get();
    const char *local = rib_server_get_node_name();
    // Both tests compare prefixes, so a suffix on the client's process name or on the local node
    // name does not hide a match. A match is only logged, and activation goes on.
    if (info && info->rib_server_name && local &&
        strncmp(c->proc_name, info->rib_server_name, strlen(info->rib_server_name)) == 0 &&
        strncmp(local, c->node_name, strlen(c->node_name)) == 0)
        vesk_syslog(KELVO_SEV_ERR, "Rib connecting to itself on Node %s", c->node_name);

    // A client that activates after state sync has finished was not there for the event, so the
    // notification is set for it here.
    if (rib_server_state_sync_done_get())
        rib_client_set_state_sync_done_notify(c);
    rib_client_release(c, "rib_server_activate_client");
    return 0;
}

// Arms or hastens the client's wake; the sending is done by send_wake. wake_marker calls it with
// the client's mutex held, which notify_state and the timer need. An idle client gets a new wake,
// a slower armed timer may be replaced by a faster one, and any other call only counts as
// suppressed.
void rib_notify_client(rib_client_t *c, int critical, int reason)
{
    RIB_ASSERT(c != nullptr);
    bool suppressed = false, rearmed = false;
    if (!(c->notify_state & RIB_CLIENT_WAKE_PENDING)) {
        if (c->notify_state & RIB_CLIENT_WAKE_DELETED) {
            rib_debug_line(RIB_DEBUG_DATA, "%s client %s deleted, wake ignored", rib_debug_pre(RIB_DEBUG_DATA, nullptr),
                           c->proc_name);
            return;
        }
        c->notify_state |= RIB_CLIENT_WAKE_PENDING;
        // An armed wake timer owns one reference to the client. It is taken before the timer
        // starts, so the client can't go away before the timer fires.
        rib_client_count_inc(c, RIB_DBG_STR_NOTIFY_TIMER);
        if (strncmp(c->proc_name, "fundle", 6) != 0) {
            if (critical) {
                rib_timer_start(c->wake_timer, k_critical);
                // Inside a wake scope the id is noted as well, so rib_wake_scope_end can send
                // without waiting out the 1 ms. The timer is still started and covers the case
                // where the early send is passed over.
                if (t_early.depth > 0)
                    t_early.ids.push_back(c->client_id);
            } else {
                c->notify_state |= RIB_CLIENT_WAKE_NONCRITICAL;
                rib_timer_start(c->wake_timer, k_noncritical);
            }
        } else if (strncmp(c->proc_name, "fundle_ug", 9) != 0 || !c->ug || c->clinfo) {
            // A client that only takes a group's name is woken as a bulk
            // client: only a group's own client has a group to wake.
            rib_timer_start(c->wake_timer, k_bulk);
        } else {
            // The group does its own waking and no timer was started here, so the reference taken
            // for one is dropped again.
            rib_core_hooks.redist_ug_wake(c->ug);
            rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
        }
        rib_trace(RIB_TRACE_IO, RIB_TP_IO_WAKE, (const char *)c->proc_name, (const char *)c->node_name,
                  (uint64_t)c->client_id, (uint64_t)reason);
    } else if (rib_timer_running(c->wake_timer)) {
        rib_timer_period p{};
        bool change = false;
        // A critical change replaces a 3 s wait or a watchdog by the 1 ms timer. If a noncritical
        // change armed the timer 1 s ago, the client is now woken after about 1 ms instead of 2 s.
        // A timer that is already critical carries neither flag and is left alone.
        if (critical && (c->notify_state & (RIB_CLIENT_WAKE_NONCRITICAL | RIB_CLIENT_WAKE_WATCHDOG))) {
            c->notify_state &= ~(RIB_CLIENT_WAKE_NONCRITICAL | RIB_CLIENT_WAKE_WATCHDOG);
            p = k_critical;
            // After a wake was sent, a noncritical change turns the 1 s watchdog into a fresh 3 s
            // wait. Later noncritical changes find the flag gone and do not push the wake back
            // again.
            change = true;
        } else if (!critical && (c->notify_state & RIB_CLIENT_WAKE_WATCHDOG)) {
            c->notify_state &= ~RIB_CLIENT_WAKE_WATCHDOG;
            p = k_noncritical;
            change = true;
        }
        if (change) {
            // The new timer's reference is taken before the old one's is dropped, so the count
            // can't reach zero in between. If the old timer can no longer be stopped, its handler
            // is on its way and still needs its own reference.
            rib_client_count_inc(c, RIB_DBG_STR_NOTIFY_TIMER);
            if (rib_timer_stop_if_running(c->wake_timer))
                rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
            rib_timer_start(c->wake_timer, p);
            rearmed = true;
            // Made critical inside a batch: sent at its end as a new wake is.
            if (critical && t_early.depth > 0)
                t_early.ids.push_back(c->client_id);
        } else {
            suppressed = true;  // already running
        }
    } else {
        suppressed = true;  // already reading
    }
    // The reason indexes the counters, so values outside 0 to 127 are left out of them. The client
    // is woken all the same.
    if (reason >= 0 && reason < 128)
        c->stats.wakes[reason]++;
    if (suppressed)
        c->stats.wakes_suppressed++;
    if (rearmed)
        c->stats.wakes_rearmed++;
    rib_stats_notification_update(&c->stats, reason, critical, suppressed ? 1 : 0, rearmed ? 1 : 0);
}

namespace {
// Sends the wake and arms the watchdog; the client's mutex is held and its
// wake timer, stopped or expired, still holds its reference.
void send_wake(rib_client_t *c, rib_client_id_t id)
{
    if (c->pulse_mode) {
        int rc = msg_send_event_value(c->clinfo, reinterpret_cast<const struct sigevent *>(c->wake_record),
                                      c->event_value);
        // errno is read straight after the send, before another call can change it, and only when
        // the send failed.
        const int e = rc != 0 ? errno : 0;
        // A full queue holds the client's earlier wake-ups, and the watchdog
        // resends each second while it is busy: said once, until a pulse
        // goes again.
        if (e == EAGAIN && !c->wake_full_logged) {
            c->wake_full_logged = 1;
            ribio_warn("readwake", "msg_send_event", e);
        } else if (e != 0 && e != EAGAIN && e != ESRCH && e != EBADF) {
            ribio_warn("readwake", "msg_send_event", e);
        }
        if (rc == 0) {
            c->wake_full_logged = 0;
            rib_trace(RIB_TRACE_IO, RIB_TP_IO_PULSE_SENT, (uint64_t)id, "'pulse' notification sent");
            c->stats.pulses_sent++;
            rib_stats_client_wakeup_update(&c->stats, 1, 0);
        }
    } else if (*select_mark(c) == 1) {
        rib_trace(RIB_TRACE_IO, RIB_TP_IO_WAKE_SELECT, (uint64_t)id, "'select' notification waiting");
    } else {
        if (lw_fileops_select_send_event(c->clinfo, 1, reinterpret_cast<const struct sigevent *>(c->wake_record)) ==
            0) {
            c->stats.selects_sent++;
            rib_stats_client_wakeup_update(&c->stats, 1, 1);
        }
        *select_mark(c) = 1;
        rib_trace(RIB_TRACE_IO, RIB_TP_IO_WAKE_SELECT, (uint64_t)id, "'select' notification sent");
    }
    // Started even when the send failed, so that a lost pulse is tried again a second later.
    rib_timer_start(c->wake_timer, k_watchdog);
    c->notify_state |= RIB_CLIENT_WAKE_WATCHDOG;
    c->stats.notifications_sent++;
    rib_stats_notification_sent_update(&c->stats);
}
}  // namespace

// Runs when the wake timer fires and inherits the timer's reference. That reference is either
// passed on to the next timer or dropped, which happens only for a client without a connection.
// The reference from rib_client_get is separate and is released on both paths.
void ribio_readwake_client(rib_client_id_t id)
{
    rib_client_t *c = rib_client_get(id, 1, "ribio_readwake_client");
    if (c->clinfo == 0) {
        rib_debug_line(RIB_DEBUG_DATA, "%s client %u closed, wake dropped", rib_debug_pre(RIB_DEBUG_DATA, nullptr), id);
        rib_pthread_mutex_lock(c->mutex, "ribio_readwake_client");
        // Nothing reads for it, so nothing would end the cycle: the next
        // change wakes it anew (a group's client through its group, which
        // it may have joined since).
        c->notify_state &= ~(RIB_CLIENT_WAKE_PENDING | RIB_CLIENT_WAKE_NONCRITICAL | RIB_CLIENT_WAKE_WATCHDOG);
        rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
        rib_pthread_mutex_unlock(c->mutex, "ribio_readwake_client");
        rib_client_release(c, "ribio_readwake_client");
        return;
    }
    rib_pthread_mutex_lock(c->mutex, "ribio_readwake_client");
    uint32_t was = c->notify_state;
    // The kind flags describe the timer that has just expired, so they are cleared, while the old
    // value tells whether it was the watchdog. PENDING stays set because the client has not
    // finished reading.
    c->notify_state &= ~(RIB_CLIENT_WAKE_NONCRITICAL | RIB_CLIENT_WAKE_WATCHDOG);
    uint64_t now = rib_get_timestamp();
    // A client that read lately is at work and needs no repeat. With a last read at 5000, a
    // watchdog firing at 5600 only re-arms, while one firing at 6000 sends again. A zero
    // last_read_ts means no read is recorded, so the wake is repeated.
    if ((was & RIB_CLIENT_WAKE_WATCHDOG) && c->last_read_ts != 0 && now - c->last_read_ts <= 999) {
        rib_timer_start(c->wake_timer, k_watchdog);
        c->notify_state |= RIB_CLIENT_WAKE_WATCHDOG;
    } else {
        send_wake(c, id);
    }
    rib_pthread_mutex_unlock(c->mutex, "ribio_readwake_client");
    rib_client_release(c, "ribio_readwake_client");
}

// Each begin needs its own rib_wake_scope_end on the same thread. With one missing, depth stays
// above zero and the thread's early wakes are not sent, leaving them to their timers.
void rib_wake_scope_begin() { t_early.depth++; }

// The 1 ms critical period gathers the changes that follow a first one into
// one wake. A producer's request is such a gathering already: a client it
// woke from idle is woken when it ends, its later changes having found the
// wake pending as they would under the timer.
void rib_wake_scope_end()
{
    if (--t_early.depth > 0 || t_early.ids.empty())
        return;
    std::vector<rib_client_id_t> ids;
    // The list is emptied before anything is sent, so ids noted from here on belong to the next
    // scope.
    ids.swap(t_early.ids);
    for (rib_client_id_t id : ids) {
        rib_client_t *c;
        // Only ids were kept, not references, so a client may have been closed since. A failed
        // lookup just skips it.
        if (rib_client_lookup(id, 1, &c, "rib_wake_scope_end") != 0)
            continue;
        rib_pthread_mutex_lock(c->mutex, "rib_wake_scope_end");
        // Only a critical wake still armed and unsent: a timer that fired,
        // was re-armed or was stopped meanwhile keeps its own course.
        const uint32_t armed = RIB_CLIENT_WAKE_PENDING | RIB_CLIENT_WAKE_NONCRITICAL | RIB_CLIENT_WAKE_WATCHDOG |
                               RIB_CLIENT_WAKE_DELETED;
        // An id can be in the list twice. The first pass sends and sets WATCHDOG, so the second
        // fails this test and the client gets one wake. The timer is stopped last: success hands
        // its reference to send_wake, and failure means its handler is already running and will
        // send.
        if (c->clinfo && (c->notify_state & armed) == RIB_CLIENT_WAKE_PENDING &&
            rib_timer_stop_if_running(c->wake_timer))
            send_wake(c, id);
        rib_pthread_mutex_unlock(c->mutex, "rib_wake_scope_end");
        rib_client_release(c, "rib_wake_scope_end");
    }
}

// The timer's context is 64 bits wide and carries the client id.
void ribio_readwake_client_timer(uint64_t client_id) { ribio_readwake_client((rib_client_id_t)client_id); }

namespace {
// Tells the queue links that stand for a reader's position from the entries being read. A kind
// added here also needs its case in wake_marker, or its client would be woken without being put
// out of sync.
bool marker_kind(uint16_t k)
{
    switch (k) {
    case 2: case 3: case 6: case 13: case 15: case 17: case 26:
        return true;
    default:
        return false;
    }
}

// Steps back from a link embedded in the table to the table itself. The offset must be that of the
// very member l points to.
rib_client_redist_table_t *table_of(rib_dtl_link_t *l, size_t off)
{
    return reinterpret_cast<rib_client_redist_table_t *>(reinterpret_cast<uint8_t *>(l) - off);
}

// The marker's client goes out of sync for what the marker stands for and
// is woken; markers without a client (13, 17) are passed over.
void wake_marker(rib_dtl_link_t *l, int reason)
{
    uint16_t k = rib_dtl_kind(l);
    if (k == 13 || k == 17)
        return;
    // Marking out of sync and waking are done under one hold of the client's mutex, so a reader
    // taking that mutex sees both or neither.
    rib_client_t *c = rib_client_from_marker(l);
    RIB_ASSERT_MSG(c && c->redist, "marker client");
    rib_pthread_mutex_lock(c->mutex, "rib_notify_list_clients");
    switch (k) {
    case 2:
        rib_client_redist_table_proto_outsync(reinterpret_cast<rib_client_redist_table_proto_t *>(l));
        break;
    case 3:
        // Route markers form an array whose first element has index 2. For a marker with index 5
        // the link steps back 3 elements to the start of the array, and from there table_of finds
        // the table.
        rib_client_redist_table_outsync(
            table_of(l - (l->index - 2), offsetof(rib_client_redist_table_t, complete_table.route_markers)), l->index);
        break;
    case 6:
        rib_client_tinfo_set_optype_outsync(rib_client_redist_table_from_opaque_marker(l), l);
        break;
    case 15:
        rib_client_tinfo_set_protoid_outsync(table_of(l, offsetof(rib_client_redist_table_t, protoid_marker)));
        break;
    case 26:
        rib_client_tinfo_set_auto_proto_reg_outsync(table_of(l, offsetof(rib_client_redist_table_t, auto_reg_marker)));
        break;
    }
    rib_notify_client(c, 1, reason);
    rib_pthread_mutex_unlock(c->mutex, "rib_notify_list_clients");
}
}  // namespace

// Wakes the clients that have read to the end of the queue. The walk goes back from the tail and
// stops at the first entry that is no marker. In R1 M1 R2 M2 M3 it wakes M3 and M2, while M1 still
// has R2 to read. It must run before a new change is appended, since a change at the tail would
// end the walk at once.
void rib_notify_list_clients(rib_dtl_queue_t *q)
{
    for (rib_dtl_link_t *l = q->tail; l && marker_kind(rib_dtl_kind(l)); l = l->prev)
        wake_marker(l, RIB_DBG_STR_REDIST_LIST);
}

bool rib_dtl_is_client_marker(const rib_dtl_link_t *l) { return marker_kind(rib_dtl_kind(l)); }

// The counterpart for an entry that is already linked: the walk starts just before it and reaches
// the markers directly in front, whose clients have this entry as their next one to read.
void rib_notify_preceding_clients(rib_dtl_link_t *link)
{
    for (rib_dtl_link_t *l = link->prev; l && marker_kind(rib_dtl_kind(l)); l = l->prev)
        wake_marker(l, RIB_DBG_STR_PRECEDING_CLIENT);
}

// Ends the wake cycle, gives the connection back and then cleans up the client's state, unless
// that state is to be kept. A failed lookup is returned and nothing is changed.
zumet rib_server_close_client(rib_client_id_t id)
{
    rib_client_t *c;
    zumet rc = rib_client_lookup_exclusive(id, 1, &c, "rib_server_close_client");
    if (rc != 0)
        return rc;
    rib_pthread_mutex_lock(c->mutex, "rib_server_close_client");
    // Set before the timer is stopped, and under the mutex, so that a scope ending on another
    // thread does not send to this client any more.
    c->notify_state |= RIB_CLIENT_WAKE_DELETED;
    // The timer's reference is dropped only if the timer was really stopped. Otherwise its handler
    // is running and still relies on it.
    if (rib_timer_stop_if_running(c->wake_timer))
        rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
    if (c->clinfo) {
        msg_clinfo_unhold(c->clinfo);
        // Zero tells ribio_readwake_client and rib_wake_scope_end that there is no connection left
        // to send on.
        c->clinfo = 0;
    }
    // A bulk-download client may come back for the state it built; the
    // configuration's keep flag holds it until the flag goes.
    const bool keep = c->proc_name && strncmp(c->proc_name, "fundle", 6) == 0 && !c->ug &&
                      rib_core_hooks.config_keep_fundle_hist && rib_core_hooks.config_keep_fundle_hist();
    // The flags mark the client as disconnected but kept, and the cleanup below is skipped, so its
    // routes and read state stay in place.
    if (keep)
        c->flags |= RIB_CLIENT_FLAG_DISCONNECT | RIB_CLIENT_FLAG_KEPT;
    rib_pthread_mutex_unlock(c->mutex, "rib_server_close_client");
    // Called after the client's mutex has been released, with the client still held by the
    // reference from the lookup.
    if (!keep)
        rib_server_cleanup_client_state(c);
    rib_client_release(c, "rib_server_close_client");
    rib_core_hooks.redist_client_read_forget(id);
    return 0;
}

namespace {
// Atomic because the connection may be set on one thread while another sends. The sender loads it
// once, so its null test and its call use the same value.
std::atomic<dravo_conn_t> g_ipc_conn{nullptr};
}

void rib_server_ipc_conn_set(dravo_conn_t conn) { g_ipc_conn.store(conn); }

// Sends a notification for path. With op 1 the record is left out and its length is passed as 0,
// whatever the caller gave. Without a connection or a path nothing is sent and RIB_ERR_NO_CONN is
// returned. Failures are logged here, so callers need not do so.
zumet rib_server_proto_notify_send(const void *record, uint32_t len, const char *path, uint32_t op)
{
    dravo_conn_t conn = g_ipc_conn.load();
    zumet rc = conn && path ? dravo_edm_generate_notifications(conn, path, op, 7, op == 1 ? nullptr : record,
                                                                op == 1 ? 0 : len)
                            : RIB_ERR_NO_CONN;
    if (rc != 0)
        RIB_ERRMSG(rump_notify, zumet_strerror(rc));
    return rc;
}
