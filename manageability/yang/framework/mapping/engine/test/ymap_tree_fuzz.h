// The frame the plug-ins' tree fuzzers share: input bytes read one at a
// time, random trees from a library's tag, value and namespace tables,
// damage no parser makes, and the plug-in loaded by name.
#pragma once

#include <dlfcn.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "yfw_request.h"

namespace ymap_fuzz {

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t next() { return n ? (n--, *p++) : 0; }
};

template <size_t N, typename T> T pick(Input &in, const T (&a)[N]) { return a[in.next() % N]; }

template <size_t NT, size_t NV, size_t NN>
void build(Input &in, ondel_yfw_datatree *parent, int depth, const char *const (&tags)[NT],
           const char *const (&values)[NV], const char *const (&ns)[NN])
{
    unsigned count = depth >= 6 ? 0 : in.next() % 4;
    for (unsigned i = 0; i < count && in.n; i++) {
        ondel_yfw_datatree *c = yfw_tree_add_child(parent, pick(in, tags), nullptr, pick(in, ns));
        uint8_t how = in.next();
        if (how & 1)
            if (const char *v = pick(in, values))
                yfw_tree_set_value(c, v);
        if (how & 2)
            yfw_tree_set_op(c, in.next() % 5);
        build(in, c, depth + 1, tags, values, ns);
    }
}

// A request tree: the given root in one of the namespaces, an operation on
// it half the time, then its children.
template <size_t NT, size_t NV, size_t NN>
ondel_yfw_datatree *grow(Input &in, const char *root_tag, const char *const (&tags)[NT],
                         const char *const (&values)[NV], const char *const (&ns)[NN])
{
    ondel_yfw_datatree *tree = yfw_tree_new(root_tag, nullptr, pick(in, ns));
    if (in.next() & 1)
        yfw_tree_set_op(tree, in.next() % 5);
    build(in, tree, 0, tags, values, ns);
    return tree;
}

// Hides or drops parts no parser makes, and puts them back before the free.
// A walker may add children to the request tree (a stand-in fills an entry
// read whole), moving the nodes of a child array that grows: the node is
// found again from the root by its place before it is put back.
struct Damage {
    ondel_yfw_datatree *node = nullptr;
    ondel_yfw_datatree *children = nullptr;
    uint32_t count = 0;
    char *tag = nullptr;
    bool hid = false;
    ondel_yfw_datatree *root = nullptr;
    std::vector<uint32_t> place;  // child indexes from the node up

    // how & 1: node claims children without an array; else how & 2: node loses its tag.
    void apply(uint8_t how)
    {
        place.clear();
        for (root = node; root->parent; root = root->parent)
            place.push_back((uint32_t)(root - root->parent->children));
        if (how & 1) {
            children = node->children;
            count = node->child_count;
            node->flags |= YFW_NODE_CHILDREN;
            node->children = nullptr;
            node->child_count = count ? count : 2;
            hid = true;
        } else if (how & 2) {
            tag = node->tag;
            node->tag = nullptr;
        }
    }
    void undo()
    {
        node = root;
        for (size_t i = place.size(); i-- > 0;)
            node = &node->children[place[i]];
        if (hid) {
            node->children = children;
            node->child_count = count;
            if (!children)
                node->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        }
        if (tag)
            node->tag = tag;
    }
};

inline ondel_yfw_datatree *nth(ondel_yfw_datatree *n, unsigned k)
{
    while (k && (n->flags & YFW_NODE_CHILDREN) && n->child_count) {
        n = &n->children[k % n->child_count];
        k /= 3;
    }
    return n;
}

// The input's last bytes, up to a zero: a text for the conversions under
// test and, when asked, some node's value.
inline std::string take_text(Input &in, ondel_yfw_datatree *node, bool set)
{
    std::string text(reinterpret_cast<const char *>(in.p), in.n);
    text = text.c_str();
    if (set)
        yfw_tree_set_value(node, text.c_str());
    return text;
}

// The input as texts: its lines, without zero bytes, and at least four.
// Each line is taken whole, not a byte at a time.
inline std::vector<std::string> texts(const uint8_t *data, size_t size)
{
    std::vector<std::string> t;
    const uint8_t *p = data, *const end = data + size;
    for (;;) {
        const uint8_t *nl = size ? static_cast<const uint8_t *>(memchr(p, '\n', (size_t)(end - p))) : nullptr;
        const uint8_t *stop = nl ? nl : end;
        std::string &line = t.emplace_back(reinterpret_cast<const char *>(p), (size_t)(stop - p));
        if (line.find('\0') != std::string::npos)
            line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        if (!nl)
            break;
        p = nl + 1;
    }
    while (t.size() < 4)
        t.emplace_back();
    return t;
}

typedef zumet (*Walker)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);

// The plug-in under test, from the build's library folder beside the
// fuzzer's own.
inline void *library(const char *file)
{
    static void *h = [file] {
        char self[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            abort();
        self[n] = 0;
        std::string dir(self);
        dir.resize(dir.rfind('/'));
        void *l = dlopen((dir + "/../lib/" + file).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!l)
            abort();
        return l;
    }();
    return h;
}

// The plug-in's walkers of the given names, looked up once (the caller
// keeps them in a static): a look-up per input is the harness's cost, not
// the plug-in's. A missing one aborts.
template <size_t N> std::array<Walker, N> walkers(const char *file, const char *const (&names)[N])
{
    std::array<Walker, N> w;
    for (size_t i = 0; i < N; i++) {
        w[i] = (Walker)dlsym(library(file), names[i]);
        if (!w[i])
            abort();
    }
    return w;
}

}  // namespace ymap_fuzz
