// Batch messages from several producers against tables that outlive the
// input: faults that need a route's earlier state (a list saved by one
// batch and changed by a later one) show up only when the tables are kept.
//
// An input is a sequence of records: a selector byte, a 16-bit big-endian
// length and that many bytes. Selector bits 0-1 name the producer (0 to 2;
// 3 is an event), bit 2 the family (set: IPv4). Each producer is a client
// of both families' servers, and each server knows only its own family's
// tables: a table of the other family a record names is unknown to it. A
// producer's record is one batch message from that producer to the server
// of that family. An event record's bits 3-4 pick the event: 0 the
// loop-resolution timer of the family's table expires; 1 producer (bits
// 5-6) closes its channel to that family's server, which closes the client
// as it closes any, and connects again; 2 the table's sweep; 3 a
// synchronous request from producer (bits 5-6), header and body with the
// command at 20 (command 25 fetches its pending updates), or with bit 7
// set a redistribution batch (which may register the producer for GRID
// updates). Every producer has "static" (protocol 0) and "bgp" (1, every
// opaque type) in the family's default table, producer 1 also "ospf" (2)
// and producer 2 "isis" (3, with local labels).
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
#include "rib_batch.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_fuzz_tables.h"
#include "rib_loop.h"
#include "rib_lwm_msg.h"
#include "rib_lwm_requests.h"
#include "rib_pathlist_shared.h"
#include "rib_proto_reg.h"
#include "rib_server_redist.h"
#include "rib_server_redist_batch.h"
#include "rib_timer.h"

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {
constexpr uint32_t k_tables[] = {0xE0800000u, 0xE0000000u};  // IPv6, IPv4
constexpr int k_producers = 3;
constexpr size_t k_history_max = 4u << 20;

// The producers' clients: [k][0] of the IPv6 server, [k][1] of the IPv4 one.
rib_client_id_t g_ids[k_producers][2];
// Clients closed since the last reset: the reset frees them, and a client
// something still holds stops the run.
std::vector<rib_client_id_t> g_closed;
rib_fuzz::table_state g_clean[2];
uint32_t g_clean_clients;
uint32_t g_runs_per_reset = 64;
uint32_t g_runs = 0;
// The records applied since the last reset: the first g_history_len bytes
// of a buffer made once (growing a vector record by record was a tenth of
// the run in its unoptimised template code).
std::vector<uint8_t> g_history;
size_t g_history_len;
bool g_trace;
struct sigaction g_prev_abrt, g_prev_ill;  // the handlers before ours
char g_history_path[512];

// The producer's own set in the family's default table (f 1: IPv4).
void register_protocols(int k, int f)
{
    rib_client_t *c = nullptr;
    if (rib_client_lookup(g_ids[k][f], 1, &c, "fuzz") != 0)
        __builtin_trap();
    const uint32_t table = k_tables[f];
    int fwd;
    zumet err;
    rib_protocol_register_int(table, "static", "", 1, 0, 0, 0, c, &fwd, &err);
    // bgp stores opaque data of every type.
    rib_protocol_register_int(table, "bgp", "", 20, 0, 0, 0xfff87f, c, &fwd, &err);
    if (k == 1)
        rib_protocol_register_int(table, "ospf", "1", 110, 0, 0, 0, c, &fwd, &err);
    if (k == 2)
        rib_protocol_register_int(table, "isis", "a", 115, 0, 0, 0x80, c, &fwd, &err);
    rib_client_release(c, "fuzz");
}

void connect_producer(int k, int f)
{
    g_ids[k][f] = rib_fuzz::connect_client();
    const uint32_t was = rib_db_afi();
    rib_db_set_afi(f ? 1 : 2);
    register_protocols(k, f);
    rib_db_set_afi(was);
}

void close_producer(int k, int f)
{
    rib_fuzz::close_client(g_ids[k][f], f ? 1 : 2);
    g_closed.push_back(g_ids[k][f]);
}

// A synchronous request, answered from the tables; a fetch packs the
// client's pending updates.
void request(rib_client_id_t id, const uint8_t *msg, size_t len)
{
    static std::vector<uint8_t> reply(RIB_LWM_FETCH_CAP);
    if (len < RIB_LWM_HDR_LEN)
        return;
    uint32_t cmd = (uint32_t)msg[20] << 24 | (uint32_t)msg[21] << 16 | (uint32_t)msg[22] << 8 | msg[23];
    zumet err = 0;
    if (cmd == RIB_LWM_FETCH) {
        uint32_t n = rib_server_notify(id, reply.data() + 4, RIB_LWM_FETCH_CAP - 4, 4, &err);
        if (g_trace)
            fprintf(stderr, "client %u fetch: status 0x%x, %u bytes\n", (unsigned)id, (unsigned)err, n);
        if (n > RIB_LWM_FETCH_CAP - 4)
            __builtin_trap();
        return;
    }
    if (cmd >= RIB_LWM_COMMAND_MAX || !rib_lwm_request_served(cmd))
        return;
    std::vector<uint8_t> copy(msg, msg + len);  // the handlers convert fields in place
    size_t n = rib_lwm_request_handle(id, cmd, copy.data(), copy.size(), reply.data(), &err);
    if (g_trace)
        fprintf(stderr, "client %u request %u: status 0x%x, %zu bytes\n", (unsigned)id, cmd, (unsigned)err, n);
    if (n > reply.size())
        __builtin_trap();
}

void redist_batch(rib_client_id_t id, const uint8_t *msg, size_t len)
{
    zumet st = rib_server_redist_batch_process(id, msg, len);
    if (g_trace)
        fprintf(stderr, "client %u redistribution batch: status 0x%x\n", (unsigned)id, (unsigned)st);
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
// named, no protocol the inputs registered, no client but the producers';
// the producers connected again with their own protocols.
void reset()
{
    for (int k = 0; k < k_producers; k++)
        for (int f = 0; f < 2; f++)
            close_producer(k, f);
    for (uint32_t t : k_tables)
        rib_loop_table_free(t);
    rib_fuzz::drop_tables(k_tables, 2);
    // The tables share their pools: both are collected before either is
    // compared.
    for (int i = 0; i < 2; i++)
        rib_fuzz::run_collectors(k_tables[i], i == 1 ? 1 : 2);
    rib_fuzz::free_closed_clients(g_closed);
    for (int k = 0; k < k_producers; k++)
        for (int f = 0; f < 2; f++)
            connect_producer(k, f);
    // The tables as they were before the first input: a reset that missed
    // something would let these inputs change the next ones' results.
    for (int i = 0; i < 2; i++)
        rib_fuzz::check_clean(k_tables[i], g_clean[i]);
    rib_fuzz::check_clients_clean(g_clean_clients);
    g_history_len = 0;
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
        while (off < g_history_len) {
            ssize_t n = write(fd, g_history.data() + off, g_history_len - off);
            if (n <= 0)
                break;
            off += (size_t)n;
        }
        close(fd);
        static const char note[] = "rib_batch_state_fuzz: the inputs since the last reset are in ";
        static const char replay[] = " (replay it with RIB_STATE_FUZZ_RUNS=1, or the reset never comes)\n";
        (void)!write(2, note, sizeof note - 1);
        (void)!write(2, g_history_path, strlen(g_history_path));
        (void)!write(2, replay, sizeof replay - 1);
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
    for (uint32_t table : k_tables)
        rib_server_create_db(table, table == 0xE0000000u ? 1 : 2, 1, 0, "default", "default", 0, 1, 1);
    for (int k = 0; k < k_producers; k++)
        for (int f = 0; f < 2; f++)
            connect_producer(k, f);
    for (int i = 0; i < 2; i++)
        g_clean[i] = rib_fuzz::state_of(k_tables[i]);
    g_clean_clients = rib_client_count();
    if (const char *n = getenv("RIB_STATE_FUZZ_RUNS"))
        g_runs_per_reset = (uint32_t)strtoul(n, nullptr, 10) ?: 1;
    g_trace = getenv("RIB_STATE_FUZZ_TRACE") != nullptr;
    g_history.resize(k_history_max);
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
        if (g_history_len + 3 + len <= k_history_max) {
            uint8_t *at = g_history.data() + g_history_len;
            at[0] = sel;
            at[1] = (uint8_t)(len >> 8);
            at[2] = (uint8_t)len;
            memcpy(at + 3, rec, len);
            g_history_len += 3 + len;
        }
        const int f = sel & 4 ? 1 : 0;
        const bool v4 = f == 1;
        rib_db_set_afi(v4 ? 1 : 2);
        uint32_t table = k_tables[f];
        int who = sel & 3;
        if (who == 3) {
            const int k = (sel >> 5 & 3) % k_producers;
            switch (sel >> 3 & 3) {
            case 0: loop_timer(table); break;
            case 1:
                close_producer(k, f);
                connect_producer(k, f);
                break;
            case 2: sweep(table); break;
            default:
                rib_db_set_own_family_only(true);
                if (sel & 0x80)
                    redist_batch(g_ids[k][f], rec, len);
                else
                    request(g_ids[k][f], rec, len);
                rib_db_set_own_family_only(false);
                break;
            }
            continue;
        }
        uint32_t rlen = 0;
        rib_db_set_own_family_only(true);
        int st = rib_batch_process(g_ids[who][f], rec, len, reply.data(), &rlen);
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
    if (++g_runs >= g_runs_per_reset || g_history_len >= k_history_max)
        reset();
    if (__lsan_enable)
        __lsan_enable();
    return 0;
}
