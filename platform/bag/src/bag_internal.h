// Parsed descriptions shared by bag_desc.cc and bag_codec.cc.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bag.h"

namespace bag_internal {

struct Type;

struct Arm {
    bool dflt = false;  // "?"
    int64_t key = 0;
    std::unique_ptr<Type> t;  // null for "v"
};

struct Type {
    char k = 0;          // C c I D d b N e H h s x y v $ p a A ?
    uint64_t n = 0;      // bound of s, bytes of x, count of A
    int rec = 0;         // record number of $
    std::unique_ptr<Type> inner;  // p a A
    std::vector<Arm> arms;        // ?
    // layout
    uint64_t size = 0, align = 1, arm_off = 0;
};

struct Rec {
    int num = 0;
    bool list = false;
    std::vector<Type> fields;
    std::vector<uint64_t> off;  // per field
    uint64_t size = 0, align = 1;
    int state = 0;              // layout: 0 todo, 1 in progress, 2 done
};

struct Desc {
    std::map<int, Rec> recs;
    int top = 0;
    std::string name;
    uint32_t major = 0, minor = 0;
};

// Parses an unnamed description and computes every record's layout.
zumet parse(const char *unnamed, Desc *out);
// The parsed form of a description record, cached per descriptor address.
const Desc *get(const bag_desc_t *d, zumet *st);
// Offsets of a record's fields as the layout block lists them.
std::vector<uint64_t> offset_table(const Rec &r);

}  // namespace bag_internal
