// A second process for the data store's tests.
//
//   dravo_peer verifier ROOT/ PATTERN REFUSED-VALUE MESSAGE
//                                       (the values "slow" and "slow-refused"
//                                        wait for the file "release" under the
//                                        runtime root; the second is refused)
//   dravo_peer provider ROOT/ COUNT     (items/<name> get, list, datalist; act/* set)
//   dravo_peer provider-all ROOT/ COUNT (the same, every entry in one reply)
//   dravo_peer silent ROOT/             (a provider that never answers)
//   dravo_peer writer ROOT/ COUNT       (sets k0..k<COUNT-1> = "v<i>", each until
//                                        acknowledged, printing "acked <i>")
//
// Prints "ready" once registered, then serves until killed, and
// "reconnected" each time it has registered again with a restarted broker.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "backend.h"
#include "dravo.h"
#include "plat_root.h"

namespace {

// Set by main before it registers the callbacks that read them, since a call may arrive as soon as
// registration succeeds, and not written after that.
std::string g_refused, g_message;
unsigned g_count;
bool g_all;

// Refusing takes three things together: accept cleared, a heap copy of g_message in *msg, and the
// nonzero status 22, which the tests expect back at the caller that made the change.
int verify(dravo_conn_t, void *, const dravo_change_t *chg, char **msg, int *accept)
{
    *accept = 1;
    // "slow" is accepted once the file "release" appears under the root,
    // "slow-refused" then refused.
    std::string v = chg->type == DRAVO_ITEM_DATATYPE_STRING && chg->value ? static_cast<const char *>(chg->value) : "";
    if (v == "slow" || v == "slow-refused") {
        // Tests poll this process's output file for this line to know that the change is now held
        // here; stdout to a file is fully buffered, so without the flush they would not see it.
        printf("verifying slow\n");
        fflush(stdout);
        std::string rel = std::string(getenv("TESSA_ROOT") ? getenv("TESSA_ROOT") : "") + "/release";
        // Bounded at 3000 sleeps of 10 ms, about 30 seconds; if "release" has not appeared by
        // then, the code goes on as if it had.
        for (int i = 0; i < 3000 && access(rel.c_str(), F_OK) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (v == "slow")
            return 0;
        *accept = 0;
        *msg = strdup(g_message.c_str());
        return 22;
    }
    if (chg->type == DRAVO_ITEM_DATATYPE_STRING && chg->value &&
        std::string(static_cast<const char *>(chg->value)) == g_refused) {
        *accept = 0;
        *msg = strdup(g_message.c_str());
        return 22;
    }
    return 0;
}

// Zero-padding makes string order equal numeric order up to e9999, which the continuation in
// items_list depends on; e10000 would sort before e9999.
std::string name_of(unsigned i)
{
    char b[16];
    snprintf(b, sizeof b, "e%04u", i);
    return b;
}

// The node name in the value shows which instance answered: key e0007 on node 0/RP0/CPU0 gives
// "value-e0007@0/RP0/CPU0".
zumet items_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    std::string v = std::string("value-") + static_cast<const char *>(args->keys[0]) + "@" + plat_node_name();
    info->type = DRAVO_ITEM_DATATYPE_STRING;
    info->data = strdup(v.c_str());
    // Counts the terminating NUL, unlike the entries of items_list, whose length is the text
    // alone.
    info->len = static_cast<uint32_t>(v.size() + 1);
    return 0;
}

zumet items_list(dravo_edm_info_t *info, const backend_args_t *args, bool data)
{
    zumet st = dravo_edm_list_create(&info->list);
    if (st)
        return st;
    unsigned i = 0;
    // The start name itself is skipped, as the caller already has it: after "e0099" the page
    // begins at index 100. A start at or past the last name gives an empty list and status 0.
    if (args->start)
        while (i < g_count && name_of(i) <= args->start)
            i++;
    for (; i < g_count; i++) {
        // "provider-all" answers with every entry at once, as some handlers do.
        if (!g_all && dravo_edm_list_count(info->list) == args->count) {
            dravo_edm_list_set_more_flag(info->list);
            break;
        }
        std::string n = name_of(i), v = "data-" + n;
        if (data)
            st = dravo_edm_datalist_add(info->list, n.c_str(), 7, 0, v.c_str(), static_cast<uint32_t>(v.size()));
        else
            st = dravo_edm_list_add(info->list, n.c_str(), 7, 0);
        if (st)
            return st;
    }
    return 0;
}

zumet items_l(dravo_edm_info_t *info, const backend_args_t *args) { return items_list(info, args, false); }
zumet items_dl(dravo_edm_info_t *info, const backend_args_t *args) { return items_list(info, args, true); }

// The four bytes sent come back as the status, so the caller picks the outcome: 0 succeeds,
// 0x4d058400 returns as that error.
zumet act_set(dravo_edm_info_t *info, const backend_args_t *)
{
    uint32_t v = 0;
    if (info->in_type != DRAVO_ITEM_DATATYPE_UINT32 || info->in_len != 4)
        return DRAVO_ERR_WRONG_TYPE;
    memcpy(&v, info->in_data, 4);
    return v;
}

// items/* (get, list, datalist), act/* (set)
const backend_node_t kNodes[] = {
    {"items", BACKEND_NODE_NAME, 1, 2, -1, 1},
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, 0, 0},
    {"act", BACKEND_NODE_NAME, 3, -1, -1, 1},
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, 1, 0},
};
const backend_handler_t kHandlers[] = {
    {0, items_get, items_l, items_dl, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, act_set, nullptr, nullptr},
};
// The counts 4 and 2 are written by hand and must follow the lengths of the two arrays.
backend_schema_t kSchema = {kNodes, 4, kHandlers, 2, nullptr};

// The kill test counts these lines and expects exactly one more after each broker restart.
void on_reconnect(void *)
{
    printf("reconnected\n");
    fflush(stdout);
}

// Prints its own "ready" because main returns its result directly and never reaches the serving
// loop.
int writer(dravo_conn_t conn, unsigned count)
{
    printf("ready\n");
    fflush(stdout);
    for (unsigned i = 0; i < count;) {
        std::string path = "k" + std::to_string(i), v = "v" + std::to_string(i);
        // The index moves on only after status 0, so a failed set is retried with the same path
        // and value. Repeating one that was stored but whose reply was lost changes nothing.
        if (dravo_item_set(conn, path.c_str(), DRAVO_ITEM_DATATYPE_STRING, v.c_str(),
                           static_cast<uint32_t>(v.size() + 1), 0) == 0) {
            // Printed only after the set returned success, so the last "acked" line never claims
            // more than was acknowledged; tests time their kills by it.
            printf("acked %u\n", i);
            fflush(stdout);
            i++;
        } else {
            // Keeps the retries from spinning while the broker is down.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    printf("done\n");
    fflush(stdout);
    return 0;
}

zumet silent_get(dravo_conn_t, void *, dravo_edm_info_t *)
{
    // Far longer than the 700 ms broker timeout its test sets, so the reader gets the timeout
    // first.
    std::this_thread::sleep_for(std::chrono::hours(1));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    std::string mode = argv[1];
    dravo_conn_t conn;
    zumet st = _dravo_bind(&conn, argv[2], mode == "verifier" ? 0 : 1);
    if (st) {
        fprintf(stderr, "bind: 0x%x\n", st);
        return 1;
    }
    dravo_reg_t h;
    // Done before the modes branch, so a writer reports reconnections too.
    dravo_register_reconnect(nullptr, on_reconnect, nullptr);
    if (mode == "writer" && argc == 4)
        return writer(conn, static_cast<unsigned>(atoi(argv[3])));
    if (mode == "verifier" && argc == 6) {
        g_refused = argv[4];
        g_message = argv[5];
        dravo_vrfn_fns_t *fns;
        dravo_vrfn_fns_init(&fns, verify, nullptr, nullptr);
        const char *pats[] = {argv[3]};
        st = dravo_register_verification4(conn, pats, 1, 7, fns, nullptr, nullptr, 100, 21, &h);
        dravo_vrfn_fns_free(fns);
    } else if ((mode == "provider" || mode == "provider-all") && argc == 4) {
        g_all = mode == "provider-all";
        g_count = static_cast<unsigned>(atoi(argv[3]));
        dravo_edm_fns_t *fns;
        dravo_edm_fns_init(&fns);
        dravo_edm_fns_get_init(fns, backend_edm_get_cb);
        dravo_edm_fns_list_init(fns, backend_edm_list_cb);
        dravo_edm_fns_datalist_init(fns, backend_edm_datalist_cb);
        dravo_edm_fns_set_init(fns, backend_edm_set_cb);
        st = dravo_register_edm2(conn, "", fns, nullptr, &kSchema, 1, &h);
        dravo_edm_fns_free(fns);
    } else if (mode == "silent") {
        dravo_edm_fns_t *fns;
        dravo_edm_fns_init(&fns);
        dravo_edm_fns_get_init(fns, silent_get);
        st = dravo_register_edm2(conn, "", fns, nullptr, nullptr, 1, &h);
        dravo_edm_fns_free(fns);
    } else {
        return 2;
    }
    // Goes to stdout because the tests read that file: a second provider on one node must show
    // "failed 0x40818200" and exit with 1, whereas bad usage exits with 2.
    if (st) {
        printf("failed 0x%x\n", st);
        fflush(stdout);
        _dravo_unbind(conn);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    // Callbacks run on other threads, as this one only sleeps; the loop is there because pause
    // returns after a handled signal.
    for (;;)
        pause();
}
