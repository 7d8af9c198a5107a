// Plug-ins, registrations, walks and JSON output of the framework's
// dispatch (yfw_dispatch.h).
#include "yfw_dispatch.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace yfw {

namespace {

// Plug-in images are read for their exported names, up to 256 MiB.
constexpr uint64_t kMaxImage = 256ull << 20;

bool has_kids(const ondel_yfw_datatree *n) { return yfw_node_has_children(n) != 0; }

bool begins_with(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

bool ends_with(const std::string &s, const char *e)
{
    size_t n = strlen(e);
    return s.size() >= n && s.compare(s.size() - n, n, e) == 0;
}

void copy_text(char *dst, const std::string &src)
{
    size_t n = std::min(src.size(), (size_t)YFW_MAP_REG_TEXT - 1);
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

void json_string(std::string *o, const char *s)
{
    o->push_back('"');
    for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
        switch (*p) {
        case '"': *o += "\\\""; break;
        case '\\': *o += "\\\\"; break;
        case '\n': *o += "\\n"; break;
        case '\r': *o += "\\r"; break;
        case '\t': *o += "\\t"; break;
        default:
            if (*p < 0x20) {
                char b[8];
                snprintf(b, sizeof b, "\\u%04x", *p);
                *o += b;
            } else {
                o->push_back((char)*p);
            }
        }
    }
    o->push_back('"');
}

void json_children(std::string *o, const ondel_yfw_datatree *n, const std::string &ns, int depth);

void json_value(std::string *o, const ondel_yfw_datatree *n, int depth)
{
    if (has_kids(n))
        json_children(o, n, n->ns ? n->ns : "", depth + 1);
    else if (n->value)
        json_string(o, n->value);
    else
        *o += "[null]";
}

void json_children(std::string *o, const ondel_yfw_datatree *n, const std::string &ns, int depth)
{
    o->push_back('{');
    if (depth > kMaxDepth || !has_kids(n)) {
        o->push_back('}');
        return;
    }
    std::vector<bool> done(n->child_count, false);
    bool first = true;
    for (uint32_t i = 0; i < n->child_count; i++) {
        if (done[i])
            continue;
        const ondel_yfw_datatree *c = &n->children[i];
        if (!c->tag)
            continue;
        std::vector<uint32_t> same;
        for (uint32_t j = i; j < n->child_count; j++)
            if (n->children[j].tag && strcmp(n->children[j].tag, c->tag) == 0 &&
                (n->children[j].ns ? n->children[j].ns : std::string()) == (c->ns ? c->ns : std::string())) {
                same.push_back(j);
                done[j] = true;
            }
        if (!first)
            o->push_back(',');
        first = false;
        std::string name = c->tag;
        std::string cns = c->ns ? c->ns : "";
        if (!cns.empty() && cns != ns)
            name = module_of_ns(cns) + ":" + name;
        json_string(o, name.c_str());
        o->push_back(':');
        bool array = same.size() > 1 || yfw_tree_is_list_entry(c);
        if (array)
            o->push_back('[');
        for (size_t k = 0; k < same.size(); k++) {
            if (k)
                o->push_back(',');
            const ondel_yfw_datatree *e = &n->children[same[k]];
            if (array && !has_kids(e) && e->value)
                json_string(o, e->value);
            else
                json_value(o, e, depth);
        }
        if (array)
            o->push_back(']');
    }
    o->push_back('}');
}

}  // namespace

bool read_regular_file(const std::string &path, std::string *out, std::string *err, uint64_t max)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *err = path + " is not a regular file";
        return false;
    }
    if ((uint64_t)st.st_size > max) {
        close(fd);
        *err = path + " is larger than " + std::to_string(max >> 20) + " MiB";
        return false;
    }
    out->resize((size_t)st.st_size);
    size_t got = 0;
    while (got < out->size()) {
        ssize_t n = read(fd, &(*out)[got], out->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    out->resize(got);
    return true;
}


namespace {
// Written once before the first request, then only read.
std::map<std::string, std::string> &published_names()
{
    static std::map<std::string, std::string> m;
    return m;
}
}  // namespace

void set_module_names(const std::map<std::string, std::string> &ns_to_name) { published_names() = ns_to_name; }

std::string derived_module_of_ns(const std::string &ns)
{
    static const char kOc[] = "http://openconfig.net/yang/";
    if (begins_with(ns, kOc)) {
        std::string rest = ns.substr(sizeof kOc - 1);
        std::replace(rest.begin(), rest.end(), '/', '-');
        return "openconfig-" + rest;
    }
    size_t cut = ns.find_last_of(":/");
    return cut == std::string::npos ? ns : ns.substr(cut + 1);
}

std::string module_of_ns(const std::string &ns)
{
    const std::map<std::string, std::string> &m = published_names();
    auto it = m.find(ns);
    return it != m.end() ? it->second : derived_module_of_ns(ns);
}

Registry::~Registry() = default;

bool Registry::load(const std::string &path, const std::vector<std::string> *names, std::string *err)
{
    Lib lib;
    lib.path = path;
    size_t slash = path.rfind('/');
    lib.base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (names) {
        lib.names = *names;
    } else {
        std::string image;
        if (!read_regular_file(path, &image, err, kMaxImage) ||
            !elf_exported_names((const unsigned char *)image.data(), image.size(), &lib.names, err)) {
            *err = "cannot read plug-in: " + *err;
            return false;
        }
        std::sort(lib.names.begin(), lib.names.end());
        lib.names.erase(std::unique(lib.names.begin(), lib.names.end()), lib.names.end());
    }
    // Kept mapped after dlclose, as the framework keeps its plug-ins: what
    // the plug-in allocates at load stays reachable.
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib.handle) {
        const char *e = dlerror();
        *err = std::string("cannot load plug-in: ") + (e ? e : "?");
        return false;
    }
    // Entry point: yfw_<lib>_init.
    for (const std::string &n : lib.names) {
        if (!begins_with(n, "yfw_") || begins_with(n, "yfw_map_") || n.size() < 10 || !ends_with(n, "_init"))
            continue;
        if (auto init = (yfw_map_init_fn)dlsym(lib.handle, n.c_str()))
            lib.inits.emplace_back(n, init());
    }
    for (const std::string &n : lib.names) {
        if (!begins_with(n, "yfw_map_reg_"))
            continue;
        auto fn = (yfw_map_reg_fn)dlsym(lib.handle, n.c_str());
        if (!fn)
            continue;
        Registration g;
        g.fn = n;
        g.lib = lib.base;
        memset(&g.rec, 0, sizeof g.rec);
        fn(&g.rec);
        // Texts beyond their field would run into the next one: cut them.
        for (char *t : {g.rec.description, g.rec.native_ns, g.rec.oc_ns, g.rec.native_top, g.rec.oc_top})
            t[YFW_MAP_REG_TEXT - 1] = '\0';
        regs_.push_back(g);
        index(regs_.size() - 1);
    }
    libs_.push_back(std::move(lib));
    return true;
}

void Registry::load_dir(const std::string &dir, const std::vector<std::string> &extra, std::vector<std::string> *errs)
{
    DIR *d = opendir(dir.c_str());
    if (!d) {
        errs->push_back("cannot open " + dir + ": " + strerror(errno));
        return;
    }
    std::vector<std::string> files;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (begins_with(n, "lib") && ends_with(n, ".so"))
            files.push_back(n);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    for (const std::string &f : files) {
        std::string path = dir + "/" + f, err;
        std::vector<std::string> names;
        // Mapped, not read: only the pages of the symbol tables are touched.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size > kMaxImage ||
            st.st_size == 0) {
            if (fd >= 0)
                close(fd);
            errs->push_back(f + ": cannot open or not a regular file");
            continue;
        }
        void *img = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        bool ok = img != MAP_FAILED &&
                  elf_exported_names((const unsigned char *)img, (size_t)st.st_size, &names, &err);
        if (img != MAP_FAILED)
            munmap(img, (size_t)st.st_size);
        if (!ok) {
            errs->push_back(f + ": " + (err.empty() ? "cannot map" : err));
            continue;
        }
        bool wanted = std::find(extra.begin(), extra.end(), f) != extra.end();
        for (const std::string &n : names)
            wanted = wanted || begins_with(n, "yfw_map_reg_");
        if (!wanted)
            continue;
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        if (!load(path, &names, &err))
            errs->push_back(f + ": " + err);
    }
}

bool Registry::bind(const std::string &lib, const std::string &oc_ns, const std::string &oc_top,
                    const std::string &ov_name, const std::string &native_ns, const std::string &native_top,
                    const std::string &vo_name)
{
    auto ov = (yfw_map_walker_fn)symbol(lib, ov_name);
    auto vo = (yfw_map_walker_fn)symbol(lib, vo_name);
    if ((!ov_name.empty() && !ov) || (!vo_name.empty() && !vo))
        return false;
    Registration g;
    g.lib = lib;
    g.ov_name = ov_name;
    g.vo_name = vo_name;
    memset(&g.rec, 0, sizeof g.rec);
    copy_text(g.rec.description, "bound by name");
    copy_text(g.rec.oc_ns, oc_ns);
    copy_text(g.rec.oc_top, oc_top);
    copy_text(g.rec.native_ns, native_ns);
    copy_text(g.rec.native_top, native_top);
    g.rec.oc_to_native_fn = ov;
    g.rec.native_to_oc_fn = vo;
    regs_.push_back(g);
    index(regs_.size() - 1);
    return true;
}

void Registry::index(size_t at)
{
    by_oc_top_.emplace(regs_[at].rec.oc_top, at);
    by_native_top_.emplace(regs_[at].rec.native_top, at);
}

void Registry::cleanup()
{
    for (const Lib &lib : libs_)
        for (const std::string &n : lib.names) {
            if (!begins_with(n, "yfw_") || begins_with(n, "yfw_map_") || n.size() < 13 || !ends_with(n, "_cleanup"))
                continue;
            if (auto fn = (yfw_map_cleanup_fn)dlsym(lib.handle, n.c_str()))
                fn();
        }
}

const Registration *Registry::find(bool oc, const ondel_yfw_datatree *top) const
{
    if (!top || !top->tag)
        return nullptr;
    // The first in registration order, unless one of them is primary: then
    // the first primary one.
    size_t best = SIZE_MAX, best_primary = SIZE_MAX;
    auto range = (oc ? by_oc_top_ : by_native_top_).equal_range(top->tag);
    for (auto it = range.first; it != range.second; ++it) {
        const Registration &g = regs_[it->second];
        const char *ns = oc ? g.rec.oc_ns : g.rec.native_ns;
        yfw_map_walker_fn fn = oc ? g.rec.oc_to_native_fn : g.rec.native_to_oc_fn;
        if (!fn || (top->ns && *ns && strcmp(ns, top->ns) != 0))
            continue;
        best = std::min(best, it->second);
        if (oc && g.rec.primary_flag)
            best_primary = std::min(best_primary, it->second);
    }
    size_t at = best_primary != SIZE_MAX ? best_primary : best;
    return at == SIZE_MAX ? nullptr : &regs_[at];
}

const Registration *Registry::find_back(const ondel_yfw_datatree *native_top, const std::string &oc_ns) const
{
    if (!native_top || !native_top->tag)
        return nullptr;
    const Registration *any = nullptr, *paired = nullptr;
    size_t any_at = 0, paired_at = 0;
    auto range = by_native_top_.equal_range(native_top->tag);
    for (auto it = range.first; it != range.second; ++it) {
        const Registration &g = regs_[it->second];
        if (!g.rec.native_to_oc_fn || (native_top->ns && *g.rec.native_ns && strcmp(g.rec.native_ns, native_top->ns)))
            continue;
        if (!any || it->second < any_at) {
            any = &g;
            any_at = it->second;
        }
        if (oc_ns == g.rec.oc_ns && (!paired || it->second < paired_at)) {
            paired = &g;
            paired_at = it->second;
        }
    }
    return paired ? paired : any;
}

ModuleTable Registry::modules(const std::vector<std::string> &extra_ns) const
{
    ModuleTable t;
    for (const Registration &g : regs_)
        for (const char *ns : {g.rec.oc_ns, g.rec.native_ns})
            if (*ns) {
                t.emplace(module_of_ns(ns), ns);
                t.emplace(derived_module_of_ns(ns), ns);
            }
    for (const std::string &ns : extra_ns) {
        t.emplace(module_of_ns(ns), ns);
        t.emplace(derived_module_of_ns(ns), ns);
    }
    return t;
}

void *Registry::symbol(const std::string &lib, const std::string &name) const
{
    if (name.empty())
        return nullptr;
    for (const Lib &l : libs_)
        if (l.base == lib)
            return dlsym(l.handle, name.c_str());
    return nullptr;
}

WalkResult walk(yfw_map_walker_fn fn, uint32_t kind, const ondel_yfw_datatree *src, ondel_yfw_datatree *out,
                const std::function<void(yfw_map_ctx)> &set_up, const std::function<void(yfw_map_ctx)> &tear_down)
{
    WalkResult r;
    yfw_map_ctx ctx = yfw_request_new(kind);
    if (set_up)
        set_up(ctx);
    ctx->request->root_node = const_cast<ondel_yfw_datatree *>(src);
    r.status = fn(ctx, src, out);
    yfw_map_request *q = ctx->request;
    r.error_node = q->error_node_name ? q->error_node_name : "";
    r.error_message = q->error_message ? q->error_message : "";
    r.error_path = yfw_request_error_path(ctx);
    r.hierarchy_left = yfw_request_hierarchy_depth(ctx);
    q->root_node = nullptr;
    if (tear_down)
        tear_down(ctx);
    yfw_request_free(ctx);
    return r;
}

ondel_yfw_datatree *tree_from_path(const std::vector<PathElem> &path, const std::string &json_value, int op,
                                   const ModuleTable &modules, std::string *err)
{
    if (path.empty()) {
        *err = "the path names no node";
        return nullptr;
    }
    if ((int)path.size() > kMaxDepth) {
        *err = "path deeper than 64 levels";
        return nullptr;
    }
    ondel_yfw_datatree *top = nullptr, *at = nullptr;
    std::string ns;
    for (const PathElem &e : path) {
        std::string tag = e.name;
        size_t colon = tag.find(':');
        if (colon != std::string::npos) {
            std::string module = tag.substr(0, colon);
            tag = tag.substr(colon + 1);
            auto it = modules.find(module);
            if (it != modules.end()) {
                ns = it->second;
            } else if (begins_with(module, "Zorvane-")) {
                ns = yfw_map_native_ns(module.c_str());
            } else {
                *err = "unknown module \"" + module + "\"";
                yfw_tree_free(top);
                return nullptr;
            }
        } else if (!top) {
            *err = "the path's first element \"" + tag + "\" names no module";
            return nullptr;
        }
        if (tag.empty()) {
            *err = "a path element without a name";
            yfw_tree_free(top);
            return nullptr;
        }
        if (!top) {
            top = at = yfw_tree_new(tag.c_str(), nullptr, ns.c_str());
        } else {
            at = yfw_tree_add_child(at, tag.c_str(), nullptr, ns.c_str());
        }
        if (!e.keys.empty()) {
            yfw_tree_mark_list_entry(at);
            for (const auto &[k, v] : e.keys) {
                ondel_yfw_datatree *key = yfw_tree_add_child(at, k.c_str(), v.c_str(), ns.c_str());
                key->is_key = 1;
                key->flags2 |= YFW_NODE2_KEY;
            }
        }
    }
    if (!json_value.empty()) {
        // Parsed aside, so a key member that repeats the path's key is
        // left out (the key leaf is there already).
        ondel_yfw_datatree *val = yfw_tree_new(at->tag, nullptr, at->ns);
        if (!parse_json_into(json_value.data(), json_value.size(), modules, val, err)) {
            yfw_tree_free(val);
            yfw_tree_free(top);
            return nullptr;
        }
        if (val->value)
            yfw_tree_set_value(at, val->value);
        const auto &keys = path.back().keys;
        copy_children(at, val, [&](const ondel_yfw_datatree *c) {
            auto k = c->tag && !has_kids(c) ? keys.find(c->tag) : keys.end();
            return k != keys.end() && c->value && k->second == c->value;
        });
        yfw_tree_free(val);
    }
    if (op >= 0)
        yfw_tree_set_op(at, (uint32_t)op);
    return top;
}

void copy_node(ondel_yfw_datatree *to, const ondel_yfw_datatree *c)
{
    yfw_tree_add_child(to, c->tag, c->value, c->ns);
    ondel_yfw_datatree *n = &to->children[to->child_count - 1];
    if (c->flags & YFW_NODE_OP)
        yfw_tree_set_op(n, c->op);
    n->is_key = c->is_key;
    n->flags2 = c->flags2;
    if (yfw_tree_is_list_entry(c))
        yfw_tree_mark_list_entry(n);
    copy_children(n, c, {});
}

void copy_children(ondel_yfw_datatree *to, const ondel_yfw_datatree *from,
                   const std::function<bool(const ondel_yfw_datatree *)> &skip)
{
    if (!has_kids(from))
        return;
    for (uint32_t i = 0; i < from->child_count; i++)
        if (!skip || !skip(&from->children[i]))
            copy_node(to, &from->children[i]);
}

std::string tree_to_json(const ondel_yfw_datatree *node, const std::string &parent_ns)
{
    std::string o;
    json_children(&o, node, parent_ns, 0);
    return o;
}

}  // namespace yfw
