// Hand-written converters of the MACsec operational state: offset, cipher
// suite and key algorithm names.
#include <stddef.h>

#include "vantor_man.h"

using namespace vantor;

namespace oper_local {

// One translation pair: a leaf whose value equals native is written out as oc.
struct Row {
    const char *native;
    const char *oc;
};

// Every matching row is written, each compared on its own; the status of
// the last write made (0 when none).
zumet write_rows(const char *fn, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                 const char *path, const Row *rows, size_t n)
{
    const char *v = value_of(node);
    zumet s = 0;
    // A node without a value skips the loop and a value that matches no row writes nothing. Both
    // return 0, so an unknown native name is left out of the output tree without an error.
    for (size_t i = 0; v && i < n; i++)
        if (same(fn, v, 32, rows[i].native))
            s = add(ctx, out, path, rows[i].oc, nullptr, nullptr, 0);
    return s;
}

}  // namespace oper_local

using namespace oper_local;

// C linkage keeps the symbol unmangled, so renaming the function changes the name it is bound by.
extern "C" zumet ymap_vo_ocmacsec_conf_offset_oper_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       ondel_yfw_datatree *out)
{
    // For example, "fifty-bytes" matches the third row and writes "50_BYTES".
    static const Row rows[] = {{"zero-bytes", "0_BYTES"}, {"thirty-bytes", "30_BYTES"}, {"fifty-bytes", "50_BYTES"}};
    VANTOR_ENTER(ctx, node, out);
    // The row count is passed by hand: too large a number reads past the table, too small a one
    // ignores its last rows.
    YFW_MAP_TRY(write_rows(__func__, ctx, node, out, "/macsec/mka/policies/policy/state/confidentiality-offset", rows, 3));
    YFW_TRC(ctx, "End");
    return 0;
}

extern "C" zumet ymap_vo_ocmacsec_cipher_suite_oper_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                        ondel_yfw_datatree *out)
{
    static const Row rows[] = {{"gcm-aes128", "GCM_AES_128"},
                               {"gcm-aes256", "GCM_AES_256"},
                               {"gcm-aes-xpn128", "GCM_AES_XPN_128"},
                               {"gcm-aes-xpn256", "GCM_AES_XPN_256"}};
    VANTOR_ENTER(ctx, node, out);
    // A cipher suite added to the table also needs this 4 raised.
    YFW_MAP_TRY(write_rows(__func__, ctx, node, out, "/macsec/mka/policies/policy/state/macsec-cipher-suite", rows, 4));
    YFW_TRC(ctx, "End");
    return 0;
}

// The node is tested before its value is read.
extern "C" zumet ymap_vo_ocmacsec_kc_crypto_algo_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     ondel_yfw_datatree *out)
{
    static const Row rows[] = {{"aes128-cmac", "AES_128_CMAC"}, {"aes256-cmac", "AES_256_CMAC"}};
    VANTOR_ENTER(ctx, node, out);
    // The status is held in s so that the "End" trace is still reached after a failed write, and
    // the caller then gets that status.
    zumet s = write_rows(__func__, ctx, node, out,
                         "/macsec/mka/key-chains/key-chain/mka-keys/mka-key/state/cryptographic-algorithm", rows, 2);
    YFW_TRC(ctx, "End");
    return s;
}
