// Hand-written conversions of OpenConfig MACsec edits and reads: MKA
// policies to native policy entries, with OpenConfig enumeration texts
// turned into native ones; MKA key chains and keys to native key chains,
// with date-times turned into native lifetime leaves and the clear text
// into the native key-string form.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <time.h>

#include "vantor_man.h"
#include "zumet.h"

#include <string>

using namespace vantor;

extern "C" zumet ymap_ov_ocmacsec_policy_sak_rekey_interval_fwd(yfw_map_ctx ctx, int count, xpath_list_type_t *table);

namespace oc_local {

const char kPolicy[] = "/macsec/policy-names/policy-name";

// The native namespace is looked up from the module name on each call, not cached.
inline const char *mka_ns() { return yfw_map_native_ns(VANTOR_MKA_MODULE); }
inline const char *oper_ns() { return yfw_map_native_ns(VANTOR_OPER_MODULE); }
// A read is never taken for a delete, whatever the node carries, because the request kind is
// tested first.
inline bool is_delete(yfw_map_ctx ctx, const ondel_yfw_datatree *n) { return !is_read(ctx) && yfw_map_is_request_delete(n); }
// A read that asks for no configuration data.
inline bool config_omitted(yfw_map_ctx ctx) { return is_read(ctx) && yfw_map_state_only_read(ctx); }

// The first failure of several writes stands.
inline void keep_first(zumet *s, zumet next)
{
    // Callers pass the next write as an argument, so that write has already run when this test is
    // made. A failure therefore does not stop the later writes: statuses 0, 5, 7 leave 5.
    if (*s == 0)
        *s = next;
}

// Adds an MKA policy path with an explicit list flag. The handlers pass 1 for the policy-name list
// entry and 0 for leaves, and do not ask for the created node.
zumet flagged(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
              const ondel_yfw_datatree *src, int list_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, mka_ns(), value, src, nullptr, list_flag, 0);
}

zumet plain(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
            const ondel_yfw_datatree *src)
{
    return yfw_map_datatree_add_path(ctx, out, path, ns, value, src, 0, 0);
}

// One row of a translation table: oc is the text compared with the request's value, native the
// text written in its place.
struct EnumPair {
    const char *oc;
    const char *native;
};

// Cipher suite and offset: the native text of the OpenConfig one, any
// other value passed on unchanged.
zumet enum_fwd(const char *fn, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
               const char *path, const EnumPair *pairs, size_t n, size_t bound, bool trace_reads)
{
    // Starting from 0 matters: an edit whose node has no value takes none of the branches, adds
    // nothing and still succeeds.
    zumet s = 0;
    const char *v = value_of(node);
    if (is_read(ctx)) {
        s = plain(ctx, out, path, mka_ns(), v, node);
        // trace_reads picks which failures are traced here: those of reads when it is true, those
        // of edits when it is false. A failed delete is returned without this trace in both cases.
        if (s != 0 && trace_reads)
            YFW_TRC_AT(ctx, fn, "rc = %d, %s", (int)s, zumet_strerror(s));
    } else if (yfw_map_is_request_delete(node)) {
        s = plain(ctx, out, path, mka_ns(), nullptr, node);
    } else if (v) {
        // The value itself is the default, so a text missing from the table is passed on as it
        // came. With the cipher suites, "GCM_AES_128" becomes "gcm-aes-128", while "gcm-aes-128"
        // matches no row and stays the same.
        const char *native = v;
        for (size_t i = 0; i < n; i++)
            if (same(fn, v, bound, pairs[i].oc)) {
                native = pairs[i].native;
                break;
            }
        // The edit node goes along as the source of the write, as it does for the read and the
        // delete above.
        s = plain(ctx, out, path, mka_ns(), native, node);
        if (s != 0 && !trace_reads)
            YFW_TRC_AT(ctx, fn, "rc = %d, %s", (int)s, zumet_strerror(s));
    }
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// Delay protection and ICV indicator: "true" is the native empty value.
zumet presence_fwd(const char *fn, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                   const char *path)
{
    zumet s;
    const char *v = value_of(node);
    // Remembers that the write was a delete, so that its failure is returned but not traced below.
    bool del = false;
    if (is_read(ctx)) {
        s = flagged(ctx, out, path, v, nullptr, 0);
    } else if (yfw_map_is_request_delete(node)) {
        del = true;
        s = flagged(ctx, out, path, nullptr, node, 0);
    } else {
        // Three cases are folded into one write: no value gives "False", "true" gives the empty
        // string, and other text such as "false" goes through unchanged. The bound of 10 leaves
        // room for "true" and its terminating zero.
        s = flagged(ctx, out, path, !v ? "False" : same(fn, v, 10, "true") ? "" : v, node, 0);
    }
    if (s != 0 && !del)
        YFW_TRC_AT(ctx, fn, "rc = %d, %s", (int)s, zumet_strerror(s));
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// Has the shape of the value_fn column in the rekey table, which is why the context is accepted
// but unused. The cast drops const from text that still belongs to the node, so callers must
// neither change nor free the result.
char *node_value(yfw_map_ctx, const ondel_yfw_datatree *node) { return node ? (char *)value_of(node) : nullptr; }

}  // namespace oc_local

using namespace oc_local;

// Maps the OpenConfig policy list entry to the native policy-name entry. Creating a policy called
// "default", in any mix of case, is refused before anything is added to the output tree.
extern "C" zumet ymap_ov_ocmacsec_policyname_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                 ondel_yfw_datatree *out)
{
    char *name = nullptr;
    name = yfw_map_node_value(ctx, "/macsec/mka/policies/policy", "name");
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    // The op field counts just when its flag is set. Otherwise 0 is used, which matches neither
    // the create test nor the delete test below.
    uint32_t op = (node->flags & YFW_NODE_OP) ? node->op : 0;
    if (!is_read(ctx) && op == 2 && name && strcasecmp(name, "default") == 0) {
        YFW_ERR(ctx, "Invalid request :  default policy can not be created");
        if (ctx->request->error_message)
            ovra_named_free(ctx->request->error_message);
        // The previous message was released just above, so the request holds one message at a time
        // and the earlier text is not leaked by this assignment.
        ctx->request->error_message = yfw_strdup("Invalid request : default policy can not be created", "YFW MAP");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    if (is_delete(ctx, node)) {
        // The entry is passed on when the policy name was found and the operation on this node is
        // 3. Other deletes that reach this point add nothing and return 0.
        if (name && op == 3)
            s = flagged(ctx, out, kPolicy, nullptr, node, 1);
    } else if (is_read(ctx)) {
        if (!config_omitted(ctx))
            s = flagged(ctx, out, kPolicy, nullptr, nullptr, 1);
        // A GET adds the list path with the node's value even when the write above was skipped for
        // a state-only read. A GET that also wants configuration makes both writes, and the first
        // failure is the one returned.
        if (kind(ctx) == YFW_MAP_REQ_GET)
            keep_first(&s, flagged(ctx, out, kPolicy, value_of(node), nullptr, 1));
    } else {
        s = flagged(ctx, out, kPolicy, nullptr, nullptr, 1);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Writes the native name leaf from the OpenConfig config name. Reads follow the same two-step
// pattern as the policy list entry, so a state-only GET still asks for the name.
extern "C" zumet ymap_ov_vesk_policy_name_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    const char *path = "/macsec/policy-names/policy-name/name";
    if (is_read(ctx)) {
        if (!config_omitted(ctx))
            s = flagged(ctx, out, path, value_of(node), nullptr, 0);
        if (kind(ctx) == YFW_MAP_REQ_GET)
            keep_first(&s, flagged(ctx, out, path, value_of(node), nullptr, 0));
    } else {
        s = flagged(ctx, out, path, value_of(node), node, 0);
        // An edit that is not a delete also adds the native "created" leaf, without a value. A
        // delete must not add it, since that would put new policy data next to the removal.
        if (!yfw_map_is_request_delete(node))
            keep_first(&s, flagged(ctx, out, "/macsec/policy-names/policy-name/created", nullptr, nullptr, 0));
    }
    YFW_TRC(ctx, "End");
    return s;
}

// The name reaches the native side through the list key.
extern "C" zumet ymap_ov_ocmacsec_policyname_name_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    YFW_TRC(ctx, "End");
    return 0;
}

// The bound of 32 passed with this table covers its longest text, "GCM_AES_XPN_128", which has 15
// characters.
extern "C" zumet ymap_ov_ocmacsec_policyname_ciper_suite_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                             ondel_yfw_datatree *out)
{
    static const EnumPair suites[] = {{"GCM_AES_128", "gcm-aes-128"},
                                  {"GCM_AES_256", "gcm-aes-256"},
                                  {"GCM_AES_XPN_128", "gcm-aes-xpn-128"},
                                  {"GCM_AES_XPN_256", "gcm-aes-xpn-256"}};
    VANTOR_ENTER(ctx, node, out);
    return enum_fwd(__func__, ctx, node, out, "/macsec/policy-names/policy-name/cipher-suite", suites, 4, 32, false);
}

// Offsets go through the same conversion as cipher suites, so "30_BYTES" becomes
// "conf-off-set-30". Here the failures of reads are traced and those of edits are not.
extern "C" zumet ymap_ov_ocmacsec_policyname_conf_offset_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                             ondel_yfw_datatree *out)
{
    static const EnumPair offsets[] = {
        {"0_BYTES", "conf-off-set-0"}, {"30_BYTES", "conf-off-set-30"}, {"50_BYTES", "conf-off-set-50"}};
    VANTOR_ENTER(ctx, node, out);
    return enum_fwd(__func__, ctx, node, out, "/macsec/policy-names/policy-name/conf-offset", offsets, 3, 16, true);
}

extern "C" zumet ymap_ov_ocmacsec_delay_protection_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    return presence_fwd(__func__, ctx, node, out, "/macsec/policy-names/policy-name/delay-protection");
}

extern "C" zumet ymap_ov_ocmacsec_include_icv_indicator_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                            ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    return presence_fwd(__func__, ctx, node, out, "/macsec/policy-names/policy-name/include-icv-indicator");
}

// Chooses which native rekey leaves take part by marking table entries. Entry 0 is
// sak-rekey-interval and entry 1 is sak-rekey-interval-sec: a read selects both, any other request
// keeps just the second. The table must have at least two entries; the count argument is not
// looked at.
extern "C" zumet ymap_ov_ocmacsec_policy_sak_rekey_interval_fwd(yfw_map_ctx ctx, int, xpath_list_type_t *table)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    table[0].selected = 1;
    table[1].selected = 1;
    if (!is_read(ctx))
        table[0].selected = 0;
    YFW_TRC(ctx, "End");
    return 0;
}

// One OpenConfig leaf faces two native ones. Reads ask for both, while deletes and edits work on
// the leaf in seconds.
extern "C" zumet ymap_ov_oc_macsec_openconfigmacsec_leaf_lvla_macsec_config_sakrekeyinterval(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    static const char fn[] = "ymap_ov_oc_macsec_openconfigmacsec_leaf_lvla_macsec_config_sakrekeyinterval";
    xpath_list_type_t table[3];
    // The zeroing is needed because list_flag is handed to the writes below and is not set
    // anywhere in between, and because the selected marks start from 0.
    memset(table, 0, sizeof table);
    const char *paths[3] = {"/macsec/policy-names/policy-name/sak-rekey-interval",
                            "/macsec/policy-names/policy-name/sak-rekey-interval-sec", "NULL"};
    // The third row is an end marker holding the texts "NULL" and "None", not null pointers. The
    // loops that write stop at 2, so it never becomes a path in the output.
    for (int i = 0; i < 3; i++) {
        YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, table[i].xpath, sizeof table[i].xpath, paths[i]));
        YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, table[i].ns, sizeof table[i].ns, i < 2 ? mka_ns() : "NULL"));
        table[i].value_fn = node_value;
        YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, table[i].text, sizeof table[i].text, i < 2 ? "NULL" : "None"));
    }
    VANTOR_ENTER(ctx, node, out);
    // Only marks the table's entries and always answers 0: its status is not used.
    (void)ymap_ov_ocmacsec_policy_sak_rekey_interval_fwd(ctx, 2, table);
    zumet s = 0;
    if (is_read(ctx)) {
        for (int i = 0; i < 2; i++)
            if (table[i].selected == 1)
                keep_first(&s, yfw_map_datatree_add_path_flagged(ctx, out, table[i].xpath, table[i].ns,
                                                                 table[i].value_fn(ctx, node), nullptr, nullptr, 0,
                                                                 (int)table[i].list_flag));
    } else if (yfw_map_is_request_delete(node)) {
        // For a delete the marking step has cleared entry 0, so this loop writes one path, the one
        // in seconds, with the node as its source.
        for (int i = 0; i < 2; i++) {
            if (table[i].selected == 1)
                keep_first(&s, yfw_map_datatree_add_path_flagged(ctx, out, table[i].xpath, table[i].ns, nullptr, node,
                                                                 nullptr, 0, (int)table[i].list_flag));
            if (s != 0)
                YFW_TRC(ctx, "rc = %d %s", (int)s, zumet_strerror(s));
        }
    } else {
        // An edit does not go through the table: it names the seconds leaf directly. If the leaf
        // name changes, both this line and the path array need the change.
        s = plain(ctx, out, "/macsec/policy-names/policy-name/sak-rekey-interval-sec", mka_ns(), value_of(node),
                  nullptr);
        if (s != 0)
            YFW_TRC(ctx, "rc = %d %s", (int)s, zumet_strerror(s));
    }
    YFW_TRC(ctx, "End");
    return s;
}

// State cipher suite and offset: the operational leaf, on reads only.
extern "C" zumet ymap_ov_ocmacsec_cipher_suite_oper_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                        ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    if (is_read(ctx))
        s = plain(ctx, out, "oc-macsec/macsec/mka/policies/policy/state/macsec-cipher-suite", oper_ns(),
                  value_of(node), node);
    YFW_TRC(ctx, "End");
    return s;
}

// Same pattern as the state cipher suite above: an edit or delete of this state leaf adds nothing
// and returns 0.
extern "C" zumet ymap_ov_ocmacsec_conf_offset_oper_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    if (is_read(ctx))
        s = plain(ctx, out, "oc-macsec/macsec/mka/policies/policy/state/confidentiality-offset", oper_ns(),
                  value_of(node), node);
    YFW_TRC(ctx, "End");
    return s;
}

// ---- MKA key chains and their keys ----

namespace oc_local {

const char kChain[] = "/keychains/keychain";
const char kChainName[] = "/keychains/keychain/chain-name";
const char kKey[] = "/keychains/keychain/macsec-keychain/macsec-keys/macsec-key";
const char kKeyConfig[] = "/macsec/mka/key-chains/key-chain/mka-keys/mka-key/config";
// Marker, at most this many characters of clear text, terminating zero.
constexpr size_t kKeyTextMax = 998;
// 1 marker + 998 characters + 1 zero = 1000. The two constants have to change together.
constexpr size_t kKeyBuf = 1000;

inline const char *kc_ns() { return yfw_map_native_ns(VANTOR_KC_MODULE); }

zumet kc_flagged(yfw_map_ctx ctx, ondel_yfw_datatree *out, const std::string &path, const char *value,
                 const ondel_yfw_datatree *src, int list_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path.c_str(), kc_ns(), value, src, nullptr, list_flag, 0);
}

// Used by edits that carry a source node; unlike kc_flagged it passes no list flag on.
zumet kc_plain(yfw_map_ctx ctx, ondel_yfw_datatree *out, const std::string &path, const char *value,
               const ondel_yfw_datatree *src)
{
    return yfw_map_datatree_add_path(ctx, out, path.c_str(), kc_ns(), value, src, 0, 0);
}

// Replaces the error text of the request and releases the one it held before. The text is
// duplicated, so callers may pass literals.
void set_message(yfw_map_ctx ctx, const char *text, const char *alloc = "YFW_MAP")
{
    if (ctx->request->error_message)
        ovra_named_free(ctx->request->error_message);
    ctx->request->error_message = yfw_strdup(text, alloc);
}

// A chain or key list entry: deletes passed on with the entry, reads name
// the list (and on a get its value), other edits add the bare entry.
zumet kc_list(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *path)
{
    zumet s = 0;
    if (is_delete(ctx, node)) {
        s = kc_flagged(ctx, out, path, nullptr, node, 1);
    } else if (is_read(ctx)) {
        // As for policies, a state-only read skips the bare list path, and a GET adds the path
        // with its value in either case.
        if (!config_omitted(ctx))
            s = kc_flagged(ctx, out, path, nullptr, nullptr, 1);
        if (kind(ctx) == YFW_MAP_REQ_GET)
            keep_first(&s, kc_flagged(ctx, out, path, value_of(node), nullptr, 1));
    } else {
        s = kc_flagged(ctx, out, path, nullptr, nullptr, 1);
    }
    return s;
}

// Writes a list key leaf. A state-only read asks for nothing here, and on a delete the value still
// goes along with the node, because the key tells which entry is meant.
zumet kc_list_key(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *path)
{
    if (is_read(ctx))
        return config_omitted(ctx) ? 0 : kc_flagged(ctx, out, path, value_of(node), nullptr, 0);
    return kc_flagged(ctx, out, path, value_of(node), node, 0);
}

// Writes the same native leaf from the config container. It differs from kc_list_key in two ways:
// a read is always passed on, and a delete carries no value.
zumet kc_config_key(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *path)
{
    if (is_read(ctx))
        return kc_flagged(ctx, out, path, value_of(node), nullptr, 0);
    if (yfw_map_is_request_delete(node))
        return kc_flagged(ctx, out, path, nullptr, node, 0);
    return kc_flagged(ctx, out, path, value_of(node), node, 0);
}

// Accepts texts that begin like "2024-03-05T10:20:30", checking digits and separators by position.
// Ranges are not checked, and characters after the nineteenth are not looked at.
bool ymap_ov_ocmacsec_date_time_is_valid(const char *text)
{
    // The length test comes first because the checks below index up to position 18.
    // "2024-3-5T10:20:30" has 17 characters and is turned away here.
    if (!text || strnlen(text, 19) < 19)
        return false;
    static const int digits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (int d : digits)
        if (text[d] < '0' || text[d] > '9')
            return false;
    return text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' && text[16] == ':';
}

// Months count from 1, so 3 gives "mar". A number outside 1 to 12 gives "NA" and never indexes the
// table.
const char *ymap_ov_ocmacsec_month_name(int month)
{
    static const char *const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    return month >= 1 && month <= 12 ? names[month - 1] : "NA";
}

// The native key-string form of a clear text in buf (zeroed first, at least
// 1000 bytes): "!" and the text; its length, or 0 when the text does not fit.
size_t key_string_build(const char *text, char *buf, size_t size)
{
    if (!buf || size < kKeyBuf)
        return 0;
    memset(buf, 0, size);
    // The scan stops at 1000 characters, which is enough to tell that a text exceeds 998. A null
    // text counts as empty and yields the marker alone, with length 1.
    size_t n = text ? strnlen(text, kKeyBuf) : 0;
    if (n > kKeyTextMax)
        return 0;
    buf[0] = '!';
    if (n)
        memcpy(buf + 1, text, n);
    // The length counts the marker but not the terminating zero: a text of 998 characters returns
    // 999, and byte 999 keeps the zero from the memset.
    return n + 1;
}

// Holds the full year and a month counted from 1, as in the OpenConfig text. Values taken from
// struct tm have to be shifted to match.
struct DateTime {
    int year, month, day, hour, minutes, seconds;
};

// Names the six (start) or eight (end) lifetime leaves on reads and
// deletes, or writes the six date and time fields of an edit.
const char *const kStartFields[] = {"start-hour", "start-minutes", "start-seconds", "start-date", "start-month",
                                    "start-year"};
const char *const kEndReadFields[] = {"end-hour", "end-minutes", "end-seconds", "end-date",
                                      "end-month", "end-year", "infinite-flag", "life-time"};
const char *const kEndDeleteFields[] = {"end-year", "end-month", "end-date", "end-hour",
                                        "end-minutes", "end-seconds", "infinite-flag", "life-time"};

// Builds the full native path of one lifetime leaf, for example field "start-hour" under the key's
// macsec-lifetime container.
std::string lifetime(const char *field) { return std::string(kKey) + "/macsec-lifetime/" + field; }

// For side "start" and 2024-03-05T10:20:30 this writes start-year "2024", start-month "mar",
// start-date "5", start-hour "10", start-minutes "20" and start-seconds "30". Numbers are printed
// without leading zeros. All six writes are tried and the first failure is returned.
zumet write_date_time(yfw_map_ctx ctx, ondel_yfw_datatree *out, const ondel_yfw_datatree *node, const char *side,
                      const DateTime &t)
{
    // This array and the one below run in parallel, and index 1 must stay the month, since the
    // loop prints that position as a name.
    const char *names[] = {"year", "month", "date", "hour", "minutes", "seconds"};
    const int values[] = {t.year, t.month, t.day, t.hour, t.minutes, t.seconds};
    zumet s = 0;
    for (int i = 0; i < 6; i++) {
        char text[10];
        memset(text, 0, sizeof text);
        // A month name or a number of at most four digits: both fit the buffer.
        if (i == 1)
            (void)snprintf(text, sizeof text, "%s", ymap_ov_ocmacsec_month_name(values[i]));
        else
            (void)snprintf(text, sizeof text, "%d", values[i]);
        keep_first(&s, kc_plain(ctx, out, lifetime((std::string(side) + "-" + names[i]).c_str()), text, node));
    }
    return s;
}

// Fills t and answers true when the text has the expected form. Callers must check for null first
// and should not use t after a false answer.
bool scan_date_time(const char *text, DateTime *t)
{
    char copy[100];
    memset(copy, 0, sizeof copy);
    // A text longer than the copy is refused, not read from its first characters.
    if (yfw_strcpy_s("ymap_ov_ocmacsec_scan_date_time", copy, sizeof copy, text) != 0 ||
        !ymap_ov_ocmacsec_date_time_is_valid(copy))
        return false;
    // The widths split the fixed-form text, and %d reads decimal even with a leading zero, so "08"
    // gives 8. All six conversions must succeed.
    return sscanf(copy, "%04d-%02d-%02dT%02d:%02d:%02d", &t->year, &t->month, &t->day, &t->hour, &t->minutes,
                  &t->seconds) == 6;
}

// The refusal of a value the conversion cannot turn into native leaves.
zumet refuse_value(yfw_map_ctx ctx, const char *fn, const char *line, const char *message)
{
    YFW_TRC_AT(ctx, fn, "%s", line);
    set_message(ctx, message);
    YFW_TRC_AT(ctx, fn, "End");
    return YFW_MAP_ERR_INVALID_VALUE;
}

}  // namespace oc_local

// Maps a key chain entry to the native keychain list. The name is fetched by path from the
// request, since the list node itself is not where it is read from.
extern "C" zumet ymap_ov_ocmacsec_macsec_keychain_list_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                           ondel_yfw_datatree *out)
{
    char *name = nullptr;
    name = yfw_map_node_value(ctx, "/macsec/mka/key-chains/key-chain", "name");
    VANTOR_ENTER(ctx, node, out);
    uint32_t op = (node->flags & YFW_NODE_OP) ? node->op : 0;
    // This refuses an explicit create of "default", compared without regard to case. Reads,
    // deletes and edits without an operation flag continue to kc_list.
    if (!is_read(ctx) && op == YFW_MAP_OP_CREATE && name && strcasecmp(name, "default") == 0) {
        YFW_ERR(ctx, "Invalid request :  default keychain can not be created");
        set_message(ctx, "Invalid request : default keychain can not be created", "YFW MAP");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    zumet s = kc_list(ctx, node, out, kChain);
    YFW_TRC(ctx, "End");
    return s;
}

// Handles the list key; the config leaf of the same name has its own handler below, and both write
// the native chain-name.
extern "C" zumet ymap_ov_ocmacsec_keychain_name_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                    ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = kc_list_key(ctx, node, out, kChainName);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_ov_ocmacsec_vesk_keychain_name_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                         ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = kc_config_key(ctx, node, out, kChainName);
    if (!is_read(ctx) && !yfw_map_is_request_delete(node))
        YFW_TRC(ctx, "OC MACSEC Creating key chain name %s", value_of(node) ? value_of(node) : "");
    YFW_TRC(ctx, "End");
    return s;
}

// Works like the key chain list one level down: kKey is the native macsec-key entry that the
// key-id, key string and lifetime leaves hang from.
extern "C" zumet ymap_ov_ocmacsec_macsec_key_list_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                      ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = kc_list(ctx, node, out, kKey);
    YFW_TRC(ctx, "End");
    return s;
}

// Writes the native key-id as a list key, so a state-only read adds nothing. The config key-id
// handler below writes the same path but passes such a read on.
extern "C" zumet ymap_vo_ocmacsec_vesk_key_id_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                  ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = kc_list_key(ctx, node, out, (std::string(kKey) + "/key-id").c_str());
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_ov_ocmacsec_macsec_key_id_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                    ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = kc_config_key(ctx, node, out, (std::string(kKey) + "/key-id").c_str());
    YFW_TRC(ctx, "End");
    return s;
}

// The clear text never reaches a log or trace line; the buffer holding the
// native form is cleared before it is released.
extern "C" zumet ymap_ov_ocmacsec_key_clear_text_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    const std::string string_path = std::string(kKey) + "/macsec-key-string/string";
    zumet s;
    if (is_read(ctx) || yfw_map_is_request_delete(node)) {
        s = kc_flagged(ctx, out, string_path, value_of(node), nullptr, 0);
    } else {
        char *text = nullptr;
        text = yfw_map_node_value(ctx, kKeyConfig, "key-clear-text");
        // Measured before the buffer is allocated, so a refusal has nothing to clear or release.
        // 998 characters pass and 999 are refused.
        if (text && strnlen(text, kKeyBuf) > kKeyTextMax) {
            YFW_ERR(ctx, "Invalid key-clear-text: longer than 998 characters");
            return refuse_value(ctx, __func__, "Invalid key-clear-text string(too long)",
                                "Invalid key-clear-text(longer than 998 characters)");
        }
        char *buf = (char *)calloc(1, kKeyBuf);
        if (!buf)
            yfw_map_assert_fail("buf != ((void *)0)", __FILE__, __LINE__, __PRETTY_FUNCTION__);
        // Its one failure, a text too long, was refused above.
        (void)key_string_build(text, buf, kKeyBuf);
        s = kc_plain(ctx, out, string_path, buf, node);
        // The encryption type is written beside the string on every edit that gets this far, even
        // if writing the string failed; the status of the string write then stands.
        keep_first(&s, kc_plain(ctx, out, std::string(kKey) + "/macsec-key-string/encryption-type", "type7", node));
        // explicit_bzero is used because a plain memset right before free may be removed by the
        // optimizer. It has to come after both writes, since buf is the value of the first.
        explicit_bzero(buf, kKeyBuf);
        free(buf);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Follows the steps of enum_fwd but writes to the key-chain namespace. "AES_128_CMAC" becomes
// "aes-128-cmac", an unknown text passes unchanged, and an edit without a value adds nothing.
extern "C" zumet ymap_ov_ocmacsec_crypto_alg_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                 ondel_yfw_datatree *out)
{
    static const EnumPair algorithms[] = {{"AES_128_CMAC", "aes-128-cmac"}, {"AES_256_CMAC", "aes-256-cmac"}};
    VANTOR_ENTER(ctx, node, out);
    const std::string path = std::string(kKey) + "/macsec-key-string/cryptographic-algorithm";
    zumet s = 0;
    const char *v = value_of(node);
    if (is_read(ctx)) {
        s = kc_flagged(ctx, out, path, v, nullptr, 0);
    } else if (yfw_map_is_request_delete(node)) {
        s = kc_flagged(ctx, out, path, nullptr, node, 0);
    } else if (v) {
        const char *native = v;
        for (const EnumPair &a : algorithms)
            if (same(__func__, v, 32, a.oc)) {
                native = a.native;
                break;
            }
        s = kc_plain(ctx, out, path, native, node);
        if (s != 0)
            YFW_TRC(ctx, "rc = %d, %s", (int)s, zumet_strerror(s));
    }
    YFW_TRC(ctx, "End");
    return s;
}

// One OpenConfig date-time stands for six native start leaves. Reads and deletes name them all; an
// edit splits the text into them.
extern "C" zumet ymap_ov_ocmacsec_macsec_keychain_start_time_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                 ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    if (is_read(ctx) || yfw_map_is_request_delete(node)) {
        const bool read = is_read(ctx);
        // A read puts the node's value on each leaf and has no source; a delete has no value and
        // passes the node as the source.
        for (const char *f : kStartFields)
            keep_first(&s, kc_flagged(ctx, out, lifetime(f), read ? value_of(node) : nullptr, read ? nullptr : node, 0));
    } else {
        char *text = nullptr;
        text = yfw_map_node_value(ctx, kKeyConfig, "valid-date-time");
        DateTime t{};
        // The keyword is tested before the date form, which it would fail. The bound of 19 leaves
        // room for its 17 characters and the terminating zero.
        if (text && same(__func__, text, 19, "VALID_IMMEDIATELY")) {
            struct timeval now {};
            struct tm local {};
            // Neither fails on the current time and buffers of the call's own.
            (void)gettimeofday(&now, nullptr);
            time_t secs = now.tv_sec;
            (void)localtime_r(&secs, &local);
            // struct tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 2
            // become 2024 and 3, written as "mar". The result is in the device's local time.
            t = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
        } else if (!text || !scan_date_time(text, &t)) {
            // Nothing can be read from it: refused as an expiration is.
            return refuse_value(ctx, __func__, "Invalid valid-date-time string(not OC complaint)",
                                "Invalid valid-date-time(not OC complaint)");
        }
        s = write_date_time(ctx, out, node, "start", t);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Mirrors the start time, with two more native leaves, infinite-flag and life-time, and a keyword
// for keys that do not expire.
extern "C" zumet ymap_ov_ocmacsec_macsec_keychain_end_time_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                               ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    if (is_read(ctx)) {
        for (const char *f : kEndReadFields)
            keep_first(&s, kc_flagged(ctx, out, lifetime(f), value_of(node), nullptr, 0));
    } else if (yfw_map_is_request_delete(node)) {
        // A delete names the flag as well as the date leaves, so it covers both forms an edit can
        // have written.
        for (const char *f : kEndDeleteFields)
            keep_first(&s, kc_plain(ctx, out, lifetime(f), nullptr, node));
    } else {
        char *text = nullptr;
        text = yfw_map_node_value(ctx, kKeyConfig, "expiration-date-time");
        DateTime t{};
        if (text && same(__func__, text, 14, "NO_EXPIRATION")) {
            // With no expiration the flag is the single leaf written; no end date is added. The
            // bound of 14 is the 13 characters of the keyword plus the zero.
            s = kc_plain(ctx, out, lifetime("infinite-flag"), "true", node);
        } else if (!text || !scan_date_time(text, &t)) {
            return refuse_value(ctx, __func__, "Invalid expiration-date-time string(not OC complaint)",
                                "Invalid expiration-date-time(not OC complaint)");
        } else {
            s = write_date_time(ctx, out, node, "end", t);
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

// The state algorithm is asked for in the operational tree, on reads alone. In contrast to the
// policy state leaves, the node's value is not passed on.
extern "C" zumet ymap_ov_ocmacsec_kc_crypto_algo_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    if (is_read(ctx))
        s = yfw_map_datatree_add_path_flagged(
            ctx, out, "oc-macsec/macsec/mka/key-chains/key-chain/mka-keys/mka-key/state/cryptographic-algorithm",
            oper_ns(), nullptr, nullptr, nullptr, 0, 0);
    YFW_TRC(ctx, "End");
    return s;
}

// ---- MACsec interfaces: native interface configurations ----

namespace oc_local {

const char kIfc[] = "/interface-configurations/interface-configuration";
const char kIfcActive[] = "/interface-configurations/interface-configuration/active";
const char kIfcName[] = "/interface-configurations/interface-configuration/interface-name";

inline const char *ifmgr_ns() { return yfw_map_native_ns(VANTOR_IFMGR_MODULE); }

// Adds a path in the native interface namespace. The list flag is fixed at 1 for all paths sent
// through here, and the source is the caller's choice.
zumet if_flagged(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
                 const ondel_yfw_datatree *src)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ifmgr_ns(), value, src, nullptr, 1, 0);
}

}  // namespace oc_local

// The native interface is never deleted from here: a delete of the MACsec
// interface adds nothing.
extern "C" zumet ymap_ov_ocmacsce_intconfig_list_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     ondel_yfw_datatree *out)
{
    // The arguments are checked by hand here, with a different status from the one VANTOR_ENTER
    // returns. The context is asserted first because the error and trace lines below use it.
    if (!ctx || !node || !out) {
        YFW_MAP_ASSERT_CTX(ctx);
        YFW_ERR(ctx, "%s:%d, NULL arguments passed", __func__, __LINE__);
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    YFW_TRC(ctx, "Start");
    zumet s = 0;
    if (is_read(ctx)) {
        s = if_flagged(ctx, out, kIfc, value_of(node), nullptr);
    } else if (yfw_map_is_request_delete(node)) {
        YFW_TRC(ctx, "%s: %d: YFW_MAP_IS_REQUEST_DELETE operation - rc %d:%s", __func__, __LINE__, 0, zumet_strerror(0));
    } else {
        s = if_flagged(ctx, out, kIfc, value_of(node), nullptr);
        // An edit fixes the native "active" leaf to "act" together with the entry. The
        // interface-name leaf is added by the handler that follows.
        keep_first(&s, if_flagged(ctx, out, kIfcActive, "act", nullptr));
        YFW_TRC(ctx, "%s:%d YFW_MAP_IS_EDIT operation - rc %d:%s", __func__, __LINE__, (int)s, zumet_strerror(s));
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Completes the native entry begun by the list handler. A delete adds nothing, so removing the
// MACsec name leaves the native interface name alone.
extern "C" zumet ymap_ov_ocmacsec_vesk_interface_name_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    if (is_read(ctx)) {
        s = if_flagged(ctx, out, kIfcName, value_of(node), nullptr);
        // On reads the list handler adds the entry without "active", so it is supplied here. On
        // edits that handler has already written it, and this one adds just the name.
        keep_first(&s, if_flagged(ctx, out, kIfcActive, "act", nullptr));
    } else if (!yfw_map_is_request_delete(node)) {
        s = if_flagged(ctx, out, kIfcName, value_of(node), node);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// The name reaches the native side through the list key.
extern "C" zumet ymap_ov_ocmacsec_interface_name_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    YFW_TRC(ctx, "End");
    return 0;
}

// The mka container stands for the native psk-key-chain container only
// when it comes without children; its leaves map themselves.
extern "C" zumet ymap_ov_ifmgr_interfaceconfigurations_interfaceconfiguration_macsec_fwd(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count, ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    // A nonzero count means the children will produce the native leaves, so adding the container
    // too would be redundant. With count 0 nothing else stands for it, and the container itself is
    // written with the node as source.
    if (count != 0) {
        YFW_TRC(ctx, "%s:%d, No mapping done for this node", __func__, __LINE__);
    } else {
        YFW_TRC(ctx, "No subtrees");
        s = yfw_map_datatree_add_path_flagged(ctx, out,
                                              "/interface-configurations/interface-configuration/macsec/psk-key-chain",
                                              yfw_map_native_ns(VANTOR_MKAIF_MODULE), value_of(node), node, nullptr,
                                              0, 1);
    }
    YFW_TRC(ctx, "End");
    return s;
}
