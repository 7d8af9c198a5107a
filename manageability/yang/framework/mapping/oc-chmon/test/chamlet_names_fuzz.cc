// Fuzzer of libchamlet's name functions and conversions: the input is
// split into texts that become channel-monitor and controller names, a
// path, tree tags and values, and leaf values for the conversions of both
// directions, each under every request kind.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ymap_tree_fuzz.h"
#include "yfw_request.h"

namespace {

using Walker = ymap_fuzz::Walker;
using GoodFn = int (*)(yfw_map_ctx, const char *, char *);
using PortFn = void (*)(char *, char *);
using CtrlFn = void (*)(const char *, const char *, char *);
using CompareFn = int (*)(yfw_map_ctx, const ondel_yfw_datatree *, const char *, char *, char *);

template <typename F> F sym(const char *name)
{
    F f = (F)dlsym(ymap_fuzz::library("libchamlet.so"), name);
    if (!f)
        abort();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static GoodFn good = sym<GoodFn>("check_controller_name_ots_is_good");
    static PortFn port = sym<PortFn>("convert_chmon_key_to_monitor_port");
    static CtrlFn ctrl = sym<CtrlFn>("convert_oc_key_to_controller_key");
    static CompareFn compare = sym<CompareFn>("compare_path_and_return_data");
    static const char *const walkers[] = {
        "oc_ots_chmon_list_to_low",   "oc_ots_chmon_key_to_low",         "oc_ots_chmon_cfg_name_to_low",
        "oc_ots_chmon_cfg_monitor_port_to_low", "oc_ots_chmon_state_power_to_low", "oc_ots_chmon_key_to_high",
        "oc_ots_chmon_state_power_to_high",     "oc_ots_chmon_cfg_name_to_high",   "oc_ots_chmon_list_to_high"};
    static const auto walker_fns = ymap_fuzz::walkers("libchamlet.so", walkers);
    std::vector<std::string> t = ymap_fuzz::texts(data, size);
    char out[200];
    std::string n = t[0];
    port(n.data(), out);
    ctrl(t[0].c_str(), "Ots0/0/0/%d", out);
    for (uint32_t kind : {0u, 1u, 10u}) {
        yfw_map_ctx ctx = yfw_request_new(kind);
        ondel_yfw_datatree *top = yfw_tree_new(t[0].c_str(), nullptr, "urn:x");
        ondel_yfw_datatree *at = top;
        for (size_t i = 1; i + 1 < t.size() && i < 12; i += 2)
            at = yfw_tree_add_child(at, t[i].c_str(), t[i + 1].empty() ? nullptr : t[i + 1].c_str(), "urn:x");
        char path[200] = "", value[200] = "";
        (void)compare(ctx, top, t[3].c_str(), path, value);

        // A monitor entry named by the first text, then the leaf conversions.
        ondel_yfw_datatree *entry = yfw_tree_new("channel-monitor", nullptr, "urn:x");
        yfw_tree_add_child(entry, "name", t[0].c_str(), "urn:x");
        ondel_yfw_datatree *leaf = yfw_tree_new("name", t[1].c_str(), "urn:x");
        if (t[2].size() & 1) {
            yfw_tree_set_op(leaf, YFW_MAP_OP_DELETE);
            yfw_tree_set_op(entry, YFW_MAP_OP_DELETE);
        }
        ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
        // The first walker takes the entry, the others the leaf.
        for (size_t i = 0; i < walker_fns.size(); i++)
            (void)walker_fns[i](ctx, i == 0 ? entry : leaf, native);
        char name[20] = "";
        (void)good(ctx, t[1].c_str(), name);
        yfw_request_free(ctx);
        yfw_tree_free(native);
        yfw_tree_free(leaf);
        yfw_tree_free(entry);
        yfw_tree_free(top);
    }
    return 0;
}
