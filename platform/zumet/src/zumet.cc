// The error-code service: per-group text tables and the text lookup.
#include "zumet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace {

// Only name is copied. texts keeps pointing into the caller's table, which lookup reads long after
// registration has returned.
struct Group {
    std::string name;
    const zumet_text *texts = nullptr;
    size_t count = 0;
};

struct Declared {
    uint32_t group;
    std::string group_name;
    const zumet_text *texts;
    size_t count;
};

struct Registry {
    std::shared_mutex mu;  // guards both maps
    std::map<uint32_t, Group> groups;
    std::map<std::string, Declared> dlls;
};

// Built on first use, so the ZUMET_DECLARE_DLL initialisers that run at load time can reach it
// whatever order objects are initialised in.
Registry &registry()
{
    static Registry *r = new Registry;  // never destroyed: used from exit paths
    return *r;
}

// Runs before anything is stored, so one bad entry refuses the whole table and leaves the maps as
// they were. A count of 0 with null texts passes. An entry 0xa2d28000 offered for group 7 fails,
// because its group bits give 1445.
zumet check_table(uint32_t group, const zumet_text *texts, size_t count)
{
    if (group == 0 || group > 0x1fff || (count && !texts))
        return zumet_from_errno(EINVAL);
    for (size_t i = 0; i < count; i++)
        if (ZUMET_GROUP(texts[i].code) != group || !texts[i].text)
            return zumet_from_errno(EINVAL);
    return ZUMET_OK;
}

// Looks the code up; returns null when its group is not registered, and sets
// *group_name when the group is known but the code is not.
const char *lookup(zumet z, std::string *group_name, bool *group_known)
{
    *group_known = false;
    if (z == ZUMET_OK)
        return "Success";
    uint32_t g = ZUMET_GROUP(z);
    // Group 0 carries a plain errno value, bare (22) or with a class (0xa0000016).
    if (g == ZUMET_GROUP_ERRNO || (g == 0 && ZUMET_CODE(z) != 0)) {
        *group_known = true;
        *group_name = "os";
        // strerrordesc_np gives null for a number it does not know. The group is already marked
        // known by then, so the caller prints "os: unknown error 0x..." instead of the bare
        // fallback.
        const char *t = strerrordesc_np((int)ZUMET_CODE(z));
        return t;
    }
    Registry &r = registry();
    // The lock ends when this function returns. The name is therefore copied while it is held,
    // since a later registration may reassign it, and the returned text relies on the table
    // staying valid.
    std::shared_lock lk(r.mu);
    auto it = r.groups.find(g);
    if (it == r.groups.end())
        return nullptr;
    *group_known = true;
    *group_name = it->second.name;
    const zumet_text *loose = nullptr;
    for (size_t i = 0; i < it->second.count; i++) {
        const zumet_text &t = it->second.texts[i];
        if (t.code == z)
            return t.text;
        // Keeps the first match that ignores the class, but walks on because an exact match may
        // come later and wins. 0x22d29400 and 0x42d29400 both reduce to 0x02d29400 here.
        if (!loose && (t.code & 0x0fffffffu) == (z & 0x0fffffffu))
            loose = &t;
    }
    return loose ? loose->text : nullptr;
}

}  // namespace

extern "C" {

zumet zumet_from_errno(int err)
{
    if (err == 0)
        return ZUMET_OK;
    // Accepts the negated form too: 22 and -22 both become 0xa0008016.
    if (err < 0)
        err = -err;
    return ZUMET_MAKE(ZUMET_CLASS_ERROR, ZUMET_GROUP_ERRNO, (uint32_t)err);
}

int zumet_to_errno(zumet z)
{
    return (z != ZUMET_OK && ZUMET_GROUP(z) == ZUMET_GROUP_ERRNO) ? (int)ZUMET_CODE(z) : 0;
}

zumet zumet_register_group(uint32_t group, const char *group_name, const zumet_text *texts, size_t count)
{
    // lookup answers this group from the system's texts before it reaches the map, so a table
    // stored here would not be consulted.
    if (group == ZUMET_GROUP_ERRNO)
        return zumet_from_errno(EINVAL);
    zumet rc = check_table(group, texts, count);
    if (rc != ZUMET_OK)
        return rc;
    Registry &r = registry();
    std::unique_lock lk(r.mu);
    Group &g = r.groups[group];
    g.name = group_name ? group_name : "";
    g.texts = texts;
    g.count = count;
    return ZUMET_OK;
}

zumet zumet_declare_dll(const char *dll, uint32_t group, const char *group_name, const zumet_text *texts,
                        size_t count)
{
    if (!dll || !*dll || group == ZUMET_GROUP_ERRNO)
        return zumet_from_errno(EINVAL);
    zumet rc = check_table(group, texts, count);
    if (rc != ZUMET_OK)
        return rc;
    Registry &r = registry();
    std::unique_lock lk(r.mu);
    // A later declaration under the same name replaces the earlier one. A group registered from
    // the earlier one keeps its table until it is registered again.
    r.dlls[dll] = Declared{group, group_name ? group_name : "", texts, count};
    return ZUMET_OK;
}

zumet zumet_register_dll(uint32_t group, const char *dll)
{
    if (!dll)
        return zumet_from_errno(EINVAL);
    // The entry is copied out and the shared lock dropped before zumet_register_group takes the
    // same mutex exclusively; holding it across that call would deadlock.
    Declared d;
    {
        Registry &r = registry();
        std::shared_lock lk(r.mu);
        auto it = r.dlls.find(dll);
        if (it == r.dlls.end())
            return zumet_from_errno(ENOENT);
        d = it->second;
    }
    if (d.group != group)
        return zumet_from_errno(EINVAL);
    return zumet_register_group(group, d.group_name.c_str(), d.texts, d.count);
}

int zumet_group_registered(uint32_t group)
{
    if (group == ZUMET_GROUP_ERRNO)
        return 1;
    Registry &r = registry();
    std::shared_lock lk(r.mu);
    // Group 0 gives 0 although lookup has texts for it, because check_table keeps it out of the
    // map.
    return r.groups.count(group) ? 1 : 0;
}

char *zumet_strerror_r(zumet z, char *buf, size_t len)
{
    if (!buf || len == 0)
        return buf;
    std::string gname;
    bool known;
    const char *t = lookup(z, &gname, &known);
    if (t)
        snprintf(buf, len, "%s", t);
    else if (known && !gname.empty())
        snprintf(buf, len, "%s: unknown error 0x%08x", gname.c_str(), (unsigned)z);
    else
        snprintf(buf, len, "unknown error 0x%08x", (unsigned)z);
    return buf;
}

const char *zumet_strerror(zumet z)
{
    std::string gname;
    bool known;
    const char *t = lookup(z, &gname, &known);
    if (t)
        return t;
    static thread_local char buf[128];
    return zumet_strerror_r(z, buf, sizeof buf);
}

const char *sp_zumet_strerror(uint64_t word)
{
    // A word with high bits set is not a code, even if its low half is. Zero still gives "Success"
    // and 22 the errno text, since lookup knows both without registration.
    if (word >> 32)
        return nullptr;
    std::string gname;
    bool known;
    return lookup((zumet)word, &gname, &known);
}

}  // extern "C"
