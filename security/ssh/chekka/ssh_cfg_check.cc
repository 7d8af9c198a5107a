// The SSH configuration rules: authentication methods, MACs, algorithm
// lists, host-key selections, the client VRF name and users' public keys.
#include "ssh_cfg_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto_engine.h"
#include "dravo_tuple.h"
#include "ssh_msg.h"
#include "ssh_oper.h"

// State shared by the rules below: the three authentication methods start enabled, and both MAC
// masks start with nothing disabled. The MAC rules write it while verifying, the authentication
// rule only when applying.
ssh_cfg_state ssh_cfg = {1, 1, 1, 0, 0};

namespace {

constexpr int kRejected = 22;
constexpr size_t kMsgMax = 511;
constexpr size_t kSlot = 40;

// The counts 9 and 10 are repeated as literals where these tables are passed to list_verify, and
// its unpack formats have the same number of fields. A new name needs all of these changed
// together.
const char *const kKex[] = {"ecdh-sha2-nistp521",           "ecdh-sha2-nistp384",
                            "ecdh-sha2-nistp256",           "diffie-hellman-group14-sha1",
                            "curve25519-sha256",            "diffie-hellman-group14-sha256",
                            "diffie-hellman-group16-sha512", "diffie-hellman-group1-sha1",
                            "curve25519-sha256@libssh.org"};
const char *const kCiphers[] = {"aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-gcm@openssh.com",
                                "aes256-gcm@openssh.com", "aes128-cbc", "aes192-cbc", "aes256-cbc",
                                "3des-cbc", "chacha20-poly1305@openssh.com"};

// Marks the change as refused and hands back the code for the caller to return. The message is a
// heap copy of at most 511 characters that passes to whoever supplied msg; a null msg skips it.
int reject(char **msg, int *accept, const std::string &text, int code)
{
    *accept = 0;
    if (msg)
        *msg = strndup(text.c_str(), kMsgMax);
    return code;
}

bool create_or_set(const dravo_change_t *chg) { return chg->flags & (DRAVO_EVENT_CREATE | DRAVO_EVENT_SET); }

// Callers return 1 on false and leave accept alone, so an unsupported event counts as a failure of
// the check, not as a refusal with a message.
bool any_event(const dravo_change_t *chg)
{
    if (chg->flags & (DRAVO_EVENT_CREATE | DRAVO_EVENT_SET | DRAVO_EVENT_DELETE))
        return true;
    char text[64];
    snprintf(text, sizeof(text), "Unsupported Event Type (%d)", static_cast<int>(chg->flags));
    SSH_LOG(sshd, err_dravo_event, text, chg->flags);
    return false;
}

bool ends_with(const char *path, const char *tail)
{
    size_t l = strlen(path), t = strlen(tail);
    // The length test comes first, as a path shorter than the tail would put the pointer before
    // its start.
    return l >= t && strcmp(path + l - t, tail) == 0;
}

// The value as text, cut at its first zero byte.
std::string value_text(const dravo_change_t *chg)
{
    const char *v = static_cast<const char *>(chg->value);
    // strnlen stops at value_len, so a value without a terminator is not read past its end.
    return v ? std::string(v, strnlen(v, chg->value_len)) : std::string();
}

// A set bit in the mask means that MAC is disabled. The mask is updated right here in the verify
// step, as neither the server schema nor the client registration gives these paths an apply
// handler.
int mac_verify(uint32_t *mask, const dravo_change_t *chg, char **msg, int *accept)
{
    *accept = 1;
    if (!any_event(chg))
        return 1;
    // The last case is a default: a path with neither of the first two endings counts as SHA-256.
    uint32_t bit = ends_with(chg->path, "disable/hmac/hmac_sha512") ? SSH_MAC_SHA512
                   : ends_with(chg->path, "disable/hmac/hmac_sha1") ? SSH_MAC_SHA1
                                                                    : SSH_MAC_SHA256;
    // No value means the disable entry is gone, so the MAC is enabled again. That cannot break the
    // rule and needs no check.
    if (!chg->value) {
        *mask &= ~bit;
        return 0;
    }
    *mask |= bit;
    // The bit is set first and then tested. With two MACs already disabled the third makes the
    // mask 7, so its bit is taken out again and the mask keeps the state from before the change.
    if ((*mask & 7u) == 7u) {
        *mask &= ~bit;
        return reject(msg, accept, "All three hmacs cannot be disabled", kRejected);
    }
    return 0;
}

// Walks a list of up to n names in 40-byte slots against the known names.
int list_verify(const dravo_change_t *chg, char **msg, int *accept, size_t n, const char *const *known,
                size_t nknown, const char *where, const char *unpack_text, const char *unknown_fmt,
                const char *twice_fmt, std::vector<std::string> *names)
{
    // Starts as nulls so that the fields the unpack leaves unset can go through free at the end.
    char *s[10] = {};
    uint64_t mask = 0;
    // The number of arguments is fixed at compile time, hence one call for each list length. An n
    // other than 9 takes the ten-name form.
    zumet rc = n == 9 ? tuple_unpack_mask(chg->value, chg->value_len, &mask, "%s%s%s%s%s%s%s%s%s", &s[0], &s[1],
                                          &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8])
                      : tuple_unpack_mask(chg->value, chg->value_len, &mask, "%s%s%s%s%s%s%s%s%s%s", &s[0], &s[1],
                                          &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8], &s[9]);
    // A successful unpack of a missing value still has to return nonzero, so kRejected stands in
    // for rc there.
    if (rc != 0 || !chg->value) {
        SSH_LOG(sshd, err_dravo_unpack, where);
        return reject(msg, accept, unpack_text, rc ? static_cast<int>(rc) : kRejected);
    }
    int result = 0;
    // Bit i of the mask says whether field i was given, and the mask shifts along with i. A mask
    // of 5 checks s[0], skips s[1], checks s[2] and then stops because nothing is left.
    for (size_t i = 0; i < n && mask && result == 0; i++, mask >>= 1) {
        if (!(mask & 1) || !s[i])
            continue;
        char slot[kSlot];
        // Cuts a name to 39 characters plus the terminator, so the 40-byte comparisons below cover
        // whole strings. The longest known name has 29 characters, so a cut name cannot match one.
        snprintf(slot, sizeof(slot), "%s", s[i]);
        bool ok = false;
        for (size_t k = 0; k < nknown; k++)
            ok = ok || strncmp(slot, known[k], kSlot) == 0;
        char text[128];
        if (!ok) {
            snprintf(text, sizeof(text), unknown_fmt, slot);
            result = reject(msg, accept, text, 1);
            break;
        }
        // The break leaves just this inner loop. The outer loop then ends through its test of
        // result, so control still reaches the frees below.
        for (auto &seen : *names) {
            if (strncmp(seen.c_str(), slot, kSlot) == 0) {
                snprintf(text, sizeof(text), twice_fmt, slot);
                result = reject(msg, accept, text, 1);
                break;
            }
        }
        // The accepted names also go back to the caller; the key-exchange rule needs them for its
        // FIPS check.
        names->push_back(slot);
    }
    for (char *p : s)
        free(p);
    return result;
}

// Builds a schema tree in flat arrays. Nodes and handlers refer to each other by index, since the
// vectors may move their elements while growing. The builder owns the storage that the finished
// schema points to, so it must live as long as the schema.
struct SchemaBuilder {
    std::vector<backend_node_t> nodes;
    std::vector<backend_handler_t> handlers;
    backend_schema_t schema{};

    // Returns the handler's position in the array, which is what node() takes as h. The tag is a
    // separate number.
    int32_t handler(uint32_t tag, backend_verify_handler v, backend_apply_handler a)
    {
        handlers.push_back({tag, nullptr, nullptr, nullptr, nullptr, v, a});
        return static_cast<int32_t>(handlers.size() - 1);
    }
    // Adds a node under parent (-1: the first level).
    int32_t node(int32_t parent, const char *name, int32_t kind, int32_t h = -1)
    {
        // The node is appended before links are taken, because push_back may move the array and
        // leave a pointer into it dangling.
        nodes.push_back({name, kind, -1, -1, h, 0});
        int32_t me = static_cast<int32_t>(nodes.size() - 1);
        // Finds where the sibling chain starts. Node 0 heads the first level and has nothing to
        // hang from, so the first node added must have parent -1. In the server schema "disable"
        // is 0 and "algorithms" is 9, so "username", node 13, starts at node 0's link, walks past
        // 9 and is attached there. Siblings thus keep the order in which they were added.
        int32_t *link = parent < 0 ? (me == 0 ? nullptr : &nodes[0].next_sibling) : &nodes[parent].first_child;
        if (parent >= 0)
            nodes[parent].container = 1;
        while (link && *link >= 0)
            link = &nodes[*link].next_sibling;
        if (link)
            *link = me;
        return me;
    }
    // Must come after the last handler() and node() call: it stores raw pointers into the vectors,
    // which further growth could invalidate.
    const backend_schema_t *done()
    {
        schema = {nodes.data(), static_cast<uint32_t>(nodes.size()), handlers.data(),
                  static_cast<uint32_t>(handlers.size()), nullptr};
        return &schema;
    }
};

}  // namespace

// Puts back the initial values given at the definition above.
void ssh_cfg_reset(void) { ssh_cfg = {1, 1, 1, 0, 0}; }

const backend_schema_t *ssh_server_backend(void)
{
    static SchemaBuilder b;
    // The initialiser runs once, on the first call, and later calls return the same schema. The
    // builder is static too, because the schema points into its vectors.
    static const backend_schema_t *s = [] {
        int32_t hmac = b.handler(0, ssh_server_hmac_verify, nullptr);
        // The only handler here with an apply step; the others just judge a change.
        int32_t auth = b.handler(1, ssh_auth_methods_verify, ssh_auth_methods_apply);
        int32_t kex = b.handler(2, ssh_kex_algorithms_verify, nullptr);
        int32_t cipher = b.handler(3, ssh_cipher_algorithms_verify, nullptr);
        int32_t hostkey = b.handler(4, ssh_host_key_algorithms_verify, nullptr);
        int32_t pubkey = b.handler(5, ssh_user_pubkey_verify, nullptr);
        int32_t disable = b.node(-1, "disable", BACKEND_NODE_NAME);
        int32_t h = b.node(disable, "hmac", BACKEND_NODE_NAME);
        for (const char *n : {"hmac_sha512", "hmac_sha1", "hmac_sha256"})
            b.node(h, n, BACKEND_NODE_NAME, hmac);
        int32_t a = b.node(disable, "auth-methods", BACKEND_NODE_NAME);
        for (const char *n : {"password", "keyboard-interactive", "public-key"})
            b.node(a, n, BACKEND_NODE_NAME, auth);
        int32_t alg = b.node(-1, "algorithms", BACKEND_NODE_NAME);
        b.node(alg, "key-exchange", BACKEND_NODE_NAME, kex);
        b.node(alg, "cipher", BACKEND_NODE_NAME, cipher);
        b.node(alg, "host-key", BACKEND_NODE_NAME, hostkey);
        // The inner call adds "username" and the outer one a nameless string-key level below it,
        // which stands for the user. ssh_user_pubkey_verify reads that key as args->keys[0].
        int32_t user = b.node(b.node(-1, "username", BACKEND_NODE_NAME), nullptr, BACKEND_NODE_STRKEY);
        for (const char *n : {"keystr", "keystr2", "keystr3", "keystr4"})
            b.node(user, n, BACKEND_NODE_NAME, pubkey);
        return b.done();
    }();
    return s;
}

const backend_schema_t *ssh_client_backend(void)
{
    static SchemaBuilder b;
    static const backend_schema_t *s = [] {
        // Tags 2 and 3 are the ones the server schema gives these rules, although the handlers sit
        // at positions 0 and 1 here.
        int32_t kex = b.handler(2, ssh_kex_algorithms_verify, nullptr);
        int32_t cipher = b.handler(3, ssh_cipher_algorithms_verify, nullptr);
        int32_t alg = b.node(-1, "algorithms", BACKEND_NODE_NAME);
        b.node(alg, "key-exchange", BACKEND_NODE_NAME, kex);
        b.node(alg, "cipher", BACKEND_NODE_NAME, cipher);
        return b.done();
    }();
    return s;
}

// Registered at the client root, where no rule of its own applies.
int ssh_verify_accept(dravo_conn_t, void *, const dravo_change_t *, char **, int *accept)
{
    *accept = 1;
    return 0;
}

int ssh_backend_verify_default(dravo_conn_t, void *ctx, const dravo_change_t *chg, char **msg, int *accept)
{
    int rc = backend_verifyonly(static_cast<const backend_schema_t *>(ctx), chg, msg, accept);
    // A nonzero rc with accept at 0 is an ordinary refusal that has its own message. Only a
    // failure of the check itself is logged, with a fixed I/O error text whatever rc was.
    if (rc != 0 && *accept)
        SSH_LOG(sshd, err_errno, "backend verify failed", strerror(EIO));
    return rc;
}

int ssh_backend_apply_default(dravo_conn_t, void *ctx, const dravo_change_t *chg)
{
    int rc = backend_apply(static_cast<const backend_schema_t *>(ctx), chg);
    if (rc != 0)
        SSH_LOG(sshd, err_errno, "backend apply failed", strerror(EIO));
    return rc;
}

// Server and client have separate masks, so a MAC disabled on one side does not count towards the
// limit on the other.
int ssh_server_hmac_verify(const dravo_change_t *chg, const backend_args_t *, char **msg, int *accept)
{
    return mac_verify(&ssh_cfg.server_mac_mask, chg, msg, accept);
}

int ssh_client_hmac_verify(dravo_conn_t, void *, const dravo_change_t *chg, char **msg, int *accept)
{
    return mac_verify(&ssh_cfg.client_mac_mask, chg, msg, accept);
}

// Refuses to disable the last enabled method. It only reads the flags, which
// ssh_auth_methods_apply changes later. If only keyboard-interactive is enabled, disabling it
// finds others equal to 0 and is refused, while disabling password again finds 1 and passes.
int ssh_auth_methods_verify(const dravo_change_t *chg, const backend_args_t *, char **msg, int *accept)
{
    *accept = 1;
    if (!create_or_set(chg) || !chg->value)
        return 0;
    uint32_t others;
    if (ends_with(chg->path, "disable/auth-methods/password"))
        others = ssh_cfg.auth_kbd_interactive | ssh_cfg.auth_public_key;
    else if (ends_with(chg->path, "disable/auth-methods/keyboard-interactive"))
        others = ssh_cfg.auth_password | ssh_cfg.auth_public_key;
    else
        others = ssh_cfg.auth_password | ssh_cfg.auth_kbd_interactive;
    if (!others)
        return reject(msg, accept, "All three auth methods cannot be disabled", kRejected);
    return 0;
}

int ssh_auth_methods_apply(const dravo_change_t *chg, const backend_args_t *)
{
    if (!any_event(chg))
        return 1;
    // The configuration entry means "disabled", so its presence turns the method off and its
    // removal turns it on.
    uint32_t enabled = chg->value ? 0 : 1;
    if (ends_with(chg->path, "disable/auth-methods/password"))
        ssh_cfg.auth_password = enabled;
    else if (ends_with(chg->path, "disable/auth-methods/keyboard-interactive"))
        ssh_cfg.auth_kbd_interactive = enabled;
    else
        ssh_cfg.auth_public_key = enabled;
    return 0;
}

int ssh_kex_algorithms_verify(const dravo_change_t *chg, const backend_args_t *, char **msg, int *accept)
{
    *accept = 1;
    if (!create_or_set(chg))
        return 0;
    std::vector<std::string> names;
    int rc = list_verify(chg, msg, accept, 9, kKex, 9, "KEX-ALGO-VERIFY", "tuple unpack failed for ssh kexalgorithms",
                         "unknown ssh kexalgorithms %s", "Kex-algorithms:=%s, selected multiple times", &names);
    // The FIPS check below runs only on a list that is already accepted, and so on known names
    // without duplicates.
    if (rc != 0 || !*accept)
        return rc;
    int fips = 0;
    zumet frc = crypto_engine_get_fips_mode(&fips);
    // An unknown mode refuses the change, since it cannot be told whether the list is allowed.
    if (frc != 0) {
        char text[128];
        snprintf(text, sizeof(text), "Unable to get Fips mode %s", crypto_engine_strerror(frc));
        return reject(msg, accept, text, 1);
    }
    if (fips) {
        for (auto &n : names) {
            // In FIPS mode this is the one name refused; without FIPS it passes like the others.
            if (n == "diffie-hellman-group1-sha1") {
                char text[160];
                snprintf(text, sizeof(text), "key exchange                               algorithms %s not supported in fips mode",
                         n.c_str());
                return reject(msg, accept, text, 1);
            }
        }
    }
    return 0;
}

int ssh_cipher_algorithms_verify(const dravo_change_t *chg, const backend_args_t *, char **msg, int *accept)
{
    *accept = 1;
    if (!create_or_set(chg))
        return 0;
    std::vector<std::string> names;
    // Unlike key exchange there is no FIPS step, so names is filled here but not read.
    return list_verify(chg, msg, accept, 10, kCiphers, 10, "CIPHER-ALGO-VERIFY",
                       "tuple unpack failed for ssh cipher algorithms", "unknown ssh cipher algorithms %s",
                       "Cipher-algorithms:=%s, selected multiple times", &names);
}

// The value is nine integers, each selecting a kind of host key. The rule asks the crypto engine
// for a key pair of each selected kind, but a missing pair does not make it refuse.
int ssh_host_key_algorithms_verify(const dravo_change_t *chg, const backend_args_t *, char **msg, int *accept)
{
    *accept = 1;
    if (!create_or_set(chg))
        return 0;
    // Zero selects nothing, so fields left at zero fall to the default case below.
    int32_t sel[9] = {};
    zumet rc = chg->value ? tuple_unpack(chg->value, chg->value_len, "%d%d%d%d%d%d%d%d%d", &sel[0], &sel[1], &sel[2],
                                         &sel[3], &sel[4], &sel[5], &sel[6], &sel[7], &sel[8])
                          : DRAVO_ERR_BAD_REQUEST;
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_unpack, "HOSTKEY-ALGO-VERIFY");
        return reject(msg, accept, "tuple unpack failed for ssh hostkey algorithms", static_cast<int>(rc));
    }
    static const char kTail[] = " not available. But, given by the user in \"ssh server algorithms host-key\" command.";
    for (int32_t s : sel) {
        uint32_t type;
        const char *fam, *err;
        switch (s) {
        case 1: type = CE_KEY_ECDSA_P256, fam = "ECDSA nistp256", err = "ECDSA nistp256 keypair get error :"; break;
        case 2: type = CE_KEY_ECDSA_P384, fam = "ECDSA nistp384", err = "ECDSA nistp384 keypair get error :"; break;
        case 3: type = CE_KEY_ECDSA_P521, fam = "ECDSA nistp521", err = "ECDSA nistp521 keypair get error :"; break;
        case 4:
        // Four selections share the RSA key pair, so a list with both 4 and 7 asks the engine for
        // it twice.
        case 7:
        case 8:
        case 9: type = CE_KEY_RSA, fam = "RSA(with \"the_default\" label)", err = "RSA keypair get error :"; break;
        case 5: type = CE_KEY_DSA, fam = "DSA", err = "DSA keypair get error :"; break;
        // Continues the for loop, so the key lookup is skipped for this entry.
        default: continue;
        }
        zumet krc = crypto_engine_get_key_req("the_default", type);
        // A missing key pair is only logged and the change stays accepted. Other engine errors
        // refuse it and return the engine's code.
        if (krc == CE_ERR_NO_KEYPAIR) {
            std::string text = std::string("Host keypair for ") + fam + kTail;
            SSH_LOG(sshd, info_sshconf, text.c_str());
        } else if (krc != 0) {
            SSH_LOG(sshd, err_errno, err, crypto_engine_strerror(krc));
            return reject(msg, accept, std::string(err) + " " + crypto_engine_strerror(krc), static_cast<int>(krc));
        }
    }
    return 0;
}

int ssh_client_vrf_verify(dravo_conn_t, void *, const dravo_change_t *chg, char **msg, int *accept)
{
    *accept = 1;
    if (!create_or_set(chg))
        return 0;
    // Only a create or set reaches this point, and those must carry a name. Deletions were
    // accepted above.
    if (!chg->value)
        return reject(msg, accept, "newvalue returned from dravo is NULL", kRejected);
    for (char c : value_text(chg))
        if (dravo_is_char_reserved(c))
            return reject(msg, accept, "Invalid characters in vrf_name", kRejected);
    return 0;
}

// Decides whether a user's public key may be added, replaced or removed. Keys the engine already
// holds are looked at first, then deletions are settled, and only a new or changed key goes on to
// the user lookup and the format checks.
int ssh_user_pubkey_verify(const dravo_change_t *chg, const backend_args_t *args, char **msg, int *accept)
{
    *accept = 1;
    const char *user = args && args->nkeys > 0 ? static_cast<const char *>(args->keys[0]) : nullptr;
    if (!user || !*user)
        return reject(msg, accept, "newvalue returned from dravo is NULL", kRejected);
    // The leaf name selects the type value that the engine's entries are compared with below;
    // "keystr" gets the final 17.
    uint32_t type = ends_with(chg->path, "/keystr2") ? 33 : ends_with(chg->path, "/keystr3") ? 65
                    : ends_with(chg->path, "/keystr4")                                     ? 129
                                                                                           : 17;
    uint32_t *types = nullptr, *origins = nullptr, count = 0;
    char **keys = nullptr;
    bool have = false;
    uint32_t have_origin = 0;
    // If the query fails, have stays false and the rule goes on as if the user had no keys.
    if (ce_get_auth_key_config(user, &types, &keys, &origins, &count) == 0) {
        for (uint32_t i = 0; i < count; i++) {
            // Tested before the type, so one key added in exec mode blocks changes to the user's
            // other key slots too, deletions included. The arrays are freed before this early
            // return.
            if (origins[i] == CE_KEY_ORIGIN_EXEC) {
                ce_free_auth_key_config(types, keys, origins, count);
                return reject(msg, accept, "Key is added as part of exec mode, Public key insertion is not allowed\n",
                              17);
            }
            if (types[i] == type) {
                have = true;
                have_origin = origins[i];
            }
        }
        ce_free_auth_key_config(types, keys, origins, count);
    }
    // Settled before the user lookup, so a key can be removed even when its user is no longer in
    // the database. Removing a key that does not exist is accepted as well.
    if (chg->flags & DRAVO_EVENT_DELETE) {
        if (!have || have_origin == CE_KEY_ORIGIN_CONFIG)
            return 0;
        return reject(msg, accept, "Key to be deleted via  exec mode", kRejected);
    }
    if (!create_or_set(chg))
        return 0;
    if (!chg->value)
        return reject(msg, accept, "newvalue returned from dravo is NULL", kRejected);

    dravo_conn_t aaa = nullptr;
    // Bound just for this check. Once it succeeds, the paths that follow have to unbind it before
    // returning.
    zumet rc = ssh_dravo_bind_node(&aaa, SSH_AAA_USERNAME_ROOT, DRAVO_BIND_OPTION_READ);
    if (rc != 0)
        return reject(msg, accept, "Drvo bind failed", static_cast<int>(rc));
    uint32_t n = 0;
    dravo_list_t idx = nullptr;
    rc = dravo_list(aaa, "", nullptr, &n, &idx, 0);
    if (rc != 0) {
        SSH_LOG(sshd, err_errno, " No OrderingIndex in List ", dravo_strerror(rc));
        _dravo_unbind(aaa);
        *accept = 0;
        return static_cast<int>(rc);
    }
    bool found = false;
    int result = 0;
    const char *name;
    int32_t t;
    uint32_t nl;
    // The user tree has two levels: index entries, each a directory holding one user. The walk
    // stops at the first match. Names come with a length, so strings are built from both.
    for (uint32_t i = 0; i < n && !found && dravo_list_next(idx, &name, &t, &nl) == 0; i++) {
        std::string dir = std::string(name, nl);
        if (dir.empty() || dir.back() != '/')
            dir += '/';
        uint32_t m = 0;
        dravo_list_t users = nullptr;
        zumet lrc = dravo_list(aaa, dir.c_str(), nullptr, &m, &users, 0);
        // An index entry must hold exactly one user. When the listing worked but the count is
        // wrong, lrc is 0, so it is accept, not the return value, that carries the refusal.
        if (lrc != 0 || m != 1) {
            SSH_LOG(sshd, info_sshconf, "Something wrong in dravo. More than one user under single index value ");
            if (users)
                dravo_list_free(users);
            *accept = 0;
            result = static_cast<int>(lrc);
            break;
        }
        const char *uname;
        int32_t ut;
        uint32_t ul;
        if (dravo_list_next(users, &uname, &ut, &ul) == 0) {
            std::string u(uname, ul);
            // Compares the part before the first slash, so an entry "bob/" matches the user "bob".
            // Without a slash the whole name is compared.
            if (u.substr(0, u.find('/')) == user) {
                SSH_LOG(sshd, info_sshconf, "Username found in database");
                found = true;
            }
        }
        dravo_list_free(users);
    }
    dravo_list_free(idx);
    _dravo_unbind(aaa);
    // Tested after the list and the connection are released, so the break out of the loop needs no
    // cleanup of its own for them.
    if (!*accept)
        return result;
    if (!found)
        return reject(msg, accept, "Username not present in database", kRejected);
    if (have && have_origin == CE_KEY_ORIGIN_CONFIG)
        SSH_LOG(sshd, info_sshconf, "Key for user already exists Updating new key");
    std::string key = value_text(chg);
    // Compares just the first seven characters, so "ssh-rsa AAAA" goes on to the conversion. A
    // shorter value compares unequal and is refused.
    if (key.compare(0, 7, "ssh-rsa") != 0)
        return reject(msg, accept, "Key is not in ssh public key format. Key should begin with ssh-rsa", kRejected);
    uint8_t *der = nullptr;
    size_t der_len = 0;
    zumet crc = convert_pubkey_to_der(user, key.c_str(), &der, &der_len);
    // The conversion serves only as a test of the key. Its output is dropped at once, and the
    // decision rests on crc and der_len.
    free(der);
    if (crc == 0 && der_len > 0)
        return 0;
    char text[160];
    snprintf(text, sizeof(text), "SSH pubkey conversion to DER failed:%s", crypto_engine_strerror(crc));
    // A conversion that reports success but yields no bytes is refused too; kRejected then keeps
    // the return value from being 0.
    return reject(msg, accept, text, crc ? static_cast<int>(crc) : kRejected);
}
