// Fuzzer of libgelmar's key and value functions: the input is split into
// texts that become amplifier and controller names, a path, tree tags and
// values, and leaf values for the name and gain conversions of both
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
using KeyFn = void (*)(const char *, const char *, char *);
using GoodFn = int (*)(yfw_map_ctx, const char *, char *);
using CompareFn = int (*)(yfw_map_ctx, const ondel_yfw_datatree *, const char *, char *, char *);

template <typename F> F sym(const char *name)
{
    F f = (F)dlsym(ymap_fuzz::library("libgelmar.so"), name);
    if (!f)
        abort();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static KeyFn to_key = sym<KeyFn>("ampli_key_to_key");
    static GoodFn good = sym<GoodFn>("check_controller_name_ots_is_good");
    static CompareFn compare = sym<CompareFn>("compare_path");
    static char **pre = sym<char **>("amp_key_pre");
    static char **bst = sym<char **>("amp_key_bst");
    static const char *const walkers[] = {"name_to_low", "cfg_name_to_low", "oper_name_to_low", "cfg_target_gain_to_low",
                                          "cfg_target_gain_tilt_to_low", "cfg_target_gain_ingress_to_high",
                                          "cfg_target_gain_egress_to_high", "oper_target_gain_ingress_to_high",
                                          "oper_target_gain_tilt_egress_to_high"};
    static const auto walker_fns = ymap_fuzz::walkers("libgelmar.so", walkers);
    std::vector<std::string> t = ymap_fuzz::texts(data, size);
    char out[200];
    to_key(t[0].c_str(), "Ots0/0/0/%d", out);
    to_key(t[0].c_str(), "0/0-AMP-BST%d", out);

    static char pre_buf[200], bst_buf[200];
    *pre = pre_buf;
    *bst = bst_buf;
    __strcpy_to_buf(sizeof pre_buf, pre_buf, t[1].c_str());
    __strcpy_to_buf(sizeof bst_buf, bst_buf, t[2].c_str());
    for (uint32_t kind : {0u, 1u, 10u}) {
        yfw_map_ctx ctx = yfw_request_new(kind);
        char amp[200] = "";
        (void)good(ctx, t[0].c_str(), amp);

        // A tree of the texts: each a tag, the next one its value.
        ondel_yfw_datatree *top = yfw_tree_new(t[0].c_str(), nullptr, "urn:x");
        ondel_yfw_datatree *at = top;
        for (size_t i = 1; i + 1 < t.size() && i < 12; i += 2)
            at = yfw_tree_add_child(at, t[i].c_str(), t[i + 1].empty() ? nullptr : t[i + 1].c_str(), "urn:x");
        ondel_yfw_datatree *root = yfw_tree_copy_under_root(top);
        char path[200] = "", key[20] = "";
        (void)compare(ctx, root, t[3].c_str(), path, key);
        ctx->request->reg_dup_datatree = root;

        ondel_yfw_datatree *leaf = yfw_tree_new("name", t[0].c_str(), "urn:x");
        if (t[1].size() & 1)
            yfw_tree_set_op(leaf, YFW_MAP_OP_DELETE);
        // One output tree per request, as the framework keeps it.
        ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
        for (Walker w : walker_fns)
            (void)w(ctx, leaf, native);
        yfw_request_free(ctx);
        ctx = nullptr;
        yfw_tree_free(native);
        yfw_tree_free(leaf);
        yfw_tree_free(root);
        yfw_tree_free(top);
    }
    *pre = *bst = nullptr;
    return 0;
}
