// Fuzzer of libvantor's MKA key conversions: arbitrary texts as the valid
// and expiration date-times, the clear text and the algorithm of one MKA
// key, in an edit or a read, through the OpenConfig root walker.
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ymap_tree_fuzz.h"
#include "yfw_request.h"

namespace {

const char kNs[] = "http://openconfig.net/yang/macsec";
const uint32_t kKinds[] = {1, 8, 15, 0, 10};
const char *const kLeaves[] = {"valid-date-time", "expiration-date-time", "key-clear-text", "cryptographic-algorithm"};

using namespace ymap_fuzz;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint32_t kind = kKinds[data[0] % 5];
    const bool deletes = data[0] & 0x10;
    // The rest: up to four values, split at zero bytes (each taken whole,
    // not a byte at a time).
    std::vector<std::string> values;
    for (const uint8_t *p = data + 1, *end = data + size; values.size() < 4;) {
        const uint8_t *z = static_cast<const uint8_t *>(memchr(p, 0, (size_t)(end - p)));
        values.emplace_back(reinterpret_cast<const char *>(p), (size_t)((z ? z : end) - p));
        if (!z)
            break;
        p = z + 1;
    }
    ondel_yfw_datatree *tree = yfw_tree_new("macsec", nullptr, kNs);
    ondel_yfw_datatree *kc = yfw_tree_add_child(yfw_tree_add_child(yfw_tree_add_child(tree, "mka", nullptr, kNs),
                                                                   "key-chains", nullptr, kNs),
                                                "key-chain", nullptr, kNs);
    yfw_tree_add_child(kc, "name", "KC1", kNs);
    ondel_yfw_datatree *key = yfw_tree_add_child(yfw_tree_add_child(kc, "mka-keys", nullptr, kNs), "mka-key", nullptr, kNs);
    yfw_tree_add_child(key, "id", "0A", kNs);
    ondel_yfw_datatree *config = yfw_tree_add_child(key, "config", nullptr, kNs);
    yfw_tree_add_child(config, "id", "0A", kNs);
    for (size_t i = 0; i < values.size() && i < 4; i++) {
        ondel_yfw_datatree *leaf = yfw_tree_add_child(config, kLeaves[i], values[i].c_str(), kNs);
        if (deletes && (i & 1))
            yfw_tree_set_op(leaf, YFW_MAP_OP_DELETE);
    }
    static const char *const kRoot[] = {"ymap_ov_oc_macsec_openconfigmacsec_lvla_macsec"};
    static const Walker w = walkers("libvantor.so", kRoot)[0];
    yfw_map_ctx ctx = yfw_request_new(kind);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    (void)w(ctx, tree, out);
    yfw_tree_free(out);
    yfw_request_free(ctx);
    yfw_tree_free(tree);
    return 0;
}
