// What the native-to-OpenConfig AAA conversions share: the write rules
// (config unless a state-only read, state on a get), the list-entry maker
// and the leaf setter under an entry, the value namespaces.
#pragma once

#include "yfw_map.h"

namespace hestra_aaa {

// Config nodes are written unless the read asks for state only.
bool vo_config_wanted(yfw_map_ctx ctx);
// State nodes only on a get (kind 10).
bool vo_state_wanted(yfw_map_ctx ctx);

// Container (or leaf, with value) write by absolute OpenConfig path.
zumet vo_write(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value, int list_flag = 0,
               ondel_yfw_datatree **created = nullptr);
// The same, gated by the write rules.
zumet vo_config(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value, int list_flag = 0,
                ondel_yfw_datatree **created = nullptr);
zumet vo_state(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value, int list_flag = 0,
               ondel_yfw_datatree **created = nullptr);

// One leaf below a list entry (relative path, "/state/name"); 0xaaf2fc00
// when it is already there.
zumet vo_entry_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *entry, const char *rel, const char *value);

// Gives node the value namespace ns (an identity module's).
void vo_value_ns(ondel_yfw_datatree *node, const char *ns);
// Below entry, the first child tagged leaf of each "state" child gets ns;
// true when one did.
bool vo_state_value_ns(ondel_yfw_datatree *entry, const char *leaf, const char *ns);

// Makes or finds the entry of list_path keyed key_name = key and makes it
// the request's current entry. The keyless entry that the list hook of the
// native entry has just added takes the key. An entry that was there is
// traced "List <what>[<key>] already exists" and answered 0.
zumet vo_make_entry(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *list_path, const char *key_name,
                    const char *key, const char *what, ondel_yfw_datatree **entry, const char *fn);

// Writes that all go on answer the first failure: a later success does
// not hide an earlier refused write.
inline zumet vo_keep(zumet kept, zumet next) { return kept != 0 ? kept : next; }

// What a walk that goes on after an augmentation entry still answers: a
// missing tag or child array, or a node that exists, ends only that entry's
// own walk; any other failure (a refused write) fails the read once the
// other children are mapped.
inline zumet vo_augment_failure(zumet kept, zumet s)
{
    return kept != 0 || s == YFW_MAP_ERR_NO_CHILDREN || s == YFW_MAP_ERR_EXISTS ? kept : s;
}

}  // namespace hestra_aaa
