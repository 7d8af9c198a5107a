// Cost of the mapping walks per node: an OpenConfig-to-native edit walk and
// a native-to-OpenConfig read walk of 10,000 list entries on the toy
// plug-in, next to the same work without mapping, in the same run. Both
// sides build the source tree, make the output tree and print it; the
// baseline makes the output tree node by node, the walk through the
// mapping. One line per figure; the walk's line holds its baseline and the
// ratio too.
#include <dlfcn.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "yfw_request.h"
#include "bench_usage.h"

namespace {

constexpr int kEntries = 10000;
// A second argument sets fewer rounds, for a run under callgrind.
int kRounds = 15;
const char *OC = "http://openconfig.net/yang/system";

double now_ns()
{
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string address(int i) { return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256); }

ondel_yfw_datatree *oc_tree()
{
    ondel_yfw_datatree *sys = yfw_tree_new("system", nullptr, OC);
    ondel_yfw_datatree *servers = yfw_tree_add_child(yfw_tree_add_child(sys, "dns", nullptr, OC), "servers", nullptr, OC);
    for (int i = 0; i < kEntries; i++) {
        std::string a = address(i);
        ondel_yfw_datatree *e = yfw_tree_add_child(servers, "server", nullptr, OC);
        yfw_tree_add_child(e, "address", a.c_str(), OC);
        ondel_yfw_datatree *c = yfw_tree_add_child(e, "config", nullptr, OC);
        yfw_tree_add_child(c, "address", a.c_str(), OC);
        yfw_tree_add_child(c, "port", "53", OC);
    }
    return sys;
}

ondel_yfw_datatree *native_tree()
{
    const char *ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-oc-dns-oper");
    ondel_yfw_datatree *top = yfw_tree_new("oc-dns", nullptr, ns);
    ondel_yfw_datatree *servers = yfw_tree_add_child(
        yfw_tree_add_child(yfw_tree_add_child(top, "system", nullptr, ns), "dns", nullptr, ns), "servers", nullptr, ns);
    for (int i = 0; i < kEntries; i++) {
        std::string a = address(i);
        ondel_yfw_datatree *e = yfw_tree_add_child(servers, "server", nullptr, ns);
        yfw_tree_add_child(e, "address", a.c_str(), ns);
        ondel_yfw_datatree *st = yfw_tree_add_child(e, "state", nullptr, ns);
        yfw_tree_add_child(st, "address", a.c_str(), ns);
        yfw_tree_add_child(st, "port", "53", ns);
    }
    return top;
}

// A copy of a tree, node by node: the output a walk makes, without mapping.
void copy_into(ondel_yfw_datatree *dst, const ondel_yfw_datatree *src)
{
    if (!(src->flags & YFW_NODE_CHILDREN))
        return;
    for (uint32_t i = 0; i < src->child_count; i++) {
        const ondel_yfw_datatree *c = &src->children[i];
        ondel_yfw_datatree *d = yfw_tree_add_child(dst, c->tag, (c->flags & YFW_NODE_VALUE) ? c->value : nullptr,
                                                   c->ns);
        copy_into(d, c);
    }
}

struct Figure {
    double best = 1e300;
    size_t nodes = 0, out_nodes = 0;
    double ns_per_node() const { return best / (double)nodes; }
};

// One round of either side: build the source, make the output (by walk or
// by copy of a reference output), print it.
void one_round(ondel_yfw_datatree *(*make)(), yfw_map_walker_fn fn, uint32_t kind, const ondel_yfw_datatree *reference,
           FILE *sink, ondel_yfw_datatree **made, Figure *f)
{
    double t0 = now_ns();
    ondel_yfw_datatree *t = make();
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    yfw_map_ctx ctx = yfw_request_new(kind);
    if (fn) {
        zumet s = fn(ctx, t, out);
        if (s != 0) {
            fprintf(stderr, "yfw_bench: walk failed: 0x%08x\n", s);
            exit(1);
        }
    } else {
        copy_into(out, reference);
    }
    yfw_tree_print(sink, out);
    fflush(sink);
    double t1 = now_ns();
    f->nodes = yfw_tree_count(t);
    f->out_nodes = yfw_tree_count(out);
    yfw_request_free(ctx);
    if (made && !*made)
        *made = out;
    else
        yfw_tree_free(out);
    yfw_tree_free(t);
    f->best = std::min(f->best, t1 - t0);
}

// The walk and its baseline in alternate rounds, so that both meet the same
// load of a shared machine; the best round of each.
void measure(ondel_yfw_datatree *(*make)(), yfw_map_walker_fn fn, uint32_t kind, FILE *sink, Figure *walk,
             Figure *base)
{
    ondel_yfw_datatree *reference = nullptr;
    for (int r = 0; r < kRounds; r++) {
        one_round(make, fn, kind, nullptr, sink, &reference, walk);
        one_round(make, nullptr, kind, reference, sink, nullptr, base);
    }
    yfw_tree_free(reference);
}

}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: yfw_bench [plug-in [rounds]]\nCost per node of the mapping walks (an OpenConfig-to-native edit walk and a native-to-OpenConfig\nread walk of 10,000 list entries) beside the same work without mapping, and the ratio.\n"))
        return 0;
    // The heap is kept once grown: a trimmed heap is faulted in again by
    // whichever round comes next, walk or baseline, which is noise of the
    // C library and not cost of either side.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::string plugin = argc > 1 ? argv[1] : "";
    if (argc > 2 && atoi(argv[2]) > 0)
        kRounds = atoi(argv[2]);
    if (plugin.empty()) {
        // Beside this program's folder: <build>/test-bin/yfw_bench and <build>/lib.
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = n > 0 ? std::string(self, (size_t)n) : std::string("./bin/yfw_bench");
        dir = dir.substr(0, dir.rfind('/'));
        plugin = dir + "/../lib/libymap_toy.so";
    }
    void *lib = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "yfw_bench: %s\n", dlerror());
        return 1;
    }
    if (auto init = (yfw_map_init_fn)dlsym(lib, "yfw_toy_init"))
        init();
    auto ov = (yfw_map_walker_fn)dlsym(lib, "ymap_ov_ocsystem_openconfigsystem_lvla_system");
    auto vo = (yfw_map_walker_fn)dlsym(lib, "ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_lvla_ocdns");
    if (!ov || !vo) {
        fprintf(stderr, "yfw_bench: root walkers not found in %s\n", plugin.c_str());
        return 1;
    }
    FILE *sink = fopen("/dev/null", "w");
    const struct {
        const char *what;
        ondel_yfw_datatree *(*make)();
        yfw_map_walker_fn fn;
        uint32_t kind;
    } walks[] = {
        {"OpenConfig-to-native edit walk", oc_tree, ov, YFW_MAP_REQ_EDIT},
        {"native-to-OpenConfig get walk", native_tree, vo, YFW_MAP_REQ_GET},
    };
    for (const auto &w : walks) {
        Figure m, b;
        measure(w.make, w.fn, w.kind, sink, &m, &b);
        printf("baseline for the %s (build %zu source nodes, copy %zu output nodes, print): %.1f ns/node\n", w.what,
               b.nodes, b.out_nodes, b.ns_per_node());
        printf("%s (build %zu source nodes, walk to %zu output nodes, print): %.1f ns/node, baseline %.1f ns/node "
               "(%.2fx baseline)\n",
               w.what, m.nodes, m.out_nodes, m.ns_per_node(), b.ns_per_node(), m.ns_per_node() / b.ns_per_node());
    }
    fclose(sink);
    dlclose(lib);
    return 0;
}
