// Hand-written functions of the native key chains: OpenConfig key chains
// and MKA keys, the key lifetime as two date-times and the algorithm. The
// key string itself is never read.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vantor_man.h"
#include "zumet.h"

using namespace vantor;

// The chain being read has its MACsec part: set by the key-chain list
// converter, consumed by the chain-name converter of the same chain.
struct vantor_macsec_kc {
    char name[50];
    uint32_t flag;
};
extern "C" {
__attribute__((visibility("default"))) vantor_macsec_kc macsec_kc;
int convert_month_to_number(const char *text);
}

namespace kc_local {

const char kChainList[] = "/keychains/keychain";
const char kKeyList[] = "/keychains/keychain/macsec-keychain/macsec-keys/macsec-key";
const char kLifeList[] = "/keychains/keychain/macsec-keychain/macsec-keys/macsec-key/macsec-lifetime";
const char kStringList[] = "/keychains/keychain/macsec-keychain/macsec-keys/macsec-key/macsec-key-string";
const char kOcChain[] = "/macsec/mka/key-chains/key-chain";
const char kOcKey[] = "/macsec/mka/key-chains/key-chain/mka-keys/mka-key";
const char kOcKeyConfig[] = "/macsec/mka/key-chains/key-chain/mka-keys/mka-key/config";

bool children(const ondel_yfw_datatree *n, ondel_yfw_datatree **ch, uint32_t *count)
{
    *ch = nullptr;
    *count = 0;
    if (!(n->flags & YFW_NODE_CHILDREN))
        return true;
    *ch = n->children;
    *count = n->child_count;
    return !(*count != 0 && !*ch);
}

zumet stitch(const char *fn, yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *entry_fmt, const char *key,
             const char *list_path)
{
    yfw_map_node_operation op;
    memset(&op, 0, sizeof op);
    op.node = out;
    op.tree_op = YFW_MAP_TREE_SET;
    op.node_type = YFW_MAP_NODE_LIST_ENTRY;
    YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.ns, sizeof op.ns, VANTOR_OC_NS));
    YFW_MAP_TRY(yfw_map_format_value(ctx, fn, op.xpath, sizeof op.xpath, entry_fmt, key));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.list_path, sizeof op.list_path, list_path));
    return yfw_map_stitch_list_to_list(ctx, &op);
}

// The chain's OpenConfig entry when it is in the output tree: stitched.
bool chain_exists(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *name)
{
    ondel_yfw_datatree *found = nullptr;
    return name && yfw_map_search_list(ctx, out, &found, kOcChain, name, "chain_name", VANTOR_OC_NS) == 0;
}

enum Field { SY, SMO, SD, SH, SMI, SS, EY, EMO, ED, EH, EMI, ES, INF, LIFE, NFIELDS };
const char *const kFieldTags[NFIELDS] = {"start-year", "start-month", "start-date",    "start-hour", "start-minutes",
                                         "start-seconds", "end-year", "end-month",    "end-date",   "end-hour",
                                         "end-minutes", "end-seconds", "infinite-flag", "life-time"};

void date_time(char *buf, size_t len, int y, int mo, int d, int h, int mi, int s)
{
    snprintf(buf, len, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
}

}  // namespace kc_local

using namespace kc_local;

extern "C" int convert_month_to_number(const char *text)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (!text)
        return 0;
    for (int i = 0; i < 12; i++)
        if (strncmp(text, months[i], 3) == 0)
            return i + 1;
    return 0;
}

extern "C" zumet ymap_vo_ocmacsec_keychain_list_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                    ondel_yfw_datatree *out)
{
    static const char fn[] = "ymap_vo_ocmacsec_keychain_list_rev";
    VANTOR_ENTER(ctx, node, out);
    // A flag left by a chain whose walk stopped before its name would put
    // this chain's name into that chain's entry.
    memset(&macsec_kc, 0, sizeof macsec_kc);
    if (yfw_map_is_request_delete(node)) {
        zumet s = add(ctx, out, kOcChain, nullptr, node, nullptr, 1);
        if (s != 0)
            YFW_ERR(ctx, "map_datatree_add_path_flagged failed with errror %s", zumet_strerror(s));
        YFW_TRC(ctx, "End");
        return s;
    }
    char *name = nullptr;
    if (is_read(ctx)) {
        ondel_yfw_datatree *ch;
        uint32_t c;
        if (!children(node, &ch, &c))
            return YFW_MAP_ERR_NO_CHILDREN;
        const ondel_yfw_datatree *hit = nullptr;
        for (uint32_t i = 0; i < c && !hit; i++) {
            if (!ch[i].tag)
                return YFW_MAP_ERR_NO_CHILDREN;
            if (yfw_map_do_these_match(ch[i].tag, "macsec-keychain"))
                hit = &ch[i];
        }
        if (!hit) {
            YFW_TRC(ctx, "End");
            return 0;
        }
        macsec_kc.flag = 1;
        name = yfw_map_node_value(ctx, kChainList, "chain-name");
        if (name)
            YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, macsec_kc.name, sizeof macsec_kc.name, name));
        name = nullptr;
        name = yfw_map_node_value(ctx, kChainList, "chain-name");
        zumet s = chain_exists(ctx, out, name)
                      ? stitch(fn, ctx, out, "/macsec/mka/key-chains/key-chain[chain_name=%s]/", name, kOcChain)
                      : add(ctx, out, kOcChain, nullptr, nullptr, nullptr, 1);
        YFW_TRC(ctx, "End");
        return s;
    }
    name = yfw_map_node_value(ctx, kChainList, "chain-name");
    zumet s = 0;
    if (chain_exists(ctx, out, name))
        s = stitch(fn, ctx, out, "/macsec/mka/key-chains/key-chain[chain_name=%s]/", name, kOcChain);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_man_leaf_lvla_keychains_keychain_chainname(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    if (macsec_kc.flag != 1) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    zumet s = add(ctx, out, "/macsec/mka/key-chains/key-chain/name", value_of(node), nullptr, nullptr, 0);
    if (!yfw_map_state_only_read(ctx) && s == 0)
        s = add(ctx, out, "/macsec/mka/key-chains/key-chain/config/name", value_of(node), nullptr, nullptr, 0);
    memset(&macsec_kc, 0, sizeof macsec_kc);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_vo_ocmacsec_mka_keys_list_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                    ondel_yfw_datatree *out)
{
    static const char fn[] = "ymap_vo_ocmacsec_mka_keys_list_rev";
    VANTOR_ENTER(ctx, node, out);
    bool deleted = yfw_map_is_request_delete(node);
    zumet s;
    char *id = nullptr;
    ondel_yfw_datatree *found = nullptr;
    if (!deleted && yfw_map_get_node_info(ctx, kKeyList, "key-id", &id) == 0 && id &&
        yfw_map_search_list(ctx, out, &found, kOcKey, id, "key-id", VANTOR_OC_NS) == 0)
        s = stitch(fn, ctx, out, "/macsec/mka/key-chains/key-chain/mka-keys/mka-key[id=%s]/", id, kOcKey);
    else
        s = add(ctx, out, kOcKey, nullptr, deleted ? node : nullptr, nullptr, 1);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_man_leaf_lvla_keychains_macseckey_keyid(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = add(ctx, out, "/macsec/mka/key-chains/key-chain/mka-keys/mka-key/id", value_of(node), nullptr, nullptr, 0);
    if (!yfw_map_state_only_read(ctx) && s == 0)
        s = add(ctx, out, "/macsec/mka/key-chains/key-chain/mka-keys/mka-key/config/id", value_of(node), nullptr,
                nullptr, 0);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_vo_ocmacsec_keychain_valid_date_time_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                               unsigned int count, ondel_yfw_datatree *out)
{
    static const char fn[] = "ymap_vo_ocmacsec_keychain_valid_date_time_rev";
    VANTOR_ENTER(ctx, node, out);
    char valid_path[160], expiry_path[160];
    snprintf(valid_path, sizeof valid_path, "%s/valid-date-time", kOcKeyConfig);
    snprintf(expiry_path, sizeof expiry_path, "%s/expiration-date-time", kOcKeyConfig);
    zumet s = 0;
    if (!yfw_map_state_only_read(ctx)) {
        YFW_MAP_TRY(add(ctx, out, valid_path, value_of(node), nullptr, nullptr, 0));
        s = add(ctx, out, expiry_path, value_of(node), nullptr, nullptr, 0);
    }
    if (count == 0) {
        YFW_TRC(ctx, "No subtrees");
        YFW_TRC(ctx, "End");
        return s;
    }
    YFW_TRC(ctx, "No mapping done for this node");
    if (!(node->flags & YFW_NODE_CHILDREN) || !node->children)
        return YFW_MAP_ERR_NO_CHILDREN;
    if (s != 0) {
        YFW_TRC(ctx, "End");
        return s;
    }
    const char *text[NFIELDS] = {};
    for (uint32_t i = 0; i < node->child_count; i++) {
        const ondel_yfw_datatree *c = &node->children[i];
        if (!c->tag) {
            YFW_ERR(ctx, "Tag name is not available!");
            break;
        }
        for (int f = 0; f < NFIELDS; f++) {
            if (!yfw_map_do_these_match(c->tag, kFieldTags[f]))
                continue;
            if (!value_of(c)) {
                YFW_TRC(ctx, "End");
                return 0;
            }
            char *v = nullptr;
            zumet r = yfw_map_get_node_info(ctx, kLifeList, kFieldTags[f], &v);
            if (r != 0 || !v) {
                YFW_TRC(ctx, "End");
                return r;
            }
            text[f] = v;
        }
    }
    // A field that is absent computes nothing: a date-time needs all six.
    bool start = true, end = true;
    for (int f = SY; f <= SS; f++)
        start = start && text[f];
    for (int f = EY; f <= ES; f++)
        end = end && text[f];
    int sy = start ? atoi(text[SY]) : 0, smo = start ? convert_month_to_number(text[SMO]) : 0;
    int sd = start ? atoi(text[SD]) : 0, sh = start ? atoi(text[SH]) : 0;
    int smi = start ? atoi(text[SMI]) : 0, ss = start ? atoi(text[SS]) : 0;
    char buf[64];
    if (start) {
        date_time(buf, sizeof buf, sy, smo, sd, sh, smi, ss);
        YFW_MAP_TRY(add(ctx, out, valid_path, buf, nullptr, nullptr, 0));
    }
    const char *expiry = nullptr;
    if (text[INF] && same(fn, text[INF], 4, "true")) {
        expiry = "NO_EXPIRATION";
    } else if (text[LIFE] && atoi(text[LIFE]) != 0) {
        if (start) {
            struct tm tm;
            memset(&tm, 0, sizeof tm);
            tm.tm_sec = ss;
            tm.tm_min = smi;
            tm.tm_hour = sh;
            tm.tm_mday = sd;
            tm.tm_mon = smo - 1;
            tm.tm_year = sy - 1900;
            tm.tm_isdst = 0;
            time_t t = mktime(&tm) + (time_t)atoi(text[LIFE]);
            struct tm e;
            if (localtime_r(&t, &e)) {
                date_time(buf, sizeof buf, e.tm_year + 1900, e.tm_mon + 1, e.tm_mday, e.tm_hour, e.tm_min,
                          e.tm_sec);
                expiry = buf;
                YFW_TRC(ctx, "%s:%d, life_time: %s, end_time: %s", fn, __LINE__, text[LIFE], buf);
            }
        }
    } else if (end) {
        date_time(buf, sizeof buf, atoi(text[EY]), convert_month_to_number(text[EMO]), atoi(text[ED]),
                  atoi(text[EH]), atoi(text[EMI]), atoi(text[ES]));
        expiry = buf;
    }
    if (expiry)
        s = add(ctx, out, expiry_path, expiry, nullptr, nullptr, 0);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_vo_ocmacsec_key_clear_text_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     unsigned int count, ondel_yfw_datatree *out)
{
    static const char fn[] = "ymap_vo_ocmacsec_key_clear_text_rev";
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    char algo_path[160];
    snprintf(algo_path, sizeof algo_path, "%s/cryptographic-algorithm", kOcKeyConfig);
    zumet s = 0;
    if (!yfw_map_state_only_read(ctx))
        s = add(ctx, out, algo_path, value_of(node), nullptr, nullptr, 0);
    if (count == 0) {
        YFW_TRC(ctx, "No subtrees");
        char text_path[160];
        snprintf(text_path, sizeof text_path, "%s/key-clear-text", kOcKeyConfig);
        if (s == 0)
            s = add(ctx, out, text_path, nullptr, node, nullptr, 1);
        YFW_TRC(ctx, "End");
        return s;
    }
    if (!(node->flags & YFW_NODE_CHILDREN) || !node->children)
        return YFW_MAP_ERR_NO_CHILDREN;
    for (uint32_t i = 0; i < node->child_count && s == 0; i++) {
        const ondel_yfw_datatree *c = &node->children[i];
        if (!c->tag) {
            YFW_ERR(ctx, "Tag name is not available!");
            return YFW_MAP_ERR_NO_CHILDREN;
        }
        if (!yfw_map_do_these_match(c->tag, "cryptographic-algorithm"))
            continue;  // the key string among them: never copied
        if (!value_of(c)) {
            YFW_TRC(ctx, "End");
            return 0;
        }
        char *v = nullptr;
        zumet r = yfw_map_get_node_info(ctx, kStringList, "cryptographic-algorithm", &v);
        if (r != 0 || !v) {
            YFW_TRC(ctx, "End");
            return r;
        }
        const char *algo = same(fn, v, 32, "aes-128-cmac")   ? "AES_128_CMAC"
                           : same(fn, v, 32, "aes-256-cmac") ? "AES_256_CMAC"
                                                             : value_of(node);
        s = add(ctx, out, algo_path, algo, nullptr, nullptr, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}
