// Configuration dispatcher and the role, checkpoint and interface calls of
// the telemetry library stand-in.
#include "mdt_cfg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plat_root.h"

namespace {

struct Keys {
    mdt_cfg_keys_t k{};
    std::string text[MDT_CFG_MAX_KEYS];
};

std::vector<std::string> split_path(const char *path)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = path; *p; p++) {
        if (*p == '/') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

bool parse_u32(const std::string &s, uint32_t *out)
{
    if (s.empty() || s.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xffffffffu)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Matches one component among the siblings starting at idx: a fixed name
// first, else a key node. Returns the node or -1; a key is added to keys.
int match(const mdt_cfg_parse_node_t *nodes, int idx, const std::string &comp, Keys *keys)
{
    int key_node = -1;
    for (int i = idx; i >= 0; i = nodes[i].sibling) {
        if (nodes[i].kind == MDT_CFG_NODE_NAME && nodes[i].name && comp == nodes[i].name)
            return i;
        if (nodes[i].kind != MDT_CFG_NODE_NAME && key_node < 0)
            key_node = i;
    }
    if (key_node < 0 || keys->k.count >= MDT_CFG_MAX_KEYS)
        return -1;
    char *dec = nullptr;
    int32_t dlen = 0;
    if (dravo_string_decode(comp.c_str(), &dec, &dlen) != 0 || !dec)
        return -1;
    std::string text(dec, static_cast<size_t>(dlen));
    free(dec);
    uint32_t n = keys->k.count;
    if (nodes[key_node].kind == MDT_CFG_NODE_NKEY && !parse_u32(text, &keys->k.num[n]))
        return -1;
    keys->text[n] = text;
    keys->k.text[n] = keys->text[n].c_str();
    keys->k.count = n + 1;
    return key_node;
}

int find_leaf(const mdt_cfg_bgen_t *bgen, const char *path, Keys *keys)
{
    if (!bgen || !bgen->nodes || !path)
        return -1;
    std::vector<std::string> comps = split_path(path);
    int idx = 0;
    int node = -1;
    for (const std::string &c : comps) {
        if (idx < 0)
            return -1;
        node = match(bgen->nodes, idx, c, keys);
        if (node < 0)
            return -1;
        idx = bgen->nodes[node].child;
    }
    if (node < 0 || bgen->nodes[node].leaf < 0 || static_cast<uint32_t>(bgen->nodes[node].leaf) >= bgen->nterms)
        return -1;
    return bgen->nodes[node].leaf;
}

std::mutex g_role_mu;
std::string g_role_events;

// The registered subtree of a node table: the root component and each only
// child below it, down to the first component with a leaf or several
// children ("tessal/ord_A/grpc/").
std::string subtree_of(const mdt_cfg_bgen_t *bgen)
{
    std::string path;
    int idx = 0;
    for (;;) {
        const mdt_cfg_parse_node_t &n = bgen->nodes[idx];
        if (n.kind != MDT_CFG_NODE_NAME || !n.name)
            break;
        path += n.name;
        path += '/';
        int c = n.child;
        if (c < 0 || n.leaf >= 0 || bgen->nodes[c].sibling >= 0)
            break;
        idx = c;
    }
    return path;
}

// Whether each component's subtree held configuration after its last batch
// (absent: taken as held, so a process that starts with configuration hears
// nothing until its subtree is emptied).
std::mutex g_held_mu;
std::map<const void *, bool> g_held;

// After a batch: a subtree left empty lets the component's process end
// (notification 3); configuration there again keeps it (notification 4).
void notify_held(dravo_conn_t conn, mdt_cfg_ctx_t *c)
{
    if (!c->notify || !c->bgen || !c->bgen->nodes)
        return;
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    zumet st = dravo_find(conn, subtree_of(c->bgen).c_str(), nullptr, &count, &list, 0, 0);
    if (st != 0 && st != DRAVO_ERR_NOT_FOUND)
        return;
    if (list)
        dravo_list_free(list);
    bool held = st == 0 && count > 0;
    {
        std::lock_guard<std::mutex> g(g_held_mu);
        auto it = g_held.find(c);
        bool was = it == g_held.end() ? true : it->second;
        g_held[c] = held;
        if (was == held)
            return;
    }
    c->notify(held ? 4 : 3, c->infra);
}

void record_role(const char *what, int v)
{
    std::lock_guard<std::mutex> g(g_role_mu);
    if (!g_role_events.empty())
        g_role_events += ',';
    g_role_events += what + std::to_string(v);
}

}  // namespace

extern "C" int mdt_cfg_find_leaf(const mdt_cfg_bgen_t *bgen, const char *path, mdt_cfg_keys_t *keys)
{
    Keys k;
    int leaf = find_leaf(bgen, path, &k);
    if (keys) {
        // The decoded texts end with this call: only the count and numbers go back.
        *keys = k.k;
        for (uint32_t i = 0; i < MDT_CFG_MAX_KEYS; i++)
            keys->text[i] = nullptr;
    }
    return leaf;
}

extern "C" zumet tessal_mdt_dravo_bind(dravo_conn_t *conn, void *)
{
    return dravo_bind(conn, "/cfg/gl/", DRAVO_BIND_OPTION_DEFAULT);
}

extern "C" zumet tessal_mdt_dravo_unbind(dravo_conn_t conn)
{
    return dravo_unbind(conn);
}

extern "C" int tessal_mdt_cfg_verify_func(dravo_conn_t, void *ctx, const dravo_change_t *chg, char **msg, int *accept)
{
    auto *c = static_cast<mdt_cfg_ctx_t *>(ctx);
    Keys keys;
    int leaf = c ? find_leaf(c->bgen, chg->path, &keys) : -1;
    if (leaf < 0) {
        *accept = 0;
        *msg = strdup("Unknown configuration item");
        return EINVAL;
    }
    const mdt_cfg_term_t &t = c->bgen->terms[leaf];
    *accept = 1;
    if (!t.verify)
        return 0;
    return t.verify(chg, msg, accept, c->infra, &keys.k);
}

extern "C" int tessal_mdt_cfg_apply_func(dravo_conn_t conn, void *ctx, const dravo_change_t *chg)
{
    auto *c = static_cast<mdt_cfg_ctx_t *>(ctx);
    Keys keys;
    int leaf = c ? find_leaf(c->bgen, chg->path, &keys) : -1;
    if (leaf < 0)
        return 0;
    const mdt_cfg_term_t &t = c->bgen->terms[leaf];
    if (c->notify)
        c->notify(1, c->infra);
    int rc = t.apply ? t.apply(chg, c->infra, &keys.k) : 0;
    if (c->notify)
        c->notify(2, c->infra);
    notify_held(conn, c);
    return rc;
}

extern "C" void tessal_mdt_cfg_abort_func(dravo_conn_t, void *) {}

extern "C" zumet tessal_mdt_cfg_replay(dravo_conn_t conn, const char *path, void *ctx)
{
    auto *c = static_cast<mdt_cfg_ctx_t *>(ctx);
    if (!c || !path)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t count = 0;
    dravo_datalist_t list = nullptr;
    zumet st = dravo_find_data(conn, path, nullptr, &count, &list, 0, 0);
    if (st == DRAVO_ERR_NOT_FOUND)
        return 0;
    if (st != 0)
        return st;
    if (count == 0) {
        dravo_datalist_free(list);
        return 0;
    }
    if (c->notify)
        c->notify(1, c->infra);
    const char *name;
    int32_t type;
    const void *data;
    uint32_t len, word;
    while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
        Keys keys;
        int leaf = find_leaf(c->bgen, name, &keys);
        if (leaf < 0 || !c->bgen->terms[leaf].apply)
            continue;
        dravo_change_t chg{};
        chg.path = name;
        chg.flags = DRAVO_EVENT_CREATE;
        chg.type = type;
        chg.value = data;
        chg.value_len = len;
        c->bgen->terms[leaf].apply(&chg, c->infra, &keys.k);
    }
    dravo_datalist_free(list);
    if (c->notify)
        c->notify(2, c->infra);
    notify_held(conn, c);
    return 0;
}

extern "C" zumet mdt_init(const mdt_init_args_t *args)
{
    return args && args->is_active_role && args->cfg_notify ? 0 : EINVAL;
}

extern "C" void mdt_proc_role_change_cb(int code)
{
    record_role("change:", code);
}

extern "C" void mdt_ha_role_change(int role)
{
    record_role("role:", role);
}

extern "C" void mdt_sub_set_dialin_tls(int on)
{
    record_role("tls:", on);
}

extern "C" void mdt_sub_set_dialin_tls_mutual(int on)
{
    record_role("tls_mutual:", on);
}

extern "C" void mdt_sub_sync_init(void)
{
    std::lock_guard<std::mutex> g(g_role_mu);
    g_role_events += g_role_events.empty() ? "sync" : ",sync";
}

extern "C" const char *mdt_stub_role_events(void)
{
    static thread_local std::string copy;
    std::lock_guard<std::mutex> g(g_role_mu);
    copy = g_role_events;
    return copy.c_str();
}
