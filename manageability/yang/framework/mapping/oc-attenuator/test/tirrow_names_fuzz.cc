// Fuzzer of libtirrow's name functions and value conversions: the input is
// split into texts that become attenuator and controller names, a path,
// tree tags and values, and leaf values for the conversions of both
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
using NameFn = void (*)(const char *, char *);
using ValidFn = int (*)(yfw_map_ctx, const char *, char *);
using CompareFn = int (*)(yfw_map_ctx, const ondel_yfw_datatree *, const char *, char *, char *);

// Looks the name up in the already loaded library and aborts when it is absent, so a renamed or
// dropped export ends the run at once instead of leading to a call through null. The cast to F is
// unchecked: the alias given must match the exported function's real signature.
template <typename F> F sym(const char *name)
{
    F f = (F)dlsym(ymap_fuzz::library("libtirrow.so"), name);
    if (!f)
        abort();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const names[] = {"ots_ctrl_key_to_atten_key", "atten_key_to_ots_ctrl_key",
                                        "atten_key_to_dravo_ots_ctrl_key", "convert_attenuator_key_to_otsctrl_port"};
    static ValidFn valid = sym<ValidFn>("is_controller_name_valid");
    static CompareFn compare = sym<CompareFn>("compare_path");
    static const char *const walkers[] = {
        "oc_opt_att_attenuator_key_to_low", "oc_opt_att_cfg_get_attenuator_key_to_low",
        "oc_opt_att_cfg_attenuation_to_low", "oc_opt_att_state_get_attenuator_key_to_low",
        "oc_opt_att_attenuator_list_to_low", "oc_opt_att_cfg_attenuation_to_high",
        "oc_opt_att_state_attenuation_to_high", "oc_opt_att_state_get_attenuator_key_to_high",
        "oc_opt_att_attenuator_key_to_high"};
    // The function-local statics are filled on the first input and kept, so later inputs pay for
    // no symbol lookup.
    static const auto walker_fns = ymap_fuzz::walkers("libtirrow.so", walkers);
    static const NameFn name_fns[] = {sym<NameFn>(names[0]), sym<NameFn>(names[1]), sym<NameFn>(names[2]),
                                      sym<NameFn>(names[3])};
    // t[0], t[1] and t[3] are read below without a size check, so the split must give at least
    // four texts for every input, an empty one included.
    std::vector<std::string> t = ymap_fuzz::texts(data, size);
    for (NameFn f : name_fns) {
        // The name functions receive no length, so these 200 zeroed bytes are the whole room for a
        // converted name. The buffer is made anew for each function, which keeps one result from
        // leaking into the next.
        char out[200] = "";
        f(t[0].c_str(), out);
    }
    for (uint32_t kind : {0u, 1u, 10u}) {
        // Each kind gets a context of its own, so an error recorded under one kind cannot affect
        // the next.
        yfw_map_ctx ctx = yfw_request_new(kind);
        char att[200] = "";
        (void)valid(ctx, t[0].c_str(), att);

        // A tree of the texts: each a tag, the next one its value.
        ondel_yfw_datatree *top = yfw_tree_new(t[0].c_str(), nullptr, "urn:x");
        ondel_yfw_datatree *at = top;
        // The returned node becomes the next parent, so the pairs form a chain, not siblings. With
        // six texts, t[1]/t[2] and t[3]/t[4] are added and i = 5 stops the loop, leaving t[5]
        // unused; i < 12 caps the chain at six additions. An empty text becomes a node without a
        // value.
        for (size_t i = 1; i + 1 < t.size() && i < 12; i += 2)
            at = yfw_tree_add_child(at, t[i].c_str(), t[i + 1].empty() ? nullptr : t[i + 1].c_str(), "urn:x");
        ondel_yfw_datatree *root = yfw_tree_copy_under_root(top);
        char path[200] = "", key[20] = "";
        (void)compare(ctx, root, t[3].c_str(), path, key);
        // The request only borrows this tree: it is freed by hand below, after the context that
        // points to it.
        ctx->request->reg_dup_datatree = root;

        ondel_yfw_datatree *leaf = yfw_tree_new("name", t[0].c_str(), "urn:x");
        // The parity of a text's length picks the operation, so no input byte is spent on it:
        // "abc" makes the leaf a delete, "abcd" leaves it unset.
        if (t[1].size() & 1)
            yfw_tree_set_op(leaf, YFW_MAP_OP_DELETE);
        // All the walkers share this one output tree, so later ones also run against what earlier
        // ones wrote.
        ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
        for (Walker w : walker_fns)
            (void)w(ctx, leaf, native);
        yfw_request_free(ctx);
        yfw_tree_free(native);
        yfw_tree_free(leaf);
        yfw_tree_free(root);
        yfw_tree_free(top);
    }
    return 0;
}
