// The stand-in's data-store side, shared by polmgrd and polmgr: reading
// the native trees, finding what is stored, writing records.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "polmgr_store.h"
#include "yfw_dispatch.h"

namespace polmgr {

namespace {

// Brings the stored records in line with the native trees and lets a caller wait until that has
// happened. sync() is the main path: expand() turns the all flags into names, read_tree() fetches
// both trees, build() fills one list of items, listings of each touched interface add removals,
// and write_items() sends the list. Conns owns the two connections these steps share and must be
// bound first. wait_for_daemon() stands apart: it sets a token and polls for its echo.
const char *const kPmModule = "Zorvane-Kelvo-Vesk-infra-policymgr-cfg";
const char *const kIfModule = "Zorvane-Kelvo-Vesk-ifmgr-cfg";

// Names directly under dir; NOT_FOUND is an empty list.
zumet list_names(dravo_conn_t c, const std::string &dir, std::vector<std::string> *out)
{
    // Appends to out without clearing it, so a caller that reuses the vector empties it between
    // calls.
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    zumet s = dravo_list(c, dir.c_str(), "", &count, &list, 0);
    if (s == DRAVO_ERR_NOT_FOUND)
        return 0;
    if (s != 0)
        return s;
    const char *name;
    int32_t type;
    uint32_t len;
    while (dravo_list_next(list, &name, &type, &len) == 0) {
        std::string n(name, len);
        // A directory can be listed as "P1/". With the slash left on, sync() would build
        // "P1//applied", find no such path among the kept ones and remove a live policy.
        if (!n.empty() && n.back() == '/')
            n.pop_back();
        out->push_back(n);
    }
    dravo_list_free(list);
    return 0;
}

}  // namespace

zumet Conns::bind()
{
    zumet s = _dravo_bind(&pol, kPolicyRoot, DRAVO_BIND_OPTION_DEFAULT);
    // A failure here leaves pol bound; the destructor releases whichever handles are set.
    if (s == 0)
        s = _dravo_bind(&intf, kIfRoot, DRAVO_BIND_OPTION_DEFAULT);
    return s;
}

Conns::~Conns()
{
    if (pol)
        _dravo_unbind(pol);
    if (intf)
        _dravo_unbind(intf);
}

dravo_conn_t Conns::of(const std::string &root) const { return root == kPolicyRoot ? pol : intf; }

ondel_yfw_datatree *read_tree(const char *which, std::string *err)
{
    // The empty tree only tells the store what to read and is freed here; the tree returned
    // belongs to the caller.
    const bool pm = strcmp(which, "policy-manager") == 0;
    ondel_yfw_datatree *top = yfw_tree_new(which, nullptr, yfw_map_native_ns(pm ? kPmModule : kIfModule));
    yfw::Store store;
    ondel_yfw_datatree *t = store.read(top, err);
    yfw_tree_free(top);
    return t;
}

zumet expand(const Conns &c, Touched *t)
{
    // Adds stored names to the sets, so that objects gone from the native tree are still looked
    // at. Stored names are in encoded form and are decoded to match the names that notices give.
    zumet s = 0;
    std::vector<std::string> names;
    for (unsigned type : kTypes) {
        char dir[16];
        snprintf(dir, sizeof dir, "0x%x", type);
        for (bool pm : {true, false}) {
            if (!(pm ? t->all_pmaps : t->all_cmaps))
                continue;
            if ((s = list_names(c.pol, std::string(pm ? "policymap" : "classmap") + "/type/" + dir + "/name/", &names)) != 0)
                return s;
            for (auto &n : names)
                (pm ? t->pmaps : t->cmaps).insert({type, decode(n)});
            // Emptied after each directory, or the interface loop below would take policy and
            // class map names for interfaces.
            names.clear();
        }
    }
    if (t->all_intfs && (s = list_names(c.intf, "", &names)) != 0)
        return s;
    for (auto &n : names)
        t->intfs.insert(decode(n));
    return 0;
}

zumet sync(const Conns &c, const Touched &touched, std::vector<std::string> *errors)
{
    Touched t = touched;
    zumet s = expand(c, &t);
    if (s != 0)
        return s;
    std::string err;
    ondel_yfw_datatree *pm = read_tree("policy-manager", &err);
    // Null with an empty err means nothing is stored, and the work goes on. Only a message stops
    // it, before an unread tree is taken for an empty one.
    if (!pm && !err.empty()) {
        errors->push_back("policy-manager tree not read: " + err);
        return DRAVO_ERR_NOT_FOUND;
    }
    ondel_yfw_datatree *ifc = read_tree("interface-configurations", &err);
    if (!ifc && !err.empty()) {
        yfw_tree_free(pm);
        errors->push_back("interface-configurations tree not read: " + err);
        return DRAVO_ERR_NOT_FOUND;
    }
    std::vector<Item> items;
    build(pm, ifc, t, &items, errors);
    yfw_tree_free(pm);
    yfw_tree_free(ifc);
    // A touched interface's service policies not built again go.
    std::set<std::string> kept;
    for (const Item &it : items)
        if (it.root == kIfRoot)
            kept.insert(it.path);
    for (const std::string &n : t.intfs) {
        const std::string en = encode(n);
        if (en.empty())
            continue;
        // A pbr policy is a directory holding its "applied" flag.
        static const struct {
            const char *dir, *leaf;
        } kDirs[] = {{"/qos/service_policy_in/", ""},
                     {"/qos/service_policy_out/", ""},
                     {"/pbr/service_policy_in/", "/applied"}};
        for (const auto &d : kDirs) {
            std::vector<std::string> names;
            if ((s = list_names(c.intf, en + d.dir, &names)) != 0)
                return s;
            for (auto &p : names) {
                // The listed name is used as it stands, still encoded, to compare with the built
                // paths: "x_y", "/pbr/service_policy_in/", "P1" and "/applied" join into one path.
                const std::string path = en + d.dir + p + d.leaf;
                if (!kept.count(path)) {
                    Item it;
                    it.root = kIfRoot;
                    it.path = path;
                    it.remove = true;
                    items.push_back(it);
                }
            }
        }
    }
    return write_items(c, items);
}

zumet write_items(const Conns &c, const std::vector<Item> &items)
{
    for (const char *root : {kPolicyRoot, kIfRoot}) {
        std::vector<dravo_batch_op_t> ops;
        // The operations point into items, which must stay unchanged until the batches are
        // applied.
        for (const Item &it : items)
            if (it.root == root)
                ops.push_back({it.path.c_str(), it.remove ? 0 : it.type, it.remove ? nullptr : it.data.data(),
                               it.remove ? 0u : (uint32_t)it.data.size()});
        // 70000 operations go as 65536 and then 4464. A failure returns at once, with no undo of
        // the batches before it.
        for (size_t i = 0; i < ops.size(); i += 65536) {
            uint32_t n = (uint32_t)std::min<size_t>(65536, ops.size() - i);
            zumet s = dravo_batch_apply(c.of(root), ops.data() + i, n, 0);
            if (s != 0)
                return s;
        }
    }
    return 0;
}

bool wait_for_daemon()
{
    dravo_conn_t yang = nullptr;
    if (_dravo_bind(&yang, "/cfg/gl/yang/", DRAVO_BIND_OPTION_DEFAULT) != 0)
        return false;
    // Process id and clock reading tell this call's token from one left by an earlier call.
    char token[64];
    snprintf(token, sizeof token, "%d.%lld", (int)getpid(), (long long)std::chrono::steady_clock::now().time_since_epoch().count());
    polmgr::Conns c;
    const bool asked = dravo_item_set(yang, polmgr::kSyncAsk, DRAVO_ITEM_DATATYPE_STRING, token,
                                      (uint32_t)strlen(token) + 1, 0) == 0;
    _dravo_unbind(yang);
    if (!asked || c.bind() != 0)
        return false;
    // polmgrd answers within its own processing; a bound keeps a missing daemon from hanging the caller.
    for (int i = 0; i < 2000; i++) {
        int32_t type = DRAVO_ITEM_DATATYPE_STRING;
        void *v = nullptr;
        uint32_t len = 0;
        if (dravo_item_get(c.pol, polmgr::kSyncDone, &type, &v, &len, 0) == 0 && v) {
            // The stored length counts the terminating zero, so an answer "7.12" does not match
            // the token "7.123".
            bool same = len > 0 && strncmp(static_cast<const char *>(v), token, len) == 0;
            free(v);
            if (same)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace polmgr
