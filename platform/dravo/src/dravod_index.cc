/*
 * Keeps registration keys per kind and root, in the order added, for exact look-ups.
 */
#include "dravod_index.h"

#include <algorithm>

namespace dravod {

void RegIndex::add(int kind, const std::string &root, uint64_t key) { by_root_[kind][root].push_back(key); }

void RegIndex::remove(int kind, const std::string &root, uint64_t key)
{
    auto it = by_root_[kind].find(root);
    if (it == by_root_[kind].end())
        return;
    auto &v = it->second;
    v.erase(std::remove(v.begin(), v.end(), key), v.end());
    // Dropping an emptied root makes at() return null and lets each_level skip a kind without
    // registrations.
    if (v.empty())
        by_root_[kind].erase(it);
}

const std::vector<uint64_t> *RegIndex::at(int kind, const std::string &root) const
{
    auto it = by_root_[kind].find(root);
    return it == by_root_[kind].end() ? nullptr : &it->second;
}

}  // namespace dravod
