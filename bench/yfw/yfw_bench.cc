// Cost of the mapping walks per node: an OpenConfig-to-native edit walk and
// a native-to-OpenConfig read walk of 10,000 list entries on the toy
// plug-in, next to building and printing the same trees without mapping,
// in the same run. One line per figure.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "yfw_request.h"

namespace {

constexpr int kEntries = 10000;
constexpr int kRounds = 5;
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

// Building and printing the tree, the baseline of each walk.
double baseline(ondel_yfw_datatree *(*make)(), FILE *sink, size_t *nodes)
{
    double best = 1e300;
    for (int r = 0; r < kRounds; r++) {
        double t0 = now_ns();
        ondel_yfw_datatree *t = make();
        yfw_tree_print(sink, t);
        fflush(sink);
        double t1 = now_ns();
        *nodes = yfw_tree_count(t);
        yfw_tree_free(t);
        best = std::min(best, t1 - t0);
    }
    return best / (double)*nodes;
}

double walk(ondel_yfw_datatree *(*make)(), yfw_map_walker_fn fn, uint32_t kind, size_t *nodes, size_t *out_nodes)
{
    double best = 1e300;
    for (int r = 0; r < kRounds; r++) {
        ondel_yfw_datatree *t = make();
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        yfw_map_ctx ctx = yfw_request_new(kind);
        double t0 = now_ns();
        zumet s = fn(ctx, t, out);
        double t1 = now_ns();
        if (s != 0) {
            fprintf(stderr, "yfw_bench: walk failed: 0x%08x\n", s);
            exit(1);
        }
        *nodes = yfw_tree_count(t);
        *out_nodes = yfw_tree_count(out);
        yfw_request_free(ctx);
        yfw_tree_free(out);
        yfw_tree_free(t);
        best = std::min(best, t1 - t0);
    }
    return best / (double)*nodes;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string plugin = argc > 1 ? argv[1] : "";
    if (plugin.empty()) {
        const char *bin = getenv("TESSA_BIN");
        plugin = std::string(bin ? bin : "./bin") + "/../lib/libymap_toy.so";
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
    size_t n = 0, out = 0;
    double b1 = baseline(oc_tree, sink, &n);
    printf("build+print OpenConfig tree (%d entries, %zu nodes): %.1f ns/node\n", kEntries, n, b1);
    double w1 = walk(oc_tree, ov, YFW_MAP_REQ_EDIT, &n, &out);
    printf("OpenConfig-to-native edit walk (%zu source nodes, %zu native nodes): %.1f ns/node (%.2fx baseline)\n", n,
           out, w1, w1 / b1);
    double b2 = baseline(native_tree, sink, &n);
    printf("build+print native tree (%d entries, %zu nodes): %.1f ns/node\n", kEntries, n, b2);
    double w2 = walk(native_tree, vo, YFW_MAP_REQ_GET, &n, &out);
    printf("native-to-OpenConfig get walk (%zu source nodes, %zu OpenConfig nodes): %.1f ns/node (%.2fx baseline)\n", n,
           out, w2, w2 / b2);
    fclose(sink);
    dlclose(lib);
    return 0;
}
