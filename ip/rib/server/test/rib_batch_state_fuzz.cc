// Batch messages from several producers against tables that outlive the
// input: faults that need a route's earlier state (a list saved by one
// batch and changed by a later one) show up only when the tables are kept.
//
// An input is a sequence of records: a selector byte, a 16-bit big-endian
// length and that many bytes. Selector bits 0-1 name the producer (0 to 2;
// 3 is an event), bit 2 the family (set: IPv4). A producer's record is one
// batch message from that client to the server of that family, which knows
// only that family's tables: a table of the other family it names is
// unknown to it. An event record's bits 3-4 pick the
// event: 0 the loop-resolution timer of the family's table expires; 1
// producer (bits 5-6) goes away, its routes and its registrations for
// updates with it; 2 the table's sweep; 3 a synchronous request from
// producer (bits 5-6), header and body with the command at 20 (command 25
// fetches its pending updates). Every producer has "static" (protocol 0)
// and "bgp" (1, every opaque type) in both default tables, producer 1 also
// "ospf" (2) and producer 2 "isis" (3, with local labels).
//
// The tables are kept for RIB_STATE_FUZZ_RUNS inputs (64 unless set; 1
// replays one input from clean tables); each reset ends in a check that
// the tables are as clean as before the first input. On an abort the
// inputs since the last reset are written as one input to
// "rib-batch-state-<pid>" (in RIB_STATE_FUZZ_DIR, else the working
// folder): it replays the whole sequence from clean tables.
// RIB_STATE_FUZZ_TRACE prints each batch's results.
//
// Leaks are the stateless batch fuzzer's to find: here what a batch
// allocates stays on purpose, partly behind pointers in chunk pools the
// leak check does not scan, so it would report kept tables as leaks.
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "event_mgr.h"
#include "fuzz_flags.h"
#include "rib_array.h"
#include "rib_batch.h"
#include "rib_client.h"
#include "rib_client_nh.h"
#include "rib_db.h"
#include "rib_fuzz_tables.h"
#include "rib_gc.h"
#include "rib_lock.h"
#include "rib_loop.h"
#include "rib_lwm_msg.h"
#include "rib_lwm_requests.h"
#include "rib_opaque_db.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_route_ops.h"
#include "rib_server_nh_db.h"
#include "rib_server_redist.h"
#include "rib_timer.h"

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {
constexpr uint32_t k_tables[] = {0xE0800000u, 0xE0000000u};  // IPv6, IPv4
constexpr int k_producers = 3;
constexpr size_t k_history_max = 4u << 20;

rib_client_id_t g_ids[k_producers];
rib_client_t *g_clients[k_producers];
rib_fuzz::table_state g_clean[2];
uint32_t g_runs_per_reset = 64;
uint32_t g_runs = 0;
std::vector<uint8_t> g_history;  // the records applied since the last reset
bool g_trace;
struct sigaction g_prev_abrt, g_prev_ill;  // the handlers before ours
char g_history_path[512];

void register_protocols(int k)
{
    rib_client_t *c = nullptr;
    if (rib_client_lookup(g_ids[k], 1, &c, "fuzz") != 0)
        return;
    for (uint32_t table : k_tables) {
        int fwd, existed;
        zumet err;
        rib_protocol_register_int(table, "static", "", 1, 0, 0, 0, c, &fwd, &existed, &err);
        // bgp stores opaque data of every type.
        rib_protocol_register_int(table, "bgp", "", 20, 0, 0, 0xfff87f, c, &fwd, &existed, &err);
        if (k == 1)
            rib_protocol_register_int(table, "ospf", "1", 110, 0, 0, 0, c, &fwd, &existed, &err);
        if (k == 2)
            rib_protocol_register_int(table, "isis", "a", 115, 0, 0, 0x80, c, &fwd, &existed, &err);
    }
    rib_client_release(c, "fuzz");
}

struct drop_arg {
    rib_client_t *c;
};

int drop_client_data(rib_db_t *db, void *arg)
{
    rib_client_t *c = static_cast<drop_arg *>(arg)->c;
    const rib_client_id_t id = c->client_id;
    // A server holds one family: each table is cleaned as its own family's
    // server would (addresses and lengths read by that family).
    const uint32_t was = rib_db_afi();
    rib_db_set_afi(db->ident.afi == 1 || db->ident.afi == 2 ? db->ident.afi : db->tableid == k_tables[1] ? 1 : 2);
    // The client's next-hop registrations go before its routes, as in the
    // server's close; entries nothing else holds go with them.
    if (rib_server_nh_db_t *nh = db->nh_db) {
        rib_server_nh_db_lock(nh, "fuzz");
        for (rib_nh_tree_t *t : {&nh->res_nh_db_avl, &nh->unres_nh_db_avl})
            for (auto it = t->begin(); it != t->end();) {
                rib_server_nh_entry_t *e = *it++;
                bool removed;
                rib_nh_notify_db_delete(nh, nullptr, e, id, &removed);
            }
        rib_server_nh_db_converge_client_remove(nh, c);
        rib_server_nh_db_unlock(nh, "fuzz");
    }
    // The protocols the table holds: nothing is stored for another id.
    for (rib_index_td p = rib_array_get_first(&db->protos); p != RIB_INDEX_NONE;
         p = rib_array_get_next(&db->protos, p)) {
        rib_server_delete_client_proto_routes(db, p, id);
        rib_server_gc_sweep_client_opaques(&db->opaque_db, p, id, RIB_OPAQUE_ALL_TYPES, 0, 0, 0);
        rib_proto_t *proto = nullptr;
        if (rib_proto_lookup(&db->protos, p, &proto) == 0)
            rib_server_gc_sweep_client_proto_data(db, proto, id, 0);  // local labels and RPF lists
    }
    rib_gc_opaque_heads(&db->opaque_db);
    rib_pathlist_shared_db_sweep_del_list(db);
    rib_db_set_afi(was);
    return 0;
}

// As a client that closes: its next-hop registrations and routes go, then
// its registrations for updates.
void drop_producer(int k)
{
    rib_client_t *c = nullptr;
    if (rib_client_lookup(g_ids[k], 1, &c, "fuzz") != 0)
        return;
    drop_arg a{c};
    rib_db_walk_all(drop_client_data, &a, 1, "fuzz");
    rib_pthread_mutex_lock(c->mutex, "fuzz");
    rib_client_nh_converge_updates_free(c);
    rib_pthread_mutex_unlock(c->mutex, "fuzz");
    rib_redist_unregister_all(c);
    rib_client_release(c, "fuzz");
}

// Every protocol registration the producer holds, in any table, its own
// set or one an input added by a request or a batch: the reset registers
// its own set again once the collectors removed the protocols.
void unregister_producer(int k)
{
    rib_client_t *c = nullptr;
    if (rib_client_lookup(g_ids[k], 1, &c, "fuzz") != 0)
        return;
    std::vector<std::pair<uint32_t, uint16_t>> regs;
    for (const auto &[tableid, t] : c->tables_tree)
        for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next)
            regs.emplace_back(tableid, cp->protoid);
    for (const auto &[tableid, p] : regs) {
        zumet err = 0;
        rib_protocol_unregister_int(tableid, p, c, &err);
    }
    rib_client_release(c, "fuzz");
}

// A synchronous request, answered from the tables; a fetch packs the
// client's pending updates.
void request(int k, const uint8_t *msg, size_t len)
{
    static std::vector<uint8_t> reply(RIB_LWM_FETCH_CAP);
    if (len < RIB_LWM_HDR_LEN)
        return;
    uint32_t cmd = (uint32_t)msg[20] << 24 | (uint32_t)msg[21] << 16 | (uint32_t)msg[22] << 8 | msg[23];
    zumet err = 0;
    if (cmd == RIB_LWM_FETCH) {
        uint32_t n = rib_server_notify(g_ids[k], reply.data() + 4, RIB_LWM_FETCH_CAP - 4, 4, &err);
        if (g_trace)
            fprintf(stderr, "producer %d fetch: status 0x%x, %u bytes\n", k, (unsigned)err, n);
        if (n > RIB_LWM_FETCH_CAP - 4)
            __builtin_trap();
        return;
    }
    if (cmd >= RIB_LWM_COMMAND_MAX || !rib_lwm_request_served(cmd))
        return;
    std::vector<uint8_t> copy(msg, msg + len);  // the handlers convert fields in place
    size_t n = rib_lwm_request_handle(g_ids[k], cmd, copy.data(), copy.size(), reply.data(), &err);
    if (g_trace)
        fprintf(stderr, "producer %d request %u: status 0x%x, %zu bytes\n", k, cmd, (unsigned)err, n);
    if (n > reply.size())
        __builtin_trap();
}

void loop_timer(uint32_t tableid) { rib_server_loop_resolution_timer_expired(tableid); }

void sweep(uint32_t tableid)
{
    rib_db_t *db = nullptr;
    if (rib_db_lookup(tableid, &db, 1, "fuzz") != 0)
        return;
    rib_pathlist_shared_db_sweep_del_list(db);
    rib_db_release(db, "fuzz");
}

// Clean tables: no producer's routes, no quarantine, no table the inputs
// named, no protocol the inputs registered; the producers' own protocols
// registered again.
void reset()
{
    for (int k = 0; k < k_producers; k++) {
        drop_producer(k);
        unregister_producer(k);
    }
    for (uint32_t t : k_tables)
        rib_loop_table_free(t);
    rib_fuzz::drop_tables(k_tables, 2);
    // The tables share their pools: both are collected before either is
    // compared.
    for (int i = 0; i < 2; i++)
        rib_fuzz::run_collectors(k_tables[i], i == 1 ? 1 : 2);
    for (int k = 0; k < k_producers; k++)
        register_protocols(k);
    // The tables as they were before the first input: a reset that missed
    // something would let these inputs change the next ones' results.
    for (int i = 0; i < 2; i++)
        rib_fuzz::check_clean(k_tables[i], g_clean[i]);
    g_history.clear();
    g_runs = 0;
}

// What each batch was answered, for reading a replay.
void trace_reply(int who, bool v4, int st, const uint8_t *r, uint32_t len)
{
    fprintf(stderr, "producer %d %s: status %d", who, v4 ? "v4" : "v6", st);
    if (st != 0) {
        fprintf(stderr, "\n");
        return;
    }
    fprintf(stderr, " result %d\n", (int16_t)(r[24] << 8 | r[25]));
    for (uint32_t off = 48; off + 12 <= len;) {
        if (r[off] == 6) {
            off += 12;
            continue;
        }
        if (r[off] != 1 || off + 336 > len)
            break;
        uint16_t npaths = (uint16_t)(r[off + 4] << 8 | r[off + 5]);
        int32_t state = (int32_t)((uint32_t)r[off + 332] << 24 | r[off + 333] << 16 | r[off + 334] << 8 | r[off + 335]);
        fprintf(stderr, "  route len %u state %d paths", r[off + 1], state);
        off += 336;
        for (uint16_t i = 0; i < npaths && off + 280 <= len; i++, off += 280) {
            const uint8_t *v = r + off + (r[off] == 1 ? 48 : 32);  // add or delete result
            fprintf(stderr, " %d", (int32_t)((uint32_t)v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3]));
        }
        fprintf(stderr, "\n");
    }
}

void on_abort(int sig, siginfo_t *info, void *uctx)
{
    int fd = open(g_history_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        size_t off = 0;
        while (off < g_history.size()) {
            ssize_t n = write(fd, g_history.data() + off, g_history.size() - off);
            if (n <= 0)
                break;
            off += (size_t)n;
        }
        close(fd);
        static const char note[] = "rib_batch_state_fuzz: the inputs since the last reset are in ";
        (void)!write(2, note, sizeof note - 1);
        (void)!write(2, g_history_path, strlen(g_history_path));
        (void)!write(2, "\n", 1);
    }
    // On to the fuzzer's own crash report.
    const struct sigaction &prev = sig == SIGILL ? g_prev_ill : g_prev_abrt;
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction)
        prev.sa_sigaction(sig, info, uctx);
    else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN)
        prev.sa_handler(sig);
    signal(sig, SIG_DFL);
    raise(sig);
}

bool setup()
{
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    rib_timer_tree_init(evm);
    rib_client_collection_init(nullptr);
    rib_db_collection_init();
    for (int k = 0; k < k_producers; k++) {
        rib_client_t *c = rib_client_create(0);
        rib_client_create_element(&g_ids[k], c, 0);
        rib_client_count_inc(c, 0);
        g_clients[k] = c;
        rib_client_release(c, "fuzz");
    }
    for (uint32_t table : k_tables)
        rib_server_create_db(table, table == 0xE0000000u ? 1 : 2, 1, 0, "default", "default", 0, 1, 1);
    for (int k = 0; k < k_producers; k++)
        register_protocols(k);
    for (int i = 0; i < 2; i++)
        g_clean[i] = rib_fuzz::state_of(k_tables[i]);
    if (const char *n = getenv("RIB_STATE_FUZZ_RUNS"))
        g_runs_per_reset = (uint32_t)strtoul(n, nullptr, 10) ?: 1;
    g_trace = getenv("RIB_STATE_FUZZ_TRACE") != nullptr;
    const char *dir = getenv("RIB_STATE_FUZZ_DIR");
    snprintf(g_history_path, sizeof g_history_path, "%s/rib-batch-state-%d", dir ? dir : ".", (int)getpid());
    struct sigaction sa {};
    sa.sa_sigaction = on_abort;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGABRT, &sa, &g_prev_abrt);
    // The fuzzer's own checks, the reset's among them, trap.
    sigaction(SIGILL, &sa, &g_prev_ill);
    return true;
}

void apply(const uint8_t *data, size_t size)
{
    static std::vector<uint8_t> reply(RIB_BATCH_REPLY_MAX);
    size_t off = 0;
    while (off + 3 <= size) {
        uint8_t sel = data[off];
        size_t len = (size_t)data[off + 1] << 8 | data[off + 2];
        off += 3;
        if (len > size - off)
            len = size - off;
        const uint8_t *rec = data + off;
        off += len;
        // Kept as applied, with its true length: the history replays as
        // one input.
        if (g_history.size() + 3 + len <= k_history_max) {
            uint8_t hdr[3] = {sel, (uint8_t)(len >> 8), (uint8_t)len};
            g_history.insert(g_history.end(), hdr, hdr + 3);
            g_history.insert(g_history.end(), rec, rec + len);
        }
        bool v4 = sel & 4;
        rib_db_set_afi(v4 ? 1 : 2);
        uint32_t table = k_tables[v4 ? 1 : 0];
        int who = sel & 3;
        if (who == 3) {
            switch (sel >> 3 & 3) {
            case 0: loop_timer(table); break;
            case 1: drop_producer((sel >> 5 & 3) % k_producers); break;
            case 2: sweep(table); break;
            default:
                rib_db_set_own_family_only(true);
                request((sel >> 5 & 3) % k_producers, rec, len);
                rib_db_set_own_family_only(false);
                break;
            }
            continue;
        }
        uint32_t rlen = 0;
        rib_db_set_own_family_only(true);
        int st = rib_batch_process(g_ids[who], rec, len, reply.data(), &rlen);
        rib_db_set_own_family_only(false);
        if (g_trace)
            trace_reply(who, v4, st, reply.data(), rlen);
        if (st == 0) {
            uint32_t hdr = (uint32_t)reply[0] << 24 | (uint32_t)reply[1] << 16 | (uint32_t)reply[2] << 8 | reply[3];
            if (rlen < 48 || rlen > RIB_BATCH_REPLY_MAX || hdr != rlen)
                __builtin_trap();
        }
    }
}
}  // namespace

// Without the check after each input: every input leaves memory behind.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tessa_fuzz::default_flags(argc, argv, {"-detect_leaks=0", tessa_fuzz::kNoEntropic});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (__lsan_disable)
        __lsan_disable();
    static bool ready = setup();
    (void)ready;
    apply(data, size);
    if (++g_runs >= g_runs_per_reset || g_history.size() >= k_history_max)
        reset();
    if (__lsan_enable)
        __lsan_enable();
    return 0;
}
