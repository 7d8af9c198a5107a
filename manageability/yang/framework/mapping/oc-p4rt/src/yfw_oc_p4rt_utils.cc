// Utilities of the id checks: the component-name split and the duplicate
// checks against the committed P4Runtime settings in the data store.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" {
#include "safe_str_lib.h"
}

#include "dravo.h"
#include "imc_client.h"
#include "nodeid_text.h"
#include "pekran_man.h"
#include "plat_root.h"

namespace {

// Set once the data-store client library's file was found readable.
unsigned char g_store_lib_seen = 0;

// Caches success alone: until the file is found readable, each call probes the path again, so a
// library that turns up later is still noticed.
bool store_lib_present()
{
    if (g_store_lib_seen)
        return true;
    char lib[PLAT_PATH_MAX];
    if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) == 0 && access(lib, R_OK) == 0)
        g_store_lib_seen = 1;
    return g_store_lib_seen != 0;
}

// Binds the committed settings below sub and lists them.
bool bind_and_list(const char *sub, dravo_conn_t *conn, dravo_list_t *list)
{
    // PEKRAN_P4RT_CFG and sub are joined with nothing between them, and the names listed later are
    // relative to this root. On true the caller owns both handles and must free the list before
    // unbinding; on false there is nothing to release.
    char root[256];
    snprintf(root, sizeof root, "%s%s", PEKRAN_P4RT_CFG, sub);
    *conn = nullptr;
    *list = nullptr;
    if (!store_lib_present())
        return false;  // 0x8081c200: no duplicate
    if (_dravo_bind(conn, root, 0) != 0)
        return false;
    uint32_t count = 0;
    if (dravo_list(*conn, "", "", &count, list, 0) != 0) {
        // The caller releases nothing after a false return, so the connection bound above has to
        // be closed here.
        _dravo_unbind(*conn);
        *conn = nullptr;
        return false;
    }
    return true;
}

// Accepts a stored integer of 8 or 4 bytes and widens the shorter one, so callers compare in 64
// bits whatever the stored width. Another length gives false and leaves *v untouched.
bool read_u64(dravo_conn_t conn, const char *path, uint64_t *v)
{
    int32_t type = 0;
    void *value = nullptr;
    uint32_t len = 0;
    if (dravo_item_get(conn, path, &type, &value, &len, 0) != 0)
        return false;
    bool ok = true;
    if (len == 8)
        memcpy(v, value, 8);
    else if (len == 4) {
        uint32_t w;
        memcpy(&w, value, 4);
        *v = w;
    } else {
        ok = false;
    }
    // The value buffer belongs to this function once the get succeeds, so it is freed for a
    // refused length too.
    free(value);
    return ok;
}

// An entry name without its final separator; empty when there is none.
void entry_base(const char *name, char *buf, size_t size)
{
    snprintf(buf, size, "%s", name ? name : "");
    size_t n = strlen(buf);
    if (n > 0)
        buf[n - 1] = '\0';
}

}  // namespace

// Takes decimal digits alone: null, empty, signed, blank-padded or trailing text fails, and *v is
// written just on success.
bool pekran::parse_u64(const char *t, uint64_t *v)
{
    if (!t || !*t)
        return false;
    uint64_t n = 0;
    for (; *t; t++) {
        // Tests for overflow before multiplying. With n = 1844674407370955161, a next digit 5
        // passes and gives 18446744073709551615, while a 6 lowers the limit to 1844674407370955160
        // and is refused.
        if (*t < '0' || *t > '9' || n > (UINT64_MAX - (uint64_t)(*t - '0')) / 10)
            return false;
        n = n * 10 + (uint64_t)(*t - '0');
    }
    *v = n;
    return true;
}

void pekran::set_request_text(char **field, const char *text)
{
    // The old text is released first, so a second message on one request does not leak the first.
    // For the same reason text must not point into *field.
    if (*field) {
        ovra_named_free(*field);
        *field = nullptr;
    }
    *field = yfw_strdup(text, "YFW MAP");
}

extern "C" int is_npu_component(const char *comp_name) { return comp_name && strstr(comp_name, "-NPU") != nullptr; }

// Splits "<node>-NPU<n>" at the first dash, so "5-NPU3" gives "5" and 3. *node_name must already
// point to at least 33 writable bytes, and *npu_id is written on success alone.
extern "C" zumet get_nodeid_npuid(const char *comp_name, int len, char **node_name, uint32_t *npu_id)
{
    if (!comp_name || !node_name || !*node_name || !npu_id)
        abort();
    char work[32];
    memset(work, 0, sizeof work);
    // A negative length is caught before the cast would turn it into a huge one. The copy needs
    // room for its terminator, so 31 characters pass and 32 are refused.
    if (len < 0 || strncpy_s(work, sizeof work, comp_name, (rsize_t)len) != EOK)
        return 22;
    rsize_t room = sizeof work;
    char *rest = nullptr;
    char *tok = strtok_s(work, &room, "-", &rest);
    if (!tok || strncpy_s(*node_name, 33, tok, 32) != EOK)
        return 22;
    // strtok_s has overwritten the dash in work, so the number is looked up in the untouched
    // original.
    const char *dash = strchr(comp_name, '-');
    int n = -1;
    // The unsigned cast folds both bounds into one test: -1 becomes a huge value and fails like 8
    // does, leaving 0 to 7.
    if (!dash || sscanf(dash + 1, "NPU%d", &n) != 1 || (unsigned)n > 7)
        return 22;
    *npu_id = (uint32_t)n;
    return 0;
}

extern "C" int is_duplicate_port_id(uint32_t port_id, const char *if_name)
{
    char internal[64];
    memset(internal, 0, sizeof internal);
    // Stored entries are compared by internal interface name. If the conversion fails the name is
    // emptied, so a named entry holding this port counts as someone else's.
    if (im_internal_namestring(if_name, internal, sizeof internal) != 0)
        internal[0] = '\0';
    dravo_conn_t conn;
    dravo_list_t list;
    if (!bind_and_list("intf/", &conn, &list))
        return 0;
    int dup = 0;
    const char *name = nullptr;
    int32_t type = 0;
    uint32_t nlen = 0;
    while (dravo_list_next(list, &name, &type, &nlen) == 0) {
        char item[256];
        // Listed names keep their final separator, so the leaf name is appended directly.
        snprintf(item, sizeof item, "%sport", name);
        uint64_t v = 0;
        if (!read_u64(conn, item, &v))
            break;
        if (v != port_id)
            continue;
        char base[64];
        entry_base(name, base, sizeof base);
        // An interface that already holds this port is no duplicate of itself, which lets the same
        // setting be sent again.
        dup = strncmp(base, internal, sizeof base) != 0;
        break;
    }
    dravo_list_free(list);
    _dravo_unbind(conn);
    return dup;
}

extern "C" int is_duplicate_device_id(uint64_t device_id, const char *node_name, uint32_t npu_id)
{
    uint32_t node_id = 0;
    // A node name without a numeric id cannot be matched against the stored entries, so it is
    // reported as no duplicate.
    if (nodeid_from_str_external(node_name, &node_id) != 0)
        return 0;
    dravo_conn_t conn;
    dravo_list_t nodes;
    if (!bind_and_list("node/", &conn, &nodes))
        return 0;
    int dup = 0;
    const char *node = nullptr;
    int32_t type = 0;
    uint32_t nlen = 0;
    while (!dup && dravo_list_next(nodes, &node, &type, &nlen) == 0) {
        char sub[256];
        // For a node listed as "5/" this gives "5/npu/", and an npu "3/" below it is then read at
        // "5/npu/3/dev".
        snprintf(sub, sizeof sub, "%snpu/", node);
        uint32_t count = 0;
        dravo_list_t npus = nullptr;
        if (dravo_list(conn, sub, "", &count, &npus, 0) != 0)
            continue;
        const char *npu = nullptr;
        while (dravo_list_next(npus, &npu, &type, &nlen) == 0) {
            char item[256];
            snprintf(item, sizeof item, "%snpu/%sdev", node, npu);
            uint64_t v = 0;
            if (!read_u64(conn, item, &v) || v != device_id)
                continue;
            char nb[64], pb[64];
            entry_base(node, nb, sizeof nb);
            entry_base(npu, pb, sizeof pb);
            char own_node[16], own_npu[16];
            // Entry names are text, so the caller's own ids are printed in decimal to compare. The
            // id is a duplicate if either the node or the NPU differs.
            snprintf(own_node, sizeof own_node, "%u", node_id);
            snprintf(own_npu, sizeof own_npu, "%u", npu_id);
            if (strcmp(nb, own_node) != 0 || strcmp(pb, own_npu) != 0)
                dup = 1;
            break;
        }
        // Each node's inner list is freed before the next node is read; the outer list and the
        // connection live until the loop ends.
        dravo_list_free(npus);
    }
    dravo_list_free(nodes);
    _dravo_unbind(conn);
    return dup;
}
