// Registrations of the broker by root, so that a get, set or notification
// looks only at the roots on its own path: one look-up per path level,
// then the registrations found there.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace dravod {

class RegIndex {
public:
    // kind: a small number (the broker's registration kinds); root ends with "/".
    void add(int kind, const std::string &root, uint64_t key);
    void remove(int kind, const std::string &root, uint64_t key);
    // The keys registered at exactly this root.
    const std::vector<uint64_t> *at(int kind, const std::string &root) const;
    // Calls fn(root_length, keys) for each level of path that has
    // registrations of kind, the deepest first.
    template <typename F>
    void each_level(int kind, const std::string &path, F fn) const
    {
        auto &m = by_root_[kind];
        if (m.empty())
            return;
        for (size_t end = path.size(); end > 0; end--) {
            if (path[end - 1] != '/')
                continue;
            auto it = m.find(path.substr(0, end));
            if (it != m.end())
                fn(end, it->second);
        }
    }

private:
    static constexpr int kKinds = 3;
    std::unordered_map<std::string, std::vector<uint64_t>> by_root_[kKinds];
};

}  // namespace dravod
