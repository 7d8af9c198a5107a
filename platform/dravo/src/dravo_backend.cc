// Path-schema dispatch: walks a request's path through a schema's node tree,
// collecting keys, and calls the matching handler entry.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend.h"

namespace {

// Splits a path into components, searches the schema's node tree depth-first for a node whose
// handler entry has the wanted function, and calls that function with the keys found on the way.
// Reads, lists and actions pass through edm, which adds paging and the start name; changes go from
// resolve straight to the verify or apply handler. All the state of one request sits in a Walk on
// the caller's stack, so the arguments a handler receives are valid only until it returns.
enum Want { W_GET, W_LIST, W_DATALIST, W_SET, W_VERIFY, W_APPLY };

// args.keys points into texts and ints of the same object, so a Walk must not be copied or moved
// once a key is set.
struct Walk {
    const backend_schema_t *s;
    std::vector<std::string> comps;
    std::string texts[BACKEND_MAX_KEYS];
    uint32_t ints[BACKEND_MAX_KEYS];
    // Kept so that fill_from_start can parse a later value for the slot by the same key kind.
    const backend_node_t *key_nodes[BACKEND_MAX_KEYS] = {};
    backend_args_t args{};
    int found = -1;  // handler index
};

bool has(const backend_handler_t &h, Want w)
{
    switch (w) {
    case W_GET: return h.get;
    case W_LIST: return h.list;
    case W_DATALIST: return h.datalist;
    case W_SET: return h.set;
    case W_VERIFY: return h.verify;
    case W_APPLY: return h.apply;
    }
    return false;
}

bool node_ok(const backend_schema_t *s, int32_t i) { return i >= 0 && static_cast<uint32_t>(i) < s->nnodes; }

// An entry lacking the wanted function counts as no match, so the search goes on to other
// branches.
bool handler_ok(const backend_schema_t *s, int32_t h, Want w)
{
    return h >= 0 && static_cast<uint32_t>(h) < s->nhandlers && has(s->handlers[h], w);
}

// Sets key slot k from a component; false when an integer key does not parse.
bool set_key(Walk &wk, const backend_node_t &n, uint32_t k, const std::string &c)
{
    if (k >= BACKEND_MAX_KEYS)
        return false;
    bool open = c == "*";
    wk.key_nodes[k] = &n;
    // The bit is cleared as well as set because a slot can be written again, after a branch is
    // abandoned or from the start name.
    if (open)
        wk.args.wildcard_mask |= 1u << k;
    else
        wk.args.wildcard_mask &= ~(1u << k);
    if (n.kind == BACKEND_NODE_INTKEY) {
        uint32_t v = 0;
        if (!open) {
            // strtoull would read an empty text as 0 and would accept a sign, wrapping negative
            // numbers, so these are turned away first.
            if (c.empty() || c[0] == '-' || c[0] == '+')
                return false;
            errno = 0;
            char *end = nullptr;
            // Base 0 takes C notation: "16", "0x10" and "020" all give 16, while "09" fails
            // because parsing stops at the 9. 4294967295 is the largest key accepted.
            unsigned long long x = strtoull(c.c_str(), &end, 0);
            if (errno || *end || x > UINT32_MAX)
                return false;
            v = static_cast<uint32_t>(x);
        }
        // An open integer key points at 0 and an open text key at "", so only wildcard_mask tells
        // an open key from a real 0.
        wk.ints[k] = v;
        wk.args.keys[k] = &wk.ints[k];
    } else {
        wk.texts[k] = open ? std::string() : c;
        wk.args.keys[k] = wk.texts[k].c_str();
    }
    return true;
}

// Depth-first: fixed names before keys. dir: the request names a directory.
bool walk(Walk &wk, int32_t first, size_t idx, uint32_t nkeys, bool dir, Want w)
{
    const backend_schema_t *s = wk.s;
    if (idx == wk.comps.size()) {
        // An item path ends here without a match, since the caller has already tried the handler
        // of the last component's node.
        if (!dir)
            return false;
        // A directory is listed by the handler at its wildcard child, or
        // further down a chain of wildcards (an entry named by several
        // components), every key of the chain left open.
        for (uint32_t depth = 0; depth < BACKEND_MAX_KEYS && nkeys < BACKEND_MAX_KEYS; depth++) {
            int32_t wild = -1;
            // guard ends the loop after nnodes steps even if the sibling links form a cycle.
            for (int32_t i = first, guard = 0; node_ok(s, i) && guard < static_cast<int32_t>(s->nnodes);
                 i = s->nodes[i].next_sibling, guard++) {
                const backend_node_t &n = s->nodes[i];
                if (n.kind == BACKEND_NODE_NAME)
                    continue;
                if (wild < 0)
                    wild = i;
                if (handler_ok(s, n.handler, w)) {
                    if (!set_key(wk, n, nkeys, "*"))
                        return false;
                    wk.args.nkeys = nkeys + 1;
                    wk.found = n.handler;
                    return true;
                }
            }
            // No key at this level has the handler, so the chain goes down through the first key
            // only. With a list handler two keys below "a", the request "a/" ends with nkeys 2 and
            // mask binary 11.
            if (wild < 0 || !set_key(wk, s->nodes[wild], nkeys, "*"))
                return false;
            first = s->nodes[wild].first_child;
            nkeys++;
        }
        return false;
    }
    const std::string &c = wk.comps[idx];
    // A fixed name wins over a key whatever their order among the siblings; the key is still tried
    // if the name's branch finds nothing.
    for (int pass = 0; pass < 2; pass++) {
        for (int32_t i = first, guard = 0; node_ok(s, i) && guard < static_cast<int32_t>(s->nnodes);
             i = s->nodes[i].next_sibling, guard++) {
            const backend_node_t &n = s->nodes[i];
            bool fixed = n.kind == BACKEND_NODE_NAME;
            if ((pass == 0) != fixed)
                continue;
            uint32_t nk = nkeys;
            if (fixed) {
                if (!n.name || c != n.name)
                    continue;
            } else {
                if (!set_key(wk, n, nk, c))
                    continue;
                nk++;
            }
            bool last = idx + 1 == wk.comps.size();
            if (last && !dir && handler_ok(s, n.handler, w)) {
                wk.args.nkeys = nk;
                wk.found = n.handler;
                return true;
            }
            // Children come before the node's own handler, so for "x/" a key below x that can
            // serve the request is preferred to x itself.
            if (walk(wk, n.first_child, idx + 1, nk, dir, w))
                return true;
            // A directory whose own node carries the handler.
            if (last && dir && handler_ok(s, n.handler, w)) {
                // nk leaves out any slots opened during the failed descent; a handler must look
                // only at keys below nkeys.
                wk.args.nkeys = nk;
                wk.found = n.handler;
                return true;
            }
        }
    }
    return false;
}

bool resolve(Walk &wk, const backend_schema_t *s, const char *path, Want w)
{
    wk.s = s;
    if (!s || !s->nodes || !path)
        return false;
    std::string p = path;
    // The empty path is the root directory. Empty components are dropped below, so "a//b/" is the
    // directory a, b.
    bool dir = p.empty() || p.back() == '/';
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        if (j > i)
            wk.comps.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    // Bounds the recursion depth of walk.
    if (wk.comps.size() > 64)
        return false;
    wk.args.ctx = s->ctx;
    wk.args.path = path;
    if (!walk(wk, 0, 0, 0, dir, w))
        return false;
    wk.args.tag = s->handlers[wk.found].tag;
    return true;
}

// A start name holding commas names several path components: they fill
// the trailing open keys, one each, so a handler whose entries stand for
// several components finds its start point in its keys. The start name
// itself is left as it came. False when a component does not fit its key.
bool fill_from_start(Walk &wk)
{
    const char *start = wk.args.start;
    if (!start || !strchr(start, ','))
        return true;
    std::vector<std::string> parts;
    for (const char *p = start;;) {
        const char *q = strchr(p, ',');
        parts.emplace_back(p, q ? static_cast<size_t>(q - p) : strlen(p));
        if (!q)
            break;
        p = q + 1;
    }
    std::vector<uint32_t> open;
    // Collects open keys from the last one backwards and stops at the first key the path fixed.
    for (uint32_t k = wk.args.nkeys; k-- > 0 && open.size() < parts.size();) {
        if (!(wk.args.wildcard_mask >> k & 1))
            break;
        open.push_back(k);
    }
    // Too few open keys means the commas are taken as part of an ordinary name, and the keys stay
    // as they are.
    if (open.size() < parts.size())
        return true;
    for (size_t i = 0; i < parts.size(); i++) {
        // open runs from last to first, hence the reversal. With keys 1 and 2 open, "a,b" puts a
        // in key 1 and b in key 2.
        uint32_t k = open[parts.size() - 1 - i];
        // An empty component stays open.
        if (parts[i].empty() || !wk.key_nodes[k])
            continue;
        // This also clears the key's wildcard bit, unless the part is itself "*".
        if (!set_key(wk, *wk.key_nodes[k], k, parts[i]))
            return false;
    }
    return true;
}

zumet edm(const backend_schema_t *s, dravo_edm_info_t *info, Want w)
{
    if (!info)
        return DRAVO_ERR_BAD_REQUEST;
    Walk wk;
    if (!resolve(wk, s, info->path, w))
        return DRAVO_ERR_NOT_FOUND;
    wk.args.count = backend_page_size(info->count);
    wk.args.start = info->start;
    // Needs args.start and the open keys that resolve left, so it must follow both.
    if ((w == W_LIST || w == W_DATALIST) && !fill_from_start(wk))
        return DRAVO_ERR_BAD_REQUEST;
    const backend_handler_t &h = s->handlers[wk.found];
    backend_edm_handler fn = w == W_GET ? h.get : w == W_LIST ? h.list : w == W_DATALIST ? h.datalist : h.set;
    return fn(info, &wk.args);
}

}  // namespace

extern "C" uint32_t backend_page_size(uint32_t requested)
{
    // 0 and anything from 100 up give 100; 1 to 99 stay as asked.
    return requested >= 1 && requested < DRAVO_PAGE_MAX ? requested : DRAVO_PAGE_MAX;
}

extern "C" zumet backend_edm_get(const backend_schema_t *s, dravo_edm_info_t *info) { return edm(s, info, W_GET); }
extern "C" zumet backend_edm_list(const backend_schema_t *s, dravo_edm_info_t *info) { return edm(s, info, W_LIST); }
extern "C" zumet backend_edm_datalist(const backend_schema_t *s, dravo_edm_info_t *info)
{
    return edm(s, info, W_DATALIST);
}

extern "C" zumet backend_edm_get_cb(dravo_conn_t, void *s, dravo_edm_info_t *info)
{
    return edm(static_cast<const backend_schema_t *>(s), info, W_GET);
}
extern "C" zumet backend_edm_list_cb(dravo_conn_t, void *s, dravo_edm_info_t *info)
{
    return edm(static_cast<const backend_schema_t *>(s), info, W_LIST);
}
extern "C" zumet backend_edm_datalist_cb(dravo_conn_t, void *s, dravo_edm_info_t *info)
{
    return edm(static_cast<const backend_schema_t *>(s), info, W_DATALIST);
}
extern "C" zumet backend_edm_set_cb(dravo_conn_t, void *s, dravo_edm_info_t *info)
{
    return edm(static_cast<const backend_schema_t *>(s), info, W_SET);
}

extern "C" int backend_verifyonly(const backend_schema_t *s, const dravo_change_t *chg, char **msg, int *accept)
{
    // Set before the lookup, so a path without a verify handler is accepted.
    if (accept)
        *accept = 1;
    if (!chg || !accept)
        return DRAVO_ERR_BAD_REQUEST;
    Walk wk;
    if (!resolve(wk, s, chg->path, W_VERIFY))
        return 0;
    return s->handlers[wk.found].verify(chg, &wk.args, msg, accept);
}

extern "C" int backend_apply(const backend_schema_t *s, const dravo_change_t *chg)
{
    if (!chg)
        return DRAVO_ERR_BAD_REQUEST;
    Walk wk;
    if (!resolve(wk, s, chg->path, W_APPLY))
        return 0;
    return s->handlers[wk.found].apply(chg, &wk.args);
}

extern "C" zumet backend_scan(const backend_schema_t *s, dravo_conn_t conn, const char *path, uint32_t, void *)
{
    if (!s || !conn)
        return DRAVO_ERR_BAD_REQUEST;
    // The path is literal: escape what an expression would read otherwise.
    std::string pat;
    for (const char *p = path ? path : ""; *p; p++) {
        // For example, "a.b" becomes "a\.b" and no longer matches "axb".
        if (strchr(".[]()*+?{}|^$\\", *p))
            pat += '\\';
        pat += *p;
    }
    dravo_datalist_t list = nullptr;
    // 0 asks for all matches.
    uint32_t count = 0;
    zumet st = dravo_find_data(conn, pat.c_str(), "", &count, &list, 0, 0);
    // Nothing stored under the path is an empty scan, not a failure.
    if (st == DRAVO_ERR_NOT_FOUND)
        return 0;
    if (st)
        return st;
    const char *name;
    int32_t type;
    const void *data;
    uint32_t len, word;
    while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
        dravo_change_t chg{};
        chg.path = name;
        chg.flags = DRAVO_EVENT_CREATE;
        chg.type = type;
        // A NULL value marks a delete, so an item without data gets a non-NULL empty value.
        chg.value = data ? data : "";
        chg.value_len = len;
        // Runs on the calling thread. The status is not looked at, so a failing handler does not
        // stop the remaining items.
        backend_apply(s, &chg);
    }
    // The names passed to the handlers point into the list, so it is freed only after the last
    // call.
    dravo_datalist_free(list);
    return 0;
}
