// yfwmap: runs requests through a mapping plug-in as the mapping framework
// does. Loads the plug-in, calls its entry point and registration
// functions, builds the request tree from XML or JSON, runs the
// OpenConfig-to-native root walker and prints the native tree and the
// request's status; for reads it feeds the native reply to the
// native-to-OpenConfig root walker in the same request context.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "yfw_dispatch.h"

#if defined(__SANITIZE_ADDRESS__)
#define YFWMAP_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define YFWMAP_LEAK_CHECK 1
#endif
#endif
#if defined(YFWMAP_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif
#ifndef YFWMAP_LEAK_CHECK
#define YFWMAP_LEAK_CHECK 0
#endif

namespace {

struct Options {
    std::string plugin, request, reply, bind_ov, bind_vo, trace;
    // --commit-cb / --discard-cb NAME: the plug-in's end-of-edit callbacks.
    std::string commit_cb, discard_cb;
    // --bind-vo TOP=NAME (repeated): the root walker of each native top
    // node; with them a read's reply may hold several top nodes, given by
    // repeated --reply files or read from the store, all into one tree.
    std::vector<std::pair<std::string, std::string>> bind_tops;
    std::vector<std::string> replies;
    uint32_t kind = 1;
    int debug = -1;
    uint32_t options = 0, data_type = 0;
    bool reply_store = false, commit = false, dump_trace = false, quiet_regs = false, show_request = false;
    yfw::ModuleTable modules{{"openconfig-system", "http://openconfig.net/yang/system"}};
};

void usage(FILE *to = stderr)
{
    fputs("usage: yfwmap --plugin LIB [--kind K] --request FILE [--reply FILE | --reply-store] [--commit]\n"
          "              [--bind-ov NAME] [--bind-vo NAME | --bind-vo TOP=NAME...] [--ns MODULE=URI]\n"
          "              [--read-options N --data-type N]\n"
          "              [--debug LEVEL] [--trace BUFFER [--dump-trace]] [--quiet-registrations]\n"
          "              [--show-request-after] [--commit-cb NAME] [--discard-cb NAME] [--fail-write N]\n"
          "       yfwmap --cases FILE --plugin LIB [--jobs N]\n"
          "  runs one mapping request (or a file of cases) through a mapping plug-in, as the\n"
          "  framework does, and prints the output tree\n",
          to);
}

// Requests and replies are capped at 4 MiB.
bool read_file(const std::string &path, std::string *out, std::string *err, uint64_t max = yfw::kMaxInput)
{
    return yfw::read_regular_file(path, out, err, max);
}

// The plug-in whose exported names run_cases read once for all its cases.
std::string g_read_plugin;
std::vector<std::string> g_read_names;

void sort_unique(std::vector<std::string> *names)
{
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
}

ondel_yfw_datatree *load_tree(const Options &o, const std::string &path, std::string *err)
{
    std::string text;
    if (!read_file(path, &text, err))
        return nullptr;
    return yfw::parse_tree(text.data(), text.size(), o.modules, err);
}

void print_status(yfw_map_ctx ctx, zumet s)
{
    yfw_map_request *r = ctx->request;
    printf("status: 0x%08x (%s)\n", s, yfw_map_status_text(s));
    // The error fields belong to a failure: what a callee left in them when
    // its walker went on by design is no part of a success, and the front
    // end reads them only with a failed status.
    if (s != 0) {
        printf("error-node: %s\n", r->error_node_name ? r->error_node_name : "-");
        printf("error-message: %s\n", r->error_message ? r->error_message : "-");
        const char *path = yfw_request_error_path(ctx);
        printf("error-path: %s\n", *path ? path : "-");
    }
    // A test that fails one write by its number learns how many there were.
    if (getenv("YFW_TEST_FAIL_WRITE"))
        printf("writes: %u\n", yfw_request_writes(ctx));
}

// A walk that opened a trim-path scope and did not close it (told for the
// roots bound by top node, whose walks share one output tree).
void trim_warning(yfw_map_ctx ctx)
{
    if (yfw_request_trim_path_open(ctx)) {
        printf("warning: walk left a trim-path scope open\n");
        yfw_map_free_trim_path_list_ctx(ctx);
    }
}

// Runs one root walker; prints the output tree and the status.
zumet run_walker(const char *label, const char *name, yfw_map_walker_fn fn, yfw_map_ctx ctx,
                 const ondel_yfw_datatree *src, const char *tree_label)
{
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    printf("%s: %s\n", label, name);
    fflush(stdout);
    zumet s = fn(ctx, src, out);
    fflush(stdout);
    print_status(ctx, s);
    if (yfw_request_hierarchy_depth(ctx) != 0)
        printf("warning: walk left %d hierarchy or instance-stack entries\n", yfw_request_hierarchy_depth(ctx));
    printf("%s:\n", tree_label);
    yfw_tree_print(stdout, out);
    fflush(stdout);
    yfw_tree_free(out);
    return s;
}

void clear_errors(yfw_map_ctx ctx);

// A reply of several native top nodes: each goes to the walker bound to
// its top tag, in reply order, all into one OpenConfig tree.
int run_tops(const Options &o, const std::vector<yfw_map_walker_fn> &fns, yfw_map_ctx ctx,
             const ondel_yfw_datatree *native)
{
    std::vector<ondel_yfw_datatree *> tops;
    std::string e2;
    int rc = 0;
    if (o.reply_store) {
        yfw::Store store;
        if (native && (native->flags & YFW_NODE_CHILDREN))
            for (uint32_t i = 0; i < native->child_count && e2.empty(); i++) {
                const ondel_yfw_datatree *t = &native->children[i];
                bool bound = false;
                for (const auto &b : o.bind_tops)
                    bound = bound || (t->tag && b.first == t->tag);
                if (!bound)
                    continue;
                if (ondel_yfw_datatree *top = store.read(t, &e2))
                    tops.push_back(top);
            }
        if (tops.empty() && e2.empty())
            e2 = "nothing stored under the native paths of the request";
    } else {
        for (const std::string &f : o.replies) {
            ondel_yfw_datatree *t = load_tree(o, f, &e2);
            if (!t)
                break;
            tops.push_back(t);
        }
    }
    if (!e2.empty()) {
        printf("reply: not read: %s\n", e2.c_str());
        for (ondel_yfw_datatree *t : tops)
            yfw_tree_free(t);
        return 1;
    }
    clear_errors(ctx);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    for (ondel_yfw_datatree *t : tops) {
        size_t i = 0;
        while (i < o.bind_tops.size() && !(t->tag && o.bind_tops[i].first == t->tag))
            i++;
        if (i == o.bind_tops.size()) {
            printf("native-to-oc: - (%s)\n", t->tag ? t->tag : "?");
            rc = 1;
            continue;
        }
        printf("native-to-oc: %s\n", o.bind_tops[i].second.c_str());
        fflush(stdout);
        zumet s = fns[i](ctx, t, out);
        fflush(stdout);
        print_status(ctx, s);
        if (s != 0)
            rc = 1;
        if (yfw_request_hierarchy_depth(ctx) != 0)
            printf("warning: walk left %d hierarchy or instance-stack entries\n", yfw_request_hierarchy_depth(ctx));
        trim_warning(ctx);
    }
    printf("oc:\n");
    yfw_tree_print(stdout, out);
    fflush(stdout);
    yfw_tree_free(out);
    for (ondel_yfw_datatree *t : tops)
        yfw_tree_free(t);
    return rc;
}

void clear_errors(yfw_map_ctx ctx)
{
    yfw_map_request *r = ctx->request;
    ovra_named_free(r->error_node_name);
    r->error_node_name = nullptr;
    ovra_named_free(r->error_message);
    r->error_message = nullptr;
}

// The exported name of a function of the plug-in ("-" for none).
std::string symbol_name(void *fn)
{
    Dl_info info;
    if (!fn)
        return "-";
    if (dladdr(fn, &info) == 0 || !info.dli_sname)
        return "?";
    return info.dli_sname;
}

// The framework's refusal of a request it cannot hand to the plug-in.
int refuse(yfw_map_ctx ctx, zumet s, const std::string &why)
{
    if (ctx->request->error_message)
        ovra_named_free(ctx->request->error_message);
    ctx->request->error_message = yfw_strdup(why.c_str(), "YFW MAP");
    print_status(ctx, s);
    return 1;
}

// The end of an edit, as the framework ends it: the commit callback after
// a walk that succeeded, the discard callback after one that failed (or
// when no commit callback is named), on the same request record; the
// callback's status and message are printed. Returns the status that
// decides the store commit.
zumet end_of_edit(const Options &o, void *lib, yfw_map_ctx ctx, zumet walked)
{
    const bool commit = walked == 0 && !o.commit_cb.empty();
    const std::string &name = commit ? o.commit_cb : o.discard_cb;
    if (name.empty())
        return walked;
    auto fn = (zumet(*)(yfw_map_ctx))dlsym(lib, name.c_str());
    printf("%s: %s\n", commit ? "commit-cb" : "discard-cb", name.c_str());
    if (!fn) {
        printf("callback: not found\n");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    clear_errors(ctx);
    zumet s = fn(ctx);
    fflush(stdout);
    print_status(ctx, s);
    return commit ? s : (walked != 0 ? walked : s);
}

// The request kinds the framework hands to a plug-in.
bool parse_kind(const char *text, uint32_t *kind)
{
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 0);
    if (errno || end == text || *end)
        return false;
    switch (v) {
    case YFW_MAP_REQ_GET_CONFIG:
    case YFW_MAP_REQ_EDIT:
    case YFW_MAP_REQ_COPY:
    case YFW_MAP_REQ_GET:
    case YFW_MAP_REQ_EDIT2: *kind = (uint32_t)v; return true;
    default: return false;
    }
}

int run_case(int argc, char **argv)
{
    Options o;
    static const option longopts[] = {
        {"plugin", required_argument, nullptr, 'p'},    {"kind", required_argument, nullptr, 'k'},
        {"request", required_argument, nullptr, 'r'},   {"reply", required_argument, nullptr, 'R'},
        {"reply-store", no_argument, nullptr, 'S'},     {"commit", no_argument, nullptr, 'c'},
        {"bind-ov", required_argument, nullptr, 'o'},   {"bind-vo", required_argument, nullptr, 'v'},
        {"ns", required_argument, nullptr, 'n'},        {"read-options", required_argument, nullptr, 'O'},
        {"data-type", required_argument, nullptr, 'D'}, {"debug", required_argument, nullptr, 'd'},
        {"trace", required_argument, nullptr, 't'},     {"dump-trace", no_argument, nullptr, 'T'},
        {"quiet-registrations", no_argument, nullptr, 'q'}, {"show-request-after", no_argument, nullptr, 'A'},
        {"commit-cb", required_argument, nullptr, 'C'}, {"discard-cb", required_argument, nullptr, 'X'},
        {"fail-write", required_argument, nullptr, 'F'}, {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        switch (c) {
        case 'p': o.plugin = optarg; break;
        case 'k':
            if (!parse_kind(optarg, &o.kind)) {
                fprintf(stderr, "yfwmap: --kind %s: not a request kind (0 get-config, 1 edit, 8 copy, 10 get, 15 edit)\n",
                        optarg);
                usage();
                return 2;
            }
            break;
        case 'r': o.request = optarg; break;
        case 'R':
            o.reply = optarg;
            o.replies.push_back(optarg);
            break;
        case 'S': o.reply_store = true; break;
        case 'c': o.commit = true; break;
        case 'o': o.bind_ov = optarg; break;
        case 'v': {
            const char *eq = strchr(optarg, '=');
            if (!eq) {
                o.bind_vo = optarg;
                break;
            }
            if (eq == optarg || !eq[1]) {
                usage();
                return 2;
            }
            o.bind_tops.emplace_back(std::string((const char *)optarg, eq), eq + 1);
            break;
        }
        case 'n': {
            const char *eq = strchr(optarg, '=');
            if (!eq) {
                usage();
                return 2;
            }
            o.modules[std::string((const char *)optarg, eq)] = eq + 1;
            break;
        }
        case 'O': o.options = (uint32_t)strtoul(optarg, nullptr, 0); break;
        case 'D': o.data_type = (uint32_t)strtoul(optarg, nullptr, 0); break;
        case 'd': o.debug = atoi(optarg); break;
        case 't': o.trace = optarg; break;
        case 'T': o.dump_trace = true; break;
        case 'q': o.quiet_regs = true; break;
        case 'A': o.show_request = true; break;
        case 'C': o.commit_cb = optarg; break;
        case 'X': o.discard_cb = optarg; break;
        // The framework fails the Nth tree write of the request (0: none)
        // and the status lines tell how many writes were made.
        case 'F': setenv("YFW_TEST_FAIL_WRITE", optarg, 1); break;
        default: usage(); return 2;
        }
    }
    if (o.plugin.empty() || o.request.empty()) {
        usage();
        return 2;
    }
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    yfw_map_ctx ctx = yfw_request_new(o.kind);
    ctx->request->request_msg->option_flags = o.options;
    ctx->request->request_msg->data_selector = o.data_type;
    ctx->debug.level = o.debug;
    ovra_log_filter *filter = ovra_log_filter_new(stdout);
    ctx->err_filter = filter;
    ctx->trc_filter = filter;
    if (!o.trace.empty()) {
        ctx->trace_buf = yfw_trace_buffer_open(o.trace.c_str());
        if (!ctx->trace_buf) {
            fprintf(stderr, "yfwmap: cannot open trace buffer %s\n", o.trace.c_str());
            return 2;
        }
        ctx->trace_on = 1;
    }
    int rc = 0;

    // The plug-in, its entry point (yfw_<lib>_init) and registrations.
    std::string err;
    yfw::Registry registry;
    void *lib = nullptr;
    const char *base = strrchr(o.plugin.c_str(), '/');
    printf("plugin: %s\n", base ? base + 1 : o.plugin.c_str());
    if (!registry.load(o.plugin, o.plugin == g_read_plugin ? &g_read_names : nullptr, &err)) {
        rc = refuse(ctx, YFW_MAP_ERR_INVALID_ARGS, err);
        goto done;
    }
    lib = registry.libs().back().handle;
    {
        for (const auto &init : registry.libs().back().inits)
            printf("init: %s = %d\n", init.first.c_str(), init.second);
        const std::vector<yfw::Registration> &regs = registry.regs();
        for (const yfw::Registration &g : regs)
            if (!o.quiet_regs)
                printf("registration: %s \"%s\" native=%s {%s} oc=%s {%s} oc-to-native=%s native-to-oc=%s "
                       "word=%u primary=%u\n",
                       g.fn.c_str(), g.rec.description, g.rec.native_top, g.rec.native_ns, g.rec.oc_top, g.rec.oc_ns,
                       symbol_name((void *)g.rec.oc_to_native_fn).c_str(),
                       symbol_name((void *)g.rec.native_to_oc_fn).c_str(), g.rec.reg_word_a, g.rec.primary_flag);
        yfw_map_walker_fn bound_ov = nullptr, bound_vo = nullptr;
        if (!o.bind_ov.empty() && !(bound_ov = (yfw_map_walker_fn)dlsym(lib, o.bind_ov.c_str()))) {
            rc = refuse(ctx, YFW_MAP_ERR_INVALID_ARGS, "plug-in has no root walker " + o.bind_ov);
            goto unload;
        }
        if (!o.bind_vo.empty() && !(bound_vo = (yfw_map_walker_fn)dlsym(lib, o.bind_vo.c_str()))) {
            rc = refuse(ctx, YFW_MAP_ERR_INVALID_ARGS, "plug-in has no root walker " + o.bind_vo);
            goto unload;
        }
        std::vector<yfw_map_walker_fn> bound_tops;
        for (const auto &b : o.bind_tops) {
            auto fn = (yfw_map_walker_fn)dlsym(lib, b.second.c_str());
            if (!fn) {
                rc = refuse(ctx, YFW_MAP_ERR_INVALID_ARGS, "plug-in has no root walker " + b.second);
                goto unload;
            }
            bound_tops.push_back(fn);
        }
        if (!bound_tops.empty() && !o.bind_vo.empty()) {
            rc = refuse(ctx, YFW_MAP_ERR_INVALID_ARGS, "--bind-vo NAME and --bind-vo TOP=NAME do not mix");
            goto unload;
        }
        if (regs.empty() && !bound_ov) {
            rc = refuse(ctx, YFW_MAP_ERR_INVALID_ARGS,
                        "plug-in exports no registration function (yfw_map_reg_*) and no root walker was bound");
            goto unload;
        }

        ondel_yfw_datatree *req = load_tree(o, o.request, &err);
        if (!req) {
            rc = refuse(ctx, YFW_MAP_ERR_INVALID_ARGS, "bad request: " + err);
            goto unload;
        }
        ctx->request->root_node = req;
        // The request as registered, under a root that adds no tag text.
        ctx->request->reg_dup_datatree = yfw_tree_copy_under_root(req);
        printf("request: kind=%u\n", o.kind);
        yfw_tree_print(stdout, req);
        const yfw::Registration *g = registry.find(true, req);
        yfw_map_walker_fn ov = bound_ov ? bound_ov : (g ? g->rec.oc_to_native_fn : nullptr);
        if (!ov) {
            rc = refuse(ctx, YFW_MAP_ERR_UNSUPPORTED,
                        std::string("no registration for ") + (req->tag ? req->tag : "?") + " {" +
                            (req->ns ? req->ns : "") + "}");
            yfw_tree_free(ctx->request->reg_dup_datatree);
            ctx->request->reg_dup_datatree = nullptr;
            yfw_tree_free(req);
            goto unload;
        }
        ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
        printf("oc-to-native: %s\n", bound_ov ? o.bind_ov.c_str() : g->fn.c_str());
        fflush(stdout);
        zumet s = ov(ctx, req, native);
        fflush(stdout);
        print_status(ctx, s);
        if (yfw_request_hierarchy_depth(ctx) != 0)
            printf("warning: walk left %d hierarchy or instance-stack entries\n", yfw_request_hierarchy_depth(ctx));
        if (!bound_tops.empty())
            trim_warning(ctx);
        printf("native:\n");
        yfw_tree_print(stdout, native);
        if (o.show_request) {
            printf("request after walk:\n");
            yfw_tree_print(stdout, req);
        }
        rc = s == 0 ? 0 : 1;
        bool read = o.kind == YFW_MAP_REQ_GET_CONFIG || o.kind == YFW_MAP_REQ_GET;
        if (!o.commit_cb.empty() || !o.discard_cb.empty()) {
            s = end_of_edit(o, lib, ctx, s);
            rc = s == 0 ? rc : 1;
        }
        if (s == 0 && o.commit && !read) {
            std::string e2;
            yfw::Store store;
            std::vector<yfw::StoreOp> ops;
            if (store.edit_ops(native, &ops, &e2) && store.apply(ops, &e2)) {
                printf("commit: done\n");
            } else {
                printf("commit: not done: %s\n", e2.c_str());
                rc = 1;
            }
        }
        if (s == 0 && read && !bound_tops.empty() && (!o.replies.empty() || o.reply_store)) {
            rc = run_tops(o, bound_tops, ctx, native);
        } else if (s == 0 && read && (!o.reply.empty() || o.reply_store)) {
            ondel_yfw_datatree *reply = nullptr;
            std::string e2;
            if (o.reply_store) {
                reply = yfw::Store().read_first(
                    native, [&](const ondel_yfw_datatree *t) { return bound_vo || registry.find(false, t); }, &e2);
            } else {
                reply = load_tree(o, o.reply, &e2);
            }
            if (!reply) {
                printf("reply: not read: %s\n", e2.c_str());
                rc = 1;
            } else {
                clear_errors(ctx);
                const yfw::Registration *rg = registry.find(false, reply);
                yfw_map_walker_fn vo = bound_vo ? bound_vo : (rg ? rg->rec.native_to_oc_fn : nullptr);
                if (!vo) {
                    printf("native-to-oc: -\n");
                    rc = refuse(ctx, YFW_MAP_ERR_UNSUPPORTED,
                                std::string("no registration for native ") + (reply->tag ? reply->tag : "?"));
                } else {
                    zumet s2 = run_walker("native-to-oc", bound_vo ? o.bind_vo.c_str() : rg->fn.c_str(), vo, ctx,
                                          reply, "oc");
                    rc = s2 == 0 ? 0 : 1;
                }
                yfw_tree_free(reply);
            }
        }
        yfw_tree_free(native);
        yfw_tree_free(ctx->request->reg_dup_datatree);
        ctx->request->reg_dup_datatree = nullptr;
        ctx->request->root_node = nullptr;
        yfw_tree_free(req);
    }
unload:
    registry.cleanup();
    dlclose(lib);
done:
    fflush(stdout);
    if (o.dump_trace && !o.trace.empty()) {
        printf("trace:\n");
        fflush(stdout);
        yfw_trace_buffer_dump(o.trace.c_str(), stdout);
    }
    fflush(stdout);
    yfw_trace_buffer_close(ctx->trace_buf);
    yfw_request_free(ctx);
    ovra_log_filter_free(filter);
    return rc;
}

// A case's child ends as exit would end it, leak check included, but
// without the exit handlers: taking the plug-in's many sanitizer-registered
// globals off one by one cost more than most cases.
[[noreturn]] void end_case(int rc)
{
#if YFWMAP_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    fflush(nullptr);
    _exit(rc);
}

// Many cases against one plug-in: the plug-in is loaded once here and each
// case runs in a forked child exactly as a process of its own would, so no
// case sees another's state. A case line is "<output file>\t<arg>\t<arg>...";
// one "case <n> status <s>" line per case is printed at the end.
int run_cases(const std::string &plugin, const std::string &file, int jobs)
{
    std::ifstream in(file);
    if (!in) {
        fprintf(stderr, "yfwmap: cannot read cases %s\n", file.c_str());
        return 2;
    }
    std::vector<std::vector<std::string>> cases;
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        std::vector<std::string> f;
        std::istringstream ls(line);
        for (std::string a; std::getline(ls, a, '\t');)
            f.push_back(a);
        cases.push_back(f);
    }
    // A plug-in that cannot be read or loaded is reported by each case as usual.
    std::string err, image;
    {
        FILE *f = fopen(plugin.c_str(), "rb");
        if (f) {
            char buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                image.append(buf, n);
            fclose(f);
        }
    }
    if (!image.empty() &&
        yfw::elf_exported_names((const unsigned char *)image.data(), image.size(), &g_read_names, &err)) {
        sort_unique(&g_read_names);
        g_read_plugin = plugin;
    }
    dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#if YFWMAP_LEAK_CHECK
    // Maps every global range once here, so each child's leak check reads
    // them without faulting them in again (most of a check's cost).
    __lsan_do_recoverable_leak_check();
#endif
    fflush(nullptr);
    std::map<pid_t, size_t> running;
    std::vector<int> status(cases.size(), -1);
    auto reap = [&] {
        int ws = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &ws, 0)) < 0 && errno == EINTR)
            ;
        if (pid <= 0)
            return false;
        auto it = running.find(pid);
        if (it != running.end()) {
            status[it->second] = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            running.erase(it);
        }
        return true;
    };
    for (size_t i = 0; i < cases.size(); i++) {
        while ((int)running.size() >= jobs && reap())
            ;
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(cases[i][0].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0)
                _exit(2);
            dup2(fd, 1);
            close(fd);
            std::vector<std::string> args = {"yfwmap", "--plugin", plugin};
            args.insert(args.end(), cases[i].begin() + 1, cases[i].end());
            std::vector<char *> av;
            for (std::string &a : args)
                av.push_back(a.data());
            av.push_back(nullptr);
            optind = 1;
            int rc = run_case((int)args.size(), av.data());
            fflush(stdout);
            end_case(rc);
        }
        if (pid < 0) {
            perror("yfwmap: fork");
            continue;
        }
        running[pid] = i;
    }
    while (!running.empty() && reap())
        ;
    for (size_t i = 0; i < cases.size(); i++)
        printf("case %zu status %d\n", i, status[i]);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
    if (argc >= 2 && strcmp(argv[1], "--cases") == 0) {
        std::string file, plugin;
        int jobs = 8;
        for (int i = 1; i + 1 < argc; i += 2) {
            if (strcmp(argv[i], "--cases") == 0)
                file = argv[i + 1];
            else if (strcmp(argv[i], "--plugin") == 0)
                plugin = argv[i + 1];
            else if (strcmp(argv[i], "--jobs") == 0)
                jobs = std::max(1, atoi(argv[i + 1]));
        }
        if (file.empty() || plugin.empty()) {
            usage();
            return 2;
        }
        return run_cases(plugin, file, jobs);
    }
    return run_case(argc, argv);
}
