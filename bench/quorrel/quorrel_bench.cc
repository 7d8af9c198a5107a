// Cost of one classifier edit through libquorrel when 1,000 qos policy maps
// are stored, next to one bare list of the same subtree in the same run:
// the edit's context build lists the stored policy maps once (and reads
// only the queue class maps), so the edit should stay within twice the
// list. Starts a private dravod under a fresh runtime root; TESSA_BIN (or
// the bin folder beside this program's) holds dravod, and ../lib the library. One line
// per figure.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "yfw_request.h"
#include "bench_usage.h"
#include "bench_root.h"

// Seeds a private broker with encoded policy maps in one batch, then times two loops against it: a
// plain list, and a whole edit request through a function looked up in the shared library at run
// time. main does everything in one order, because each step needs the one before: environment,
// daemon, bind, symbols, seeding, the two loops, teardown. A failure after the daemon has started
// falls through to the same teardown, with the exit status left at 1.
extern char **environ;

namespace {

constexpr int kMaps = 1000;
constexpr int kRounds = 200;
const char *const kOc = "http://openconfig.net/yang/qos";

// The steady clock is not moved by changes to the system time. A double holds whole nanoseconds
// exactly up to 2^53, about 104 days of clock.
double now_ns()
{
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Cuts argv0 at its last slash: "/opt/t/bench/quorrel_bench" gives "/opt/t/bench/../bin". A name
// without a slash gives "./../bin", relative to the working directory.
std::string bin_dir(const char *argv0)
{
    if (const char *b = getenv("TESSA_BIN"))
        return b;
    std::string p = argv0;
    size_t s = p.rfind('/');
    return (s == std::string::npos ? std::string(".") : p.substr(0, s)) + "/../bin";
}

// Nested add calls work because each returns the new child, so one statement goes down two or
// three levels. The caller owns the tree and frees it through its root.
ondel_yfw_datatree *classifier_edit()
{
    ondel_yfw_datatree *q = yfw_tree_new("qos", nullptr, kOc);
    ondel_yfw_datatree *c = yfw_tree_add_child(yfw_tree_add_child(q, "classifiers", nullptr, kOc), "classifier",
                                               nullptr, kOc);
    yfw_tree_add_child(c, "name", "c1", kOc);
    ondel_yfw_datatree *t = yfw_tree_add_child(yfw_tree_add_child(c, "terms", nullptr, kOc), "term", nullptr, kOc);
    yfw_tree_add_child(t, "id", "10", kOc);
    ondel_yfw_datatree *cfg = yfw_tree_add_child(
        yfw_tree_add_child(yfw_tree_add_child(t, "conditions", nullptr, kOc), "ipv4", nullptr, kOc), "config",
        nullptr, kOc);
    yfw_tree_add_child(cfg, "dscp-set", "10", kOc);
    return q;
}

}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: quorrel_bench\nCost of one classifier edit through libquorrel with 1,000 policy maps stored, beside one bare list\nof the same subtree, under a private dravod (TESSA_BIN or this program's folder).\n"))
        return 0;
    std::string tmpl_path = bench::run_dir() + "/quorrel-bench-XXXXXX";
    // mkdtemp rewrites the X's in place, so tmpl_path must stay alive and unchanged until the
    // removal at the end uses tmpl.
    char *tmpl = tmpl_path.data();
    if (!mkdtemp(tmpl))
        return 1;
    // Must come before the spawn: the daemon gets this process's environment.
    setenv("TESSA_ROOT", tmpl, 1);
    std::string bin = bin_dir(argv[0]), dravod = bin + "/dravod";
    char *args[] = {const_cast<char *>(dravod.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args, environ) != 0) {
        fprintf(stderr, "cannot start %s\n", dravod.c_str());
        return 1;
    }
    int rc = 1;
    dravo_conn_t pol = nullptr;
    // Up to 1,500 tries with 20 ms between them, so about 30 s of waiting before giving up.
    for (int i = 0; i < 1500 && _dravo_bind(&pol, "/cfg/gl/policymgr/", 0) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // RTLD_NOW resolves the library's functions here, so a missing one fails the set-up instead of
    // the timed loop.
    void *lib = dlopen((bin + "/../lib/libquorrel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto reg = lib ? (void (*)(yfw_map_reg_mod_t *))dlsym(lib, "yfw_map_reg_ocqos_cfg") : nullptr;
    auto root = lib ? (yfw_map_walker_fn)dlsym(lib, "ymap_ov_oc_qos_openconfigqos_lvla_qos") : nullptr;
    if (!pol || !reg || !root) {
        fprintf(stderr, "set-up failed: %s\n", lib ? "broker or symbols" : dlerror());
    } else {
        // 1,000 stored qos policy maps of one rule each.
        std::vector<std::string> paths, data;
        for (int i = 0; i < kMaps; i++) {
            // For i = 7 the map is "pm7", its class "10__IPV4__pm7" and its path
            // "policymap/type/0x1/name/pm7/def"; the type in the path matches pm.type.
            std::string name = "pm" + std::to_string(i), cls = "10__IPV4__" + name;
            policy_class_info_bg_t rule = {};
            rule.cl_encode.value.u.class_name.value = cls.data();
            // pm points to ev, ev to rule, and both names are borrowed from this round's strings,
            // so the encoding has to happen before the round ends.
            policy_event_info_bg_t ev = {};
            ev.class_infop = &rule;
            policy_map_bg_t pm = {};
            pm.name = name.data();
            pm.type = 1;
            pm.event_infop = &ev;
            void *buf = nullptr;
            uint32_t len = 0;
            if (bag_encode(&buf, &len, &pm, &policy_map_bg_bag) != 0)
                break;
            paths.push_back("policymap/type/0x1/name/" + name + "/def");
            // Copied by length, since the encoded bytes may include zeros.
            data.emplace_back(static_cast<char *>(buf), len);
            free(buf);
        }
        // The operations borrow pointers from paths and data, so they are built only once both
        // vectors have stopped growing; a later push_back could move the strings.
        std::vector<dravo_batch_op_t> ops;
        for (size_t i = 0; i < paths.size(); i++)
            ops.push_back({paths[i].c_str(), DRAVO_ITEM_DATATYPE_BAG, data[i].data(), (uint32_t)data[i].size()});
        yfw_map_reg_mod_t r = {};
        reg(&r);
        // An encoding that failed above leaves fewer than kMaps operations, which ends in the
        // seeding error.
        if (ops.size() == kMaps && dravo_batch_apply(pol, ops.data(), (uint32_t)ops.size(), 0) == 0) {
            double t0 = now_ns();
            for (int i = 0; i < kRounds; i++) {
                uint32_t count = 0;
                dravo_list_t list = nullptr;
                if (dravo_list(pol, "policymap/type/0x1/name/", "", &count, &list, 0) == 0)
                    dravo_list_free(list);
            }
            double list_ns = (now_ns() - t0) / kRounds;
            // The request is built once, outside the clock, and reused; each round's context and
            // output tree are made and freed inside it.
            ondel_yfw_datatree *req = classifier_edit();
            t0 = now_ns();
            zumet st = 0;
            for (int i = 0; i < kRounds && st == 0; i++) {
                yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
                ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
                st = root(ctx, req, out);
                yfw_tree_free(out);
                yfw_request_free(ctx);
            }
            double edit_ns = (now_ns() - t0) / kRounds;
            yfw_tree_free(req);
            printf("bare list of %d qos policy maps: %.0f ns\n", kMaps, list_ns);
            printf("classifier edit with %d stored: %.0f ns (status 0x%x)\n", kMaps, edit_ns, st);
            printf("edit / list: %.2f (goal at most 2.00)\n", edit_ns / list_ns);
            // Only the edit's status decides the exit code. A ratio above the goal is printed but
            // does not fail the run.
            rc = st == 0 ? 0 : 1;
        } else {
            fprintf(stderr, "seeding failed\n");
        }
    }
    fflush(stdout);
    if (pol)
        _dravo_unbind(pol);
    // The daemon is reaped before its root is removed, so it cannot write there during the
    // removal.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    char *rmargs[] = {const_cast<char *>("/bin/rm"), const_cast<char *>("-rf"), tmpl, nullptr};
    pid_t rp;
    if (posix_spawn(&rp, rmargs[0], nullptr, nullptr, rmargs, environ) == 0)
        waitpid(rp, nullptr, 0);
    return rc;
}
