// libhestra loaded with dlopen: its exports against the names its callers
// use (test data, not the generator's list), the module flags that must
// not outlive a request, a process entry without its child array, and the
// context dump.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tessa_test.h"
#include "yfw_request.h"

namespace {

// Namespace given to the openconfig system nodes the tests build. Tests on nodes of another module
// spell out their own namespace, because walkers choose their answer by it: the alarm entry
// refuses a merge edit in its own namespace with YFW_MAP_ERR_UNSUPPORTED and one in a foreign
// namespace with YFW_MAP_ERR_AUGMENT.
const char *OC = "http://openconfig.net/yang/system";

// The path is used for dlopen as well as for the nm and readelf runs, so the symbols listed are
// those of the file that gets loaded.
std::string lib_path() { return tessa_test::bin_path("../lib/libhestra.so"); }

// Owns one dlopen handle for the length of a test. A failed load leaves h null without any report,
// so a test asserts on the handle, or on a symbol looked up through it, before it calls into the
// library.
struct Lib {
    // RTLD_NOW resolves every function reference at load, so an undefined one fails here and not
    // in the middle of a test. RTLD_NODELETE keeps the library mapped after dlclose: its globals,
    // such as is_ocsystem_dns_oper, keep their values from one test to the next within a process,
    // and a test that depends on one must set it first.
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    // F may be a function pointer or a data pointer, as with the int flag of the DNS tests. The
    // cast checks nothing, so the caller's type must match the exported symbol. A name that is not
    // found gives null.
    template <typename F> F fn(const char *name) { return (F)dlsym(h, name); }
};

// One request with its own output tree and captured log. The members initialise in declaration
// order, and that order matters: the stream needs log and loglen, and the filter needs the stream.
// The stream keeps the addresses of log and loglen, so a Req must stay where it was built and must
// not be copied.
struct Req {
    yfw_map_ctx ctx;
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    char *log = nullptr;
    size_t loglen = 0;
    // open_memstream writes the buffer address and length back through these two pointers.
    // Declared after the stream, log and loglen would be reset by their own initialisers once the
    // stream had started to use them.
    FILE *logf = open_memstream(&log, &loglen);
    ovra_log_filter *filter = ovra_log_filter_new(logf);
    explicit Req(uint32_t kind) : ctx(yfw_request_new(kind))
    {
        // Errors and traces share one filter and so one buffer, which lets logged() find both
        // kinds of line in the order they were written.
        ctx->err_filter = filter;
        ctx->trc_filter = filter;
        ctx->debug.level = 3;
    }
    ~Req()
    {
        // Users go before what they use: the request before the filter it points to, the filter
        // before its stream, and the stream before its buffer. fclose may still move or grow the
        // buffer, so log can be freed only after it.
        yfw_tree_free(out);
        yfw_request_free(ctx);
        ovra_log_filter_free(filter);
        fclose(logf);
        free(log);
    }
    std::string logged()
    {
        // log and loglen are valid only after a flush or close. The text runs from the start of
        // the request and is not reset by reading, so a test that counts the lines of one call
        // needs a fresh Req for that call.
        fflush(logf);
        return std::string(log, loglen);
    }
    std::string tree()
    {
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        yfw_tree_print(f, out);
        // Closing the stream completes buf and len, so the string is built after it. The buffer
        // belongs to the caller and is freed here. An output tree that nothing was written to
        // prints as the empty string, which the tests use to show that a refused call left no
        // trace.
        fclose(f);
        std::string s(buf, len);
        free(buf);
        return s;
    }
};

// Every name callers use is exported with its binding; nothing else is.
size_t check_exports(const std::string &lib, const std::string &list_file)
{
    // nm prints one "address type name" line for each defined dynamic symbol. The maps built from
    // it and from the list are compared in both directions: listed names against the exports, then
    // exports against the list.
    std::string nm;
    EXPECT_EQ(tessa_test::run_capture({"/usr/bin/nm", "-D", "--defined-only", lib}, &nm), 0);
    std::map<std::string, char> have;
    std::istringstream in(nm);
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string addr, type, name;
        // A line with fewer than three fields is skipped. Only the first character of the type is
        // kept, for example 'T' for a strong function and 'W' for a weak one.
        if (w >> addr >> type >> name)
            have[name] = type[0];
    }
    std::ifstream list(tessa_test::src_path(list_file));
    std::set<std::string> listed;
    // Counts the entries that must be exported, whether or not they are found. The callers compare
    // it with a lower bound, so a list file that could not be opened, which yields 0, fails the
    // test and does not pass as an empty list.
    size_t required = 0;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream w(line);
        std::string bind, name;
        w >> bind >> name;
        // Recorded before the binding is looked at, so the closing loop accepts "-" and "S" names
        // as known. An exported "-" name is therefore reported once, with its own message.
        listed.insert(name);
        auto it = have.find(name);
        if (bind == "-") {
            EXPECT_EQ(it, have.end()) << name << " is code of another walker and must not be exported";
            continue;
        }
        // An "S" name may be exported or not: it is neither counted as required nor reported by
        // the closing loop.
        if (bind == "S")
            continue;
        required++;
        if (it == have.end()) {
            ADD_FAILURE() << name << " is not exported";
            continue;
        }
        // Function bindings must match exactly, so a "T" entry exported as 'W' fails. With another
        // letter in the list any of the four types will do, since a variable moves between 'B' and
        // 'D' merely by gaining or losing a non-zero initial value.
        if (bind == "T" || bind == "W")
            EXPECT_EQ(it->second, bind[0]) << name;
        else
            EXPECT_TRUE(it->second == 'T' || it->second == 'W' || it->second == 'B' || it->second == 'D') << name;
    }
    // The other direction: an export that nobody listed fails here, so a new exported function
    // needs a line in the list file.
    for (const auto &[name, type] : have)
        EXPECT_TRUE(listed.count(name)) << name << " (" << type << ") is exported but in no list";
    return required;
}

TEST(HestraExports, MatchTheNamesOfTheTables)
{
    // The bound is well below an exact count on purpose of the check: it only has to show that the
    // list was read and is of the expected size.
    EXPECT_GT(check_exports(lib_path(), "manageability/yang/framework/mapping/oc-system/test/expected_exports.txt"),
              300u);
}

// libhestra_aaa: the conversions, the method-list state and the shared
// look-up; libhestra names it as a needed library.
TEST(HestraExports, AaaLibraryMatchesTheNamesOfTheTables)
{
    EXPECT_GT(check_exports(tessa_test::bin_path("../lib/libhestra_aaa.so"),
                            "manageability/yang/framework/mapping/oc-system/test/expected_exports_aaa.txt"),
              20u);
    std::string dyn;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/readelf", "-d", lib_path()}, &dyn), 0);
    // readelf prints a needed library's name in square brackets. Searching with the brackets keeps
    // a longer name that merely contains this one from matching.
    EXPECT_NE(dyn.find("[libhestra_aaa.so]"), std::string::npos) << dyn;
}

// Both libraries export checkVeskPathExists and link each other; each
// one's own calls bind to its own body (no relocation through the dynamic
// name), while the two exports stay apart.
TEST(HestraExports, CheckVeskPathExistsIsNotInterposed)
{
    for (const std::string &lib : {lib_path(), tessa_test::bin_path("../lib/libhestra_aaa.so")}) {
        std::string rel;
        // A call that went through the dynamic name would leave a relocation entry naming the
        // symbol in the library that makes the call. The W option stops readelf from shortening
        // long symbol names, which could hide such an entry from the search below.
        ASSERT_EQ(tessa_test::run_capture({"/usr/bin/readelf", "-rW", lib}, &rel), 0);
        EXPECT_EQ(rel.find("checkVeskPathExists"), std::string::npos) << lib;
    }
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(h, nullptr) << dlerror();
    // RTLD_NOLOAD returns a handle only when the library is already in the process. A non-null
    // result thus shows that loading libhestra brought in this very file, and the addresses below
    // come from the copy libhestra is linked with.
    void *a = dlopen(tessa_test::bin_path("../lib/libhestra_aaa.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(a, nullptr) << dlerror();
    // dlsym on a handle searches the library and then its dependencies. If libhestra did not
    // define the function itself, this look-up would still succeed with the body from
    // libhestra_aaa, and only the comparison of the two addresses would show it.
    void *in_hestra = dlsym(h, "checkVeskPathExists");
    void *in_aaa = dlsym(a, "checkVeskPathExists");
    EXPECT_NE(in_hestra, nullptr);
    EXPECT_NE(in_aaa, nullptr);
    EXPECT_NE(in_hestra, in_aaa);
    // The RTLD_NOLOAD open took a reference of its own, so both handles are closed.
    dlclose(a);
    dlclose(h);
}

// A DNS state read sets its flag; the next request's configuration read
// still converts. Within one request the configuration conversion after
// the state conversion is skipped, as before.
TEST(HestraFlags, DnsStateFlagLastsOneRequest)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto oper_root = lib.fn<yfw_map_walker_fn>("ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_lvla_ocdns");
    auto cfg_root = lib.fn<yfw_map_walker_fn>("ymap_vo_ocsystem_zorvanekelvoveskipdomaincfg_lvla_ipdomain");
    auto sys_root = lib.fn<yfw_map_walker_fn>("ymap_ov_ocsystem_openconfigsystem_lvla_system");
    // A data symbol: the pointer leads to the library's own variable, so each read through it
    // shows what the walkers have just done to it.
    int *flag = lib.fn<int *>("is_ocsystem_dns_oper");
    ASSERT_TRUE(oper_root && cfg_root && sys_root && flag);
    std::string dns_oper = yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-oc-dns-oper");
    std::string domain = yfw_map_native_ns("Zorvane-Kelvo-Vesk-ip-domain-cfg");
    // Both input trees are built once and read by both requests, so a different result in the
    // second request cannot come from different input.
    ondel_yfw_datatree *oper = yfw_tree_new("oc-dns", nullptr, dns_oper.c_str());
    ondel_yfw_datatree *cfg = yfw_tree_new("ip-domain", nullptr, domain.c_str());
    ondel_yfw_datatree *vrf = yfw_tree_add_child(yfw_tree_add_child(cfg, "vrfs", nullptr, domain.c_str()), "vrf",
                                                 nullptr, domain.c_str());
    yfw_tree_add_child(vrf, "vrf-name", "default", domain.c_str());
    yfw_tree_add_child(vrf, "name", "example.com", domain.c_str());
    {
        Req r(YFW_MAP_REQ_GET);
        ondel_yfw_datatree *sys = yfw_tree_new("system", nullptr, OC);
        ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
        // The system root walker runs first to start the request with the flag cleared, whatever
        // an earlier test in this process left in it.
        ASSERT_EQ(sys_root(r.ctx, sys, native), 0u);
        ASSERT_EQ(oper_root(r.ctx, oper, r.out), 0u);
        EXPECT_EQ(*flag, 1);
        // The skip is not an error: the walker answers 0 and the only sign of it is that
        // domain-name does not appear in the output.
        EXPECT_EQ(cfg_root(r.ctx, cfg, r.out), 0u);
        EXPECT_EQ(r.tree().find("domain-name"), std::string::npos) << "same request: skipped";
        // Runs the state conversion once more so that the request ends with the flag set, whatever
        // the configuration walk did to it. Without that, the check for 0 in the next request
        // could pass without the root walker clearing anything.
        ASSERT_EQ(oper_root(r.ctx, oper, r.out), 0u);
        yfw_tree_free(sys);
        yfw_tree_free(native);
    }
    {
        // The next request: its root walker starts with the flag cleared.
        Req r(YFW_MAP_REQ_GET_CONFIG);
        ondel_yfw_datatree *sys = yfw_tree_new("system", nullptr, OC);
        ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
        ASSERT_EQ(sys_root(r.ctx, sys, native), 0u);
        EXPECT_EQ(*flag, 0);
        EXPECT_EQ(cfg_root(r.ctx, cfg, r.out), 0u);
        // The same cfg tree that gave nothing above now yields the domain name, so the flag alone
        // made the difference.
        EXPECT_NE(r.tree().find("domain-name = \"example.com\""), std::string::npos) << r.tree();
        yfw_tree_free(sys);
        yfw_tree_free(native);
    }
    yfw_tree_free(oper);
    yfw_tree_free(cfg);
}

// A read whose process entry claims children without an array is refused
// as on edits, never walked.
TEST(HestraProcesses, EntryWithoutChildArrayIsRefusedOnReads)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto walker = lib.fn<yfw_map_walker_fn>("ymap_ov_ocsystem_openconfigsystem_lvla_system_processes_process");
    ASSERT_TRUE(walker);
    for (uint32_t kind : {YFW_MAP_REQ_GET_CONFIG, YFW_MAP_REQ_GET, YFW_MAP_REQ_EDIT}) {
        Req r(kind);
        ondel_yfw_datatree *e = yfw_tree_new("process", nullptr, OC);
        // The real child fields are kept aside because the node is about to be given a shape that
        // does not match its memory. They are put back before yfw_tree_free, which must see the
        // node as it was built.
        ondel_yfw_datatree *saved = e->children;
        uint32_t saved_count = e->child_count;
        // The flag and a count of 2 announce children while the array is null. A walker that
        // trusted the count would read children[0] through a null pointer, so it has to test the
        // array before its loop.
        e->flags |= YFW_NODE_CHILDREN;
        e->child_count = 2;
        e->children = nullptr;
        EXPECT_EQ(walker(r.ctx, e, r.out), YFW_MAP_ERR_NO_CHILDREN) << kind;
        EXPECT_NE(r.logged().find("Failed to get subtrees!"), std::string::npos) << kind;
        // A depth of 0 shows that the early return also undid whatever the walker had entered in
        // the request's hierarchy.
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0) << kind;
        EXPECT_EQ(r.tree(), "") << kind;
        // ~ works on an int after promotion; the cast brings the mask back to the width of flags.
        e->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        e->children = saved;
        e->child_count = saved_count;
        yfw_tree_free(e);
    }
}

// How often a line text follows "ctx=%p," in a log.
size_t lines_of(const std::string &log, const char *text)
{
    size_t n = 0;
    // The comma before and the newline after make the text match a whole message. With "End",
    // ",End\n" counts, while ",End of list\n" or "Append\n" does not. A text that never occurs
    // gives 0.
    const std::string t = std::string(",") + text + "\n";
    for (size_t at = log.find(t); at != std::string::npos; at = log.find(t, at + 1))
        n++;
    return n;
}

// The CPU record hooks and augment entries called straight: each writes
// its Start and End lines (the list hook whatever its stitch answers, here
// outside a walk); a missing output tree is refused after Start, with no
// End line.
TEST(HestraCpuNative, HooksAndAugmentEntriesTraceStartAndEnd)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const std::string p = "ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemcpuoper_";
    const std::string cpu_ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-ocsystem-cpu-oper");
    // cont selects the container-hook signature, which has one more argument. stitch marks the
    // list hook, whose status is left unchecked because it depends on a surrounding walk that is
    // absent here.
    struct Case {
        const char *name;
        bool cont;
        bool stitch = false;
    };
    for (const Case &c : {Case{"leaf_lvla_ocsystemcpu_total_instant", false}, Case{"leaf_lvla_ocsystemcpu_cpus_index", false},
                          Case{"cont_lvla_ocsystemcpu_state_total", true}, Case{"cont_lvla_ocsystemcpu", true},
                          Case{"list_lvla_ocsystemcpu_cpuses_cpus", false, true},
                          Case{"lvla_ocsystemcpu_state_total_parse_augments", false},
                          Case{"lvla_ocsystemcpu_parse_augments", false}}) {
        // The same symbol is looked up under both signatures, but only the one chosen by c.cont
        // may be called: the other would put the output tree in the wrong argument position. As
        // the name is the same, testing one pointer for null covers both.
        auto leaf = lib.fn<yfw_map_walker_fn>((p + c.name).c_str());
        auto cont = lib.fn<yfw_map_cont_hook_fn>((p + c.name).c_str());
        ASSERT_TRUE(leaf) << c.name;
        auto call = [&](yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *out) {
            return c.cont ? cont(ctx, n, 0, out) : leaf(ctx, n, out);
        };
        // Every hook gets the same "instant" leaf, even where its name belongs to another node;
        // the test is about trace lines and argument checks, not about converted values.
        ondel_yfw_datatree *n = yfw_tree_new("instant", "7", cpu_ns.c_str());
        {
            // A new Req for each call keeps the log to that call, so the expected count of 1 is
            // exact.
            Req r(YFW_MAP_REQ_GET);
            const zumet s = call(r.ctx, n, r.out);
            if (!c.stitch)
                EXPECT_EQ(s, 0u) << c.name;
            EXPECT_EQ(lines_of(r.logged(), "Start"), 1u) << c.name << r.logged();
            EXPECT_EQ(lines_of(r.logged(), "End"), 1u) << c.name << r.logged();
        }
        {
            Req r(YFW_MAP_REQ_GET);
            // The order of steps in the hook shows here: Start is written before the arguments are
            // checked, and the refusal returns before End.
            EXPECT_EQ(call(r.ctx, n, nullptr), YFW_MAP_ERR_INVALID_ARGS) << c.name;
            EXPECT_EQ(lines_of(r.logged(), "Start"), 1u) << c.name << r.logged();
            EXPECT_EQ(lines_of(r.logged(), "Invalid arguments passed!"), 1u) << c.name << r.logged();
            EXPECT_EQ(lines_of(r.logged(), "End"), 0u) << c.name << r.logged();
        }
        yfw_tree_free(n);
    }
}

// The CPU and alarm subtrees are state only: their walkers take a child on
// a get alone.
// On an edit (a delete with a subtree included) or a copy a child is an
// unsupported tag, named as the error node; a get-config passes it over.
TEST(HestraStateWalkers, ChildrenAreTakenOnGetsOnly)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    // A walker, the tag of the node it is called on, and the tag of a child that it would take on
    // a get.
    struct Case {
        const char *walker, *parent, *child;
    };
    for (const Case &c : {Case{"lvla_system_cpus", "cpus", "cpu"}, Case{"lvla_system_cpu_state", "state", "total"},
                          Case{"lvla_system_state_total", "total", "instant"},
                          Case{"lvla_system_alarms", "alarms", "alarm"}}) {
        auto walker = lib.fn<yfw_map_walker_fn>((std::string("ymap_ov_ocsystem_openconfigsystem_") + c.walker).c_str());
        ASSERT_TRUE(walker) << c.walker;
        // Each walker runs with 2 operations on 4 request kinds, 8 runs in all. YFW_MAP_REQ_GET is
        // left out because it is the kind on which the child is taken.
        for (uint32_t op : {YFW_MAP_OP_MERGE, YFW_MAP_OP_DELETE}) {
            for (uint32_t kind : {YFW_MAP_REQ_EDIT, YFW_MAP_REQ_EDIT2, YFW_MAP_REQ_COPY, YFW_MAP_REQ_GET_CONFIG}) {
                Req r(kind);
                ondel_yfw_datatree *n = yfw_tree_new(c.parent, nullptr, OC);
                // The operation sits on the parent, while the child carries none of its own; the
                // expected answer depends on the request kind and is the same for merge and
                // delete.
                yfw_tree_set_op(n, op);
                yfw_tree_add_child(n, c.child, nullptr, OC);
                const bool read = kind == YFW_MAP_REQ_GET_CONFIG;
                // The unsupported child is logged in either case; only the status differs, 0 for
                // get-config and YFW_MAP_ERR_UNSUPPORTED for the edits and the copy.
                EXPECT_EQ(walker(r.ctx, n, r.out), read ? 0u : YFW_MAP_ERR_UNSUPPORTED) << c.walker << kind << op;
                EXPECT_NE(r.logged().find(std::string("Unsupported tag `") + c.child + "` is specified"),
                          std::string::npos)
                    << c.walker << r.logged();
                if (!read) {
                    // The error node is the child that was refused and not the parent the walker
                    // was called with.
                    ASSERT_TRUE(r.ctx->request->error_node_name) << c.walker;
                    EXPECT_STREQ(r.ctx->request->error_node_name, c.child) << c.walker;
                }
                EXPECT_EQ(r.tree(), "") << c.walker;
                EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0) << c.walker;
                yfw_tree_free(n);
            }
        }
    }
}

// The alarm-state augmentation's entry: its own module's node is refused
// on edits and passed over on reads, another module's goes to its augment
// hook, a node without tag is refused at once; once the node's children
// are taken no way out writes an End line.
TEST(HestraAlarmAugment, EntryAnswersWithoutEndLine)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto entry = lib.fn<yfw_map_walker_fn>("ymap_ov_ocsystem_openconfigalarms_augment_lvla_state");
    ASSERT_TRUE(entry);
    const char *ALARMS = "http://openconfig.net/yang/alarms";
    // ns chooses the branch taken by the entry. A null ns stands for the node without tag, and a
    // null error_node means that the request must name none.
    struct Case {
        const char *ns;
        uint32_t kind, op;
        zumet status;
        const char *line, *error_node;
    };
    // The namespace decides first. In the alarms namespace a get passes with 0 and an edit gives
    // YFW_MAP_ERR_UNSUPPORTED. In a foreign namespace a merge edit gives YFW_MAP_ERR_AUGMENT with
    // the node named, while a delete or a get-config gives 0 and names nothing.
    for (const Case &c : {
             Case{ALARMS, YFW_MAP_REQ_GET, YFW_MAP_OP_MERGE, 0, "Unsupported tag `state` is specified", nullptr},
             Case{ALARMS, YFW_MAP_REQ_EDIT, YFW_MAP_OP_MERGE, YFW_MAP_ERR_UNSUPPORTED,
                  "Unsupported tag `state` is specified", "state"},
             Case{"urn:example:other", YFW_MAP_REQ_EDIT, YFW_MAP_OP_MERGE, YFW_MAP_ERR_AUGMENT, "Processing tag 'state'",
                  "state"},
             Case{"urn:example:other", YFW_MAP_REQ_EDIT, YFW_MAP_OP_DELETE, 0, "Processing tag 'state'", nullptr},
             Case{"urn:example:other", YFW_MAP_REQ_GET_CONFIG, YFW_MAP_OP_MERGE, 0, "Processing tag 'state'", nullptr},
             Case{nullptr, YFW_MAP_REQ_GET, YFW_MAP_OP_MERGE, YFW_MAP_ERR_NO_CHILDREN, "Tag name is not available!",
                  nullptr},
         }) {
        Req r(c.kind);
        ondel_yfw_datatree *n = yfw_tree_new("state", nullptr, c.ns ? c.ns : ALARMS);
        yfw_tree_set_op(n, c.op);
        // The node is built with a tag and loses it only for the call. The pointer is kept and put
        // back afterwards, so the string is released together with the tree.
        char *tag = n->tag;
        if (!c.ns)
            n->tag = nullptr;
        EXPECT_EQ(entry(r.ctx, n, r.out), c.status) << c.line << c.kind;
        const std::string log = r.logged();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(lines_of(log, "End"), 0u) << log;
        // The tag is tested before the entry announces it, so the refused node leaves no
        // "Processing tag" line.
        if (!c.ns)
            EXPECT_EQ(log.find("Processing tag"), std::string::npos) << log;
        if (c.error_node) {
            ASSERT_TRUE(r.ctx->request->error_node_name);
            EXPECT_STREQ(r.ctx->request->error_node_name, c.error_node);
        } else {
            EXPECT_EQ(r.ctx->request->error_node_name, nullptr) << log;
        }
        EXPECT_EQ(r.tree(), "");
        n->tag = tag;
        yfw_tree_free(n);
    }
}

// The hand-written local-MAC mapping writes what the config routing-mac
// hook writes, on reads, merges and deletes, with one End line more.
TEST(HestraMac, LocalMacIsTheRoutingMacHook)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto hook = lib.fn<yfw_map_walker_fn>("ymap_ov_ocsystem_openconfigsystem_leaf_lvla_system_config_routingmac");
    auto hand = lib.fn<yfw_map_walker_fn>("oc_vesk_system_config_local_mac");
    ASSERT_TRUE(hook && hand);
    // op is a signed int so that -1 can mean that the leaf gets no operation at all, which is not
    // the same as giving it one with the value 0.
    struct Case {
        uint32_t kind;
        int op; // -1: none
    };
    for (const Case &c : {Case{YFW_MAP_REQ_GET, -1}, Case{YFW_MAP_REQ_GET_CONFIG, -1}, Case{YFW_MAP_REQ_EDIT, YFW_MAP_OP_MERGE},
                          Case{YFW_MAP_REQ_EDIT, YFW_MAP_OP_DELETE}}) {
        ondel_yfw_datatree *leaf = yfw_tree_new("routing-mac", "00:11:22:33:44:55", OC);
        if (c.op >= 0)
            yfw_tree_set_op(leaf, (uint32_t)c.op);
        // Two requests of the same kind keep the outputs and logs of the two functions apart, so
        // they can be compared as text.
        Req a(c.kind), b(c.kind);
        EXPECT_EQ(hook(a.ctx, leaf, a.out), 0u);
        EXPECT_EQ(hand(b.ctx, leaf, b.out), 0u);
        EXPECT_EQ(a.tree(), b.tree()) << c.kind << " " << c.op;
        // Two empty trees would also be equal, so this makes sure that the hook wrote something
        // for the comparison to rest on.
        EXPECT_NE(a.tree().find("address"), std::string::npos) << a.tree();
        // Unlike lines_of, this looks for ",End" without a newline, so End lines with more text
        // after them count too. If the hook's log holds 2, the hand-written mapping's must hold 3.
        auto ends = [](const std::string &s) {
            size_t n = 0;
            for (size_t at = s.find(",End"); at != std::string::npos; at = s.find(",End", at + 1))
                n++;
            return n;
        };
        EXPECT_EQ(ends(b.logged()), ends(a.logged()) + 1) << a.logged() << "\n" << b.logged();
        // The null output goes to a request of its own, so the logs compared above are not changed
        // by it.
        Req d(c.kind);
        EXPECT_EQ(hand(d.ctx, leaf, nullptr), YFW_MAP_ERR_INVALID_ARGS);
        yfw_tree_free(leaf);
    }
}

// The debug-log error line of a context, followed by its text.
std::string err_line(yfw_map_ctx ctx, const char *text)
{
    char head[64];
    // The context address ties the line to this request. The text has to bring its own leading
    // comma: ",Tag name is not available!" gives "ERR: YFW: ctx=0x...,Tag name is not available!".
    // The head is 14 characters plus a pointer, well within 64 bytes.
    snprintf(head, sizeof head, "ERR: YFW: ctx=%p", (void *)ctx);
    return head + std::string(text);
}

// The search conversion's delete on nodes the request parser cannot make:
// a container that claims children with neither array nor count is
// logged and deletes the whole list; a node without tag is logged and
// writes nothing. Neither is an error.
TEST(HestraDns, SearchDeleteOnBrokenNodes)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto search = lib.fn<yfw_map_walker_fn>("oc_vesk_system_dns_config_search");
    ASSERT_TRUE(search);
    {
        Req r(YFW_MAP_REQ_EDIT);
        ondel_yfw_datatree *cfg = yfw_tree_new("config", nullptr, OC);
        // The operation is written into the node directly, so the YFW_NODE_OP bit has to be set
        // along with it. The children flag is set as well, while count and array stay as they were
        // for a node without children.
        cfg->op = YFW_MAP_OP_DELETE;
        cfg->flags |= YFW_NODE_OP | YFW_NODE_CHILDREN;
        EXPECT_EQ(search(r.ctx, cfg, r.out), 0u);
        EXPECT_NE(r.logged().find(err_line(r.ctx, ",Failed to get subtrees information!")),
                  std::string::npos)
            << r.logged();
        // The delete lands on the list container. No list-name appears in the output, so what is
        // deleted is the list as a whole and not one entry of it.
        EXPECT_NE(r.tree().find("lists op=delete"), std::string::npos) << r.tree();
        EXPECT_EQ(r.tree().find("list-name"), std::string::npos) << r.tree();
        cfg->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        yfw_tree_free(cfg);
    }
    {
        // The second shape is a leaf whose tag is taken away for the call. Status 0 together with
        // an empty tree means that the caller can learn of it only from the log.
        Req r(YFW_MAP_REQ_EDIT);
        ondel_yfw_datatree *leaf = yfw_tree_new("search", "example.com", OC);
        leaf->op = YFW_MAP_OP_DELETE;
        leaf->flags |= YFW_NODE_OP;
        char *tag = leaf->tag;
        leaf->tag = nullptr;
        EXPECT_EQ(search(r.ctx, leaf, r.out), 0u);
        EXPECT_NE(r.logged().find(err_line(r.ctx, ",Unable to fetch Tag name information!")),
                  std::string::npos)
            << r.logged();
        EXPECT_EQ(r.tree(), "");
        leaf->tag = tag;
        yfw_tree_free(leaf);
    }
}

// The telnet VRF list-key callbacks select the first native configuration
// entry of their table, and nothing with a count of 0 or a table without
// one; they answer 0 either way.
TEST(HestraTelnet, ListKeyCallbacksSelectTheFirstNativeEntry)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    using Pick = zumet (*)(yfw_map_ctx, int, xpath_list_type_t *);
    // All four callbacks have the same signature and must make the same choice, so they share one
    // table of cases.
    for (const char *name : {"oc_vesk_ipv4_vrf_list", "oc_vesk_ipv6_vrf_list", "oc_vesk_ipv4_vrf_vrfname",
                             "oc_vesk_ipv6_vrf_vrfname"}) {
        auto pick = lib.fn<Pick>(name);
        ASSERT_TRUE(pick) << name;
        // count is given apart from paths, so a case can offer an entry and still announce none:
        // {"/ip/x"} with count 0 must leave that entry alone.
        struct Case {
            std::vector<const char *> paths;
            int count;
            int selected; // index, -1: none
        };
        // In the first case index 0 is not native, so index 1 is chosen and index 2, though
        // native, is not. The last case shows that "/ipx/b" does not count as native: the match
        // must take in the whole first path step, not just the letters "/ip".
        for (const Case &c : {Case{{"/octelnet/a", "/ip/x", "/ip/y"}, 3, 1}, Case{{"/ip/x", "/octelnet/a"}, 2, 0},
                              Case{{"/ip/x"}, 0, -1}, Case{{"/octelnet/a", "/ipx/b"}, 2, -1}}) {
            // The vector value-initialises its entries, so selected starts at 0 and a 1 seen later
            // was set by the callback.
            std::vector<xpath_list_type_t> t(c.paths.size());
            for (size_t i = 0; i < t.size(); i++)
                snprintf(t[i].xpath, sizeof t[i].xpath, "%s", c.paths[i]);
            Req r(YFW_MAP_REQ_GET_CONFIG);
            EXPECT_EQ(pick(r.ctx, c.count, t.data()), 0u) << name;
            // With selected at -1 no index is equal to it, so every entry is expected to stay 0.
            for (size_t i = 0; i < t.size(); i++)
                EXPECT_EQ(t[i].selected, (int)i == c.selected ? 1 : 0) << name << " " << c.paths[i];
        }
    }
}

// The context dump with no node data and no list keys: five tree dumps and
// one list-index line.
TEST(HestraPrintData, EmptyContext)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto print_data = lib.fn<void (*)(yfw_map_ctx)>("print_data");
    ASSERT_TRUE(print_data);
    // No walker has run on this context, which is why each of the five trees below is printed as
    // "(none)".
    Req r(YFW_MAP_REQ_GET);
    print_data(r.ctx);
    std::string log = r.logged();
    EXPECT_EQ(r.ctx->dump_a, 1u);
    EXPECT_EQ(r.ctx->dump_b, 1u);
    for (const char *label : {"root_node", "parent_node", "current_node", "reg_dup_datatree", "plist"})
        EXPECT_NE(log.find(std::string(label) + ": (none)"), std::string::npos) << label << "\n" << log;
    EXPECT_NE(log.find("ctx->list_index 0"), std::string::npos) << log;
    // The lines for single list keys belong to a loop over the keys, so with no keys neither text
    // may appear.
    EXPECT_EQ(log.find("iteration"), std::string::npos);
    EXPECT_EQ(log.find("output_list_key"), std::string::npos);
}

// The syslog vocabularies both ways: whole-text, case-sensitive matches;
// a value with no row gives null and one error line naming it.
TEST(HestraSyslog, ValueConversions)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    using Conv = const char *(*)(yfw_map_ctx, const char *);
    // A null out means that the conversion must return null. A null line means that the log must
    // hold no "ERR:" at all; otherwise it is text the log must contain.
    struct Row {
        const char *fn, *in, *out, *line;
    };
    // The severity and console tables differ and must not be merged: "informational" is valid for
    // the first and "info" for the second, each being refused by the other. DISABLE exists for the
    // console alone. The "WARNING " row, with its trailing space, shows that a match on the
    // beginning of the text is not enough.
    const Row rows[] = {
        {"vesk_oc_syslog_severity_conversion", "informational", "INFORMATIONAL", nullptr},
        {"vesk_oc_syslog_severity_conversion", "info", nullptr, "Invalid severity leaf value 'info' specified in OC model"},
        {"vesk_oc_syslog_console_severity_conversion", "info", "INFORMATIONAL", nullptr},
        {"vesk_oc_syslog_console_severity_conversion", "informational", nullptr,
         "Invalid console severity leaf value 'informational' specified in OC model"},
        {"vesk_oc_syslog_console_severity_conversion", "disable", "DISABLE", nullptr},
        {"oc_syslog_console_severity_conversion", "DISABLE", "disable", nullptr},
        {"oc_syslog_console_severity_conversion", "INFORMATIONAL", "info", nullptr},
        {"oc_syslog_severity_conversion", "DISABLE", nullptr, "Invalid severity leaf value 'DISABLE' specified in OC model"},
        {"oc_syslog_severity_conversion", "Warning", nullptr, "Invalid severity leaf value 'Warning' specified in OC model"},
        {"oc_syslog_severity_conversion", "WARNING ", nullptr, "Invalid severity leaf value 'WARNING ' specified in OC model"},
        {"oc_syslog_severity_conversion", "", nullptr, "Invalid severity leaf value '' specified in OC model"},
        {"oc_syslog_severity_conversion", nullptr, nullptr, "Null severity leaf specified in OC model"},
        {"oc_syslog_facility_conversion", "AUTHPRIV", "authpriv", nullptr},
        {"oc_syslog_facility_conversion", "AUTH", "auth", nullptr},
        {"oc_syslog_facility_conversion", "KERNEL", "kern", nullptr},
        {"oc_syslog_facility_conversion", "SYSTEM_DAEMON", "daemon", nullptr},
        {"oc_syslog_facility_conversion", "kernel", nullptr, "Invalid facility leaf value 'kernel' specified in OC model"},
        {"vesk_oc_syslog_facility_conversion", "authpriv", "AUTHPRIV", nullptr},
        {"vesk_oc_syslog_facility_conversion", "daemon", "SYSTEM_DAEMON", nullptr},
        {"vesk_oc_syslog_facility_conversion", "system_daemon", nullptr,
         "Invalid facility leaf value 'system_daemon' specified in Native Vesk model"},
        {"vesk_oc_syslog_facility_conversion", nullptr, nullptr, "Null facility leaf specified in Native Vesk model"},
        {"vesk_oc_syslog_console_facility_conversion", "all", "ALL", nullptr},
        {"vesk_oc_syslog_console_facility_conversion", "local7", nullptr,
         "unsupported facility leaf value 'local7' specified in Native Vesk model"},
        {"oc_syslog_console_facility_conversion", "ALL", "all", nullptr},
        {"oc_syslog_console_facility_conversion", "LOCAL7", nullptr,
         "unsupported facility leaf value 'LOCAL7' specified in OC model"},
    };
    for (const Row &row : rows) {
        auto fn = lib.fn<Conv>(row.fn);
        ASSERT_TRUE(fn) << row.fn;
        // A new request for each row, so an error line from a refused value cannot satisfy or
        // spoil the check of the next row.
        Req r(YFW_MAP_REQ_EDIT);
        const char *got = fn(r.ctx, row.in);
        if (row.out)
            EXPECT_STREQ(got, row.out) << row.fn << " " << row.in;
        else
            EXPECT_EQ(got, nullptr) << row.fn << " " << (row.in ? row.in : "(null)");
        std::string log = r.logged();
        // End is expected for refused and null values too, so each way out of a conversion has to
        // write it.
        EXPECT_NE(log.find("End"), std::string::npos) << row.fn;
        if (row.line)
            EXPECT_NE(log.find(row.line), std::string::npos) << row.fn << "\n" << log;
        else
            EXPECT_EQ(log.find("ERR:"), std::string::npos) << row.fn << "\n" << log;
    }
    // This one takes no context and answers with text in every case: an unrecognised host gives
    // the string "NULL", not a null pointer, so callers must compare the text.
    auto family = lib.fn<const char *(*)(const char *)>("oc_syslog_check_ipv4_ipv6");
    ASSERT_TRUE(family);
    // An IPv4-mapped address is written in IPv6 form and counts as ipv6. An address with a prefix
    // length, a host name, an empty text and a null pointer are not addresses and give "NULL".
    const std::pair<const char *, const char *> hosts[] = {
        {"192.0.2.1", "ipv4"},      {"2001:db8::1", "ipv6"}, {"::ffff:192.0.2.1", "ipv6"},
        {"log.example.com", "NULL"}, {"", "NULL"},           {"192.0.2.0/24", "NULL"},
        {nullptr, "NULL"},
    };
    for (const auto &[host, want] : hosts)
        EXPECT_STREQ(family(host), want) << (host ? host : "(null)");
}

// NTP leaf callbacks called straight: a missing output tree is refused and
// writes nothing; an NTP key's text never reaches a log or trace line.
TEST(HestraNtp, CallbacksCheckTheirArgumentsAndKeepKeysOutOfLines)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    // Callbacks of both directions are covered, all with the same leaf: the missing output has to
    // be noticed whatever the tag of the leaf is.
    for (const char *name : {"oc_vesk_config_key_value", "oc_vesk_ntp_config_version", "vesk_oc_config_key_value",
                             "vesk_oc_ntp_config_assoc_type", "oc_vesk_server_list", "vesk_oc_server_list",
                             "vesk_oc_server_state_association_type"}) {
        auto fn = lib.fn<yfw_map_walker_fn>(name);
        ASSERT_TRUE(fn) << name;
        Req r(YFW_MAP_REQ_GET);
        ondel_yfw_datatree *leaf = yfw_tree_new("key-value", "s3cr3t-key-text", OC);
        EXPECT_EQ(fn(r.ctx, leaf, nullptr), YFW_MAP_ERR_INVALID_ARGS) << name;
        EXPECT_NE(r.logged().find("Invalid arguments passed!"), std::string::npos) << name;
        yfw_tree_free(leaf);
    }
    for (uint32_t kind : {YFW_MAP_REQ_EDIT, YFW_MAP_REQ_GET_CONFIG}) {
        Req r(kind);
        ondel_yfw_datatree *leaf = yfw_tree_new("key-value", "s3cr3t-key-text", OC);
        // Both directions run on one leaf and write into one output tree, so the log checked below
        // holds the lines of both.
        EXPECT_EQ(lib.fn<yfw_map_walker_fn>("oc_vesk_config_key_value")(r.ctx, leaf, r.out), 0u);
        EXPECT_EQ(lib.fn<yfw_map_walker_fn>("vesk_oc_config_key_value")(r.ctx, leaf, r.out), 0u);
        EXPECT_NE(r.tree().find("s3cr3t-key-text"), std::string::npos) << r.tree();
        // The key must reach the output unchanged but not the log. The search uses only the first
        // part of the key, so a log line with a shortened key would be found as well.
        EXPECT_EQ(r.logged().find("s3cr3t"), std::string::npos) << r.logged();
        yfw_tree_free(leaf);
    }
}

// The native AAA walk through its real root, on trees the request parser
// cannot make: identity value namespaces, nodes without tag, the
// error-node mark, deleted entries and the entry that maps nothing.
struct AaaNative {
    // Must stay the first member: the walker members below call lib.fn in their initialisers, and
    // members are initialised in declaration order. The test bodies then assert the pointers they
    // are going to use.
    Lib lib;
    yfw_map_walker_fn root = lib.fn<yfw_map_walker_fn>("ymap_vo_ocsystem_zorvanekelvoveskaaalibcfg_lvla_aaa");
    yfw_map_walker_fn users = lib.fn<yfw_map_walker_fn>("ymap_vo_ocsystem_zorvanekelvoveskaaalocaldcfg_augment_lvle_aaa");
    yfw_map_walker_fn lvlh = lib.fn<yfw_map_walker_fn>("ymap_vo_ocsystem_zorvanekelvoveskaaalocaldcfg_augment_lvlh_aaa");
    yfw_map_walker_fn lvlc = lib.fn<yfw_map_walker_fn>("ymap_vo_ocsystem_zorvanekelvoveskaaalocaldcfg_augment_lvlc_aaa");
    // The walk spans several native modules, and the augment entries compare a node's namespace
    // with their own, so test nodes have to be built with the right one of these three.
    std::string ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-aaa-lib-cfg");
    std::string locald = yfw_map_native_ns("Zorvane-Kelvo-Vesk-aaa-locald-cfg");
    std::string tacacs = yfw_map_native_ns("Zorvane-Kelvo-Vesk-aaa-tacacs-cfg");
};

// The node at a path of tags below root (the last entry of each list).
const ondel_yfw_datatree *at(const ondel_yfw_datatree *n, std::initializer_list<const char *> tags)
{
    for (const char *t : tags) {
        // next is overwritten by each match and the loop does not stop at the first, which is how
        // the last entry of a list is chosen: with two "event" children the second is followed. A
        // step that is not found makes n null, and the remaining steps then keep it null.
        const ondel_yfw_datatree *next = nullptr;
        // The count is read only when the children flag is set, because the tests also build nodes
        // whose count and flag disagree. Children without tag are skipped before strcmp could see
        // them.
        for (uint32_t i = 0; n && (n->flags & YFW_NODE_CHILDREN) && i < n->child_count; i++)
            if (n->children[i].tag && strcmp(n->children[i].tag, t) == 0)
                next = &n->children[i];
        n = next;
    }
    return n;
}

ondel_yfw_datatree *entry(ondel_yfw_datatree *parent, const char *tag, const std::string &ns,
                          std::initializer_list<std::pair<const char *, const char *>> leaves)
{
    // Adds a list entry and its leaves in the order given, all in one namespace. The entry is
    // returned so that a caller can set an operation on it or add containers, as is done with the
    // secret of a username.
    ondel_yfw_datatree *e = yfw_tree_add_child(parent, tag, nullptr, ns.c_str());
    for (auto &[t, v] : leaves)
        yfw_tree_add_child(e, t, v, ns.c_str());
    return e;
}

// The gRPC augmentation entry on nodes the request parser cannot make:
// children claimed without an array, and no tag.
TEST(HestraGrpc, AugmentEntryOnBrokenNodes)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto entry = lib.fn<yfw_map_walker_fn>("ymap_ov_ocsystem_openconfigsystemgrpc_augment_lvla_system");
    ASSERT_TRUE(entry);
    const char *grpc_ns = "http://openconfig.net/yang/system-grpc";
    {
        Req r(YFW_MAP_REQ_EDIT);
        ondel_yfw_datatree *n = yfw_tree_new("grpc-servers", nullptr, grpc_ns);
        // The flag and a count of 1 claim a child while the array was never allocated. Flag and
        // count are both taken back before the tree is freed.
        n->flags |= YFW_NODE_CHILDREN;
        n->child_count = 1;
        EXPECT_EQ(entry(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN);
        EXPECT_NE(r.logged().find(err_line(r.ctx, ",Failed to get subtrees!")), std::string::npos) << r.logged();
        EXPECT_EQ(r.tree(), "");
        n->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        n->child_count = 0;
        yfw_tree_free(n);
    }
    {
        Req r(YFW_MAP_REQ_EDIT);
        // The second shape has no tag. It gives the same status as the first,
        // YFW_MAP_ERR_NO_CHILDREN, so only the log line tells the two apart.
        ondel_yfw_datatree *n = yfw_tree_new("grpc-servers", nullptr, grpc_ns);
        char *tag = n->tag;
        n->tag = nullptr;
        EXPECT_EQ(entry(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN);
        EXPECT_NE(r.logged().find(err_line(r.ctx, ",Tag name is not available!")), std::string::npos) << r.logged();
        EXPECT_EQ(r.tree(), "");
        n->tag = tag;
        yfw_tree_free(n);
    }
}

// Outside legacy mode a remote server's selector keys are written into the
// server entry the answer holds already, and the facility key carries the
// logging identities' namespace; with no entry there, nothing is written.
TEST(HestraSyslog, SelectorKeysInAnExistingServer)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    using Update = zumet (*)(const char *, const char *, const char *, const char *, const char *, yfw_map_ctx,
                             ondel_yfw_datatree *);
    auto update = lib.fn<Update>("remote_server_selectors_state_userlist_update");
    ASSERT_TRUE(update);
    // All calls share this request and its output tree, because each update is meant to build on
    // what the earlier ones have written.
    Req r(YFW_MAP_REQ_GET);
    // With no server in the output the update answers YFW_MAP_HANDLED and not 0, and it does not
    // create the missing containers itself.
    EXPECT_EQ(update("192.0.2.20", "LOCAL7", "ERROR", "LOCAL7", "/facility", r.ctx, r.out), YFW_MAP_HANDLED);
    EXPECT_EQ(r.tree(), "");
    // Builds the path system/logging/remote-servers/remote-server by hand, innermost call first,
    // so that the update finds an entry to extend.
    ondel_yfw_datatree *server = yfw_tree_add_child(
        yfw_tree_add_child(yfw_tree_add_child(yfw_tree_add_child(r.out, "system", nullptr, OC), "logging", nullptr, OC),
                           "remote-servers", nullptr, OC),
        "remote-server", nullptr, OC);
    yfw_tree_add_child(server, "host", "192.0.2.20", OC);
    // The fourth argument is the value to write and the fifth the place below the selector:
    // "/facility" gives selector/facility and "/state/facility" gives selector/state/facility. The
    // second and third stay the same in all calls, so the three updates concern one selector.
    EXPECT_EQ(update("192.0.2.20", "LOCAL7", "ERROR", "LOCAL7", "/facility", r.ctx, r.out), 0u) << r.logged();
    EXPECT_EQ(update("192.0.2.20", "LOCAL7", "ERROR", "ERROR", "/severity", r.ctx, r.out), 0u) << r.logged();
    EXPECT_EQ(update("192.0.2.20", "LOCAL7", "ERROR", "LOCAL7", "/state/facility", r.ctx, r.out), 0u) << r.logged();
    const ondel_yfw_datatree *state = at(r.out, {"system", "logging", "remote-servers", "remote-server", "selectors",
                                                 "selector", "state", "facility"});
    ASSERT_NE(state, nullptr) << r.tree();
    EXPECT_STREQ(state->value_ns, "http://openconfig.net/yang/system/logging");
    // at() follows the last selector of the list. If each update had added a selector of its own,
    // the last would hold only state/facility and the look-ups of facility and severity would give
    // null, so these also show that the entry was reused.
    const ondel_yfw_datatree *fac = at(r.out, {"system", "logging", "remote-servers", "remote-server", "selectors",
                                               "selector", "facility"});
    ASSERT_NE(fac, nullptr) << r.tree();
    EXPECT_STREQ(fac->value, "LOCAL7");
    EXPECT_STREQ(fac->value_ns, "http://openconfig.net/yang/system/logging");
    const ondel_yfw_datatree *sev = at(r.out, {"system", "logging", "remote-servers", "remote-server", "selectors",
                                               "selector", "severity"});
    ASSERT_NE(sev, nullptr) << r.tree();
    EXPECT_STREQ(sev->value, "ERROR");
    // The severity is written as plain text, so no namespace may be attached to it, unlike the
    // facility.
    EXPECT_EQ(sev->value_ns, nullptr);
}

// The DNS state walk on trees the request parser cannot make: a tagless
// child ends the walk after the key it follows, a node whose children
// flag is clear is childless whatever its count, an error-node leaf is
// still converted and marks the request, and a root call without output
// tree leaves the module flag alone.
TEST(HestraDnsOper, TreesTheParserCannotMake)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto root = lib.fn<yfw_map_walker_fn>("ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_lvla_ocdns");
    int *flag = lib.fn<int *>("is_ocsystem_dns_oper");
    ASSERT_TRUE(root && flag);
    const std::string ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-oc-dns-oper");
    ondel_yfw_datatree *top = yfw_tree_new("oc-dns", nullptr, ns.c_str());
    ondel_yfw_datatree *dns = yfw_tree_add_child(yfw_tree_add_child(top, "system", nullptr, ns.c_str()), "dns",
                                                 nullptr, ns.c_str());
    ondel_yfw_datatree *servers = yfw_tree_add_child(dns, "servers", nullptr, ns.c_str());
    ondel_yfw_datatree *server = yfw_tree_add_child(servers, "server", nullptr, ns.c_str());
    yfw_tree_add_child(server, "address", "192.0.2.53", ns.c_str());
    // The node x stands between the address leaf and the state container, so that a walk which
    // stops at it has done the address and has not reached the port.
    ondel_yfw_datatree *bad = yfw_tree_add_child(server, "x", nullptr, ns.c_str());
    yfw_tree_add_child(yfw_tree_add_child(server, "state", nullptr, ns.c_str()), "port", "53", ns.c_str());
    char *tag = bad->tag;
    bad->tag = nullptr;
    {
        Req r(YFW_MAP_REQ_GET);
        EXPECT_EQ(root(r.ctx, top, r.out), 0xaaf29e00u);
        EXPECT_NE(r.logged().find("Tag name is not available!"), std::string::npos) << r.logged();
        // Output written before the failure stays: the address is there, and the port that follows
        // the tagless node is not.
        EXPECT_NE(r.tree().find("address = \"192.0.2.53\""), std::string::npos) << r.tree();
        EXPECT_EQ(r.tree().find("port"), std::string::npos) << r.tree();
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
    }
    bad->tag = tag;
    {
        // The children flag of servers cleared: an empty container, no entry.
        Req r(YFW_MAP_REQ_GET);
        // Only the flag is cleared, the count and the array still describe one server. The result
        // must be an empty servers container, and the flag is put back right after the call.
        servers->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        EXPECT_EQ(root(r.ctx, top, r.out), 0u);
        servers->flags |= YFW_NODE_CHILDREN;
        EXPECT_NE(r.logged().find("No subtrees"), std::string::npos) << r.logged();
        EXPECT_NE(r.tree().find("servers"), std::string::npos) << r.tree();
        // The newline matters here: "servers\n" does not contain "server\n", so the container
        // printed above does not trip this check.
        EXPECT_EQ(r.tree().find("server\n"), std::string::npos) << r.tree();
    }
    {
        // The port leaf is the request's error node.
        ondel_yfw_datatree *port = const_cast<ondel_yfw_datatree *>(at(server, {"state", "port"}));
        ASSERT_NE(port, nullptr);
        port->flags2 |= YFW_NODE2_XPATH;
        port->node_marker = YFW_NODE_MARKER_ERROR;
        // Index 1 is the node x, added after the address. The new tag comes from strdup because a
        // node owns its tag as heap memory that is later released with free.
        free(server->children[1].tag);
        server->children[1].tag = strdup("y");
        Req r(YFW_MAP_REQ_GET);
        EXPECT_EQ(root(r.ctx, top, r.out), 0u) << r.logged();
        EXPECT_NE(r.logged().find(",got xpath error node "), std::string::npos) << r.logged();
        EXPECT_NE(r.tree().find("port = \"53\""), std::string::npos) << r.tree();
        EXPECT_TRUE(r.ctx->request->replace_flags & YFW_MAP_REPLACE_ERROR_NODE);
    }
    {
        // The flag is set to 0 by hand first, as the calls above have left it set. The refused
        // call must leave it at 0 and the accepted one must raise it to 1, so the argument check
        // comes before the flag is written. It ends at 0 so that later tests in the process do not
        // inherit it.
        Req r(YFW_MAP_REQ_GET);
        *flag = 0;
        EXPECT_EQ(root(r.ctx, top, nullptr), YFW_MAP_ERR_INVALID_ARGS);
        EXPECT_EQ(*flag, 0);
        EXPECT_EQ(root(r.ctx, top, r.out), 0u);
        EXPECT_EQ(*flag, 1);
        *flag = 0;
    }
    yfw_tree_free(top);
}

TEST(HestraAaaNative, IdentitiesCarryTheirValueNamespaces)
{
    AaaNative a;
    ASSERT_TRUE(a.root) << dlerror();
    // The tree mixes three namespaces: the aaa root and its accountings, the server-groups
    // container, and the tacacs groups inside it. Each part has to reach the conversion of its own
    // module.
    ondel_yfw_datatree *aaa = yfw_tree_new("aaa", nullptr, a.ns.c_str());
    ondel_yfw_datatree *accts = yfw_tree_add_child(aaa, "accountings", nullptr, a.ns.c_str());
    entry(accts, "accounting", a.ns,
          {{"type", "exec"}, {"listname", "default"}, {"method1", "radius"}, {"method2", "tacacs-plus"}});
    ondel_yfw_datatree *sg = yfw_tree_add_child(aaa, "server-groups", nullptr, a.locald.c_str());
    ondel_yfw_datatree *tsg = yfw_tree_add_child(sg, "tacacs-server-groups", nullptr, a.tacacs.c_str());
    entry(tsg, "tacacs-server-group", a.tacacs, {{"server-group-name", "grp1"}});
    Req r(YFW_MAP_REQ_GET);
    ASSERT_EQ(a.root(r.ctx, aaa, r.out), 0u) << r.logged();
    const char *types = "http://openconfig.net/yang/aaa/types";
    const ondel_yfw_datatree *acct = at(r.out, {"system", "aaa", "accounting"});
    ASSERT_NE(acct, nullptr) << r.tree();
    // The request is a get, so every value is expected twice, under config and under state.
    for (const char *side : {"config", "state"}) {
        const ondel_yfw_datatree *c = at(acct, {side});
        ASSERT_NE(c, nullptr) << r.tree();
        // The exact count keeps the two index accesses below in range and also shows that no
        // further method was added.
        ASSERT_EQ(c->child_count, 2u) << r.tree();
        // The two methods come out in input order but in different forms: "radius" becomes the
        // identity RADIUS_ALL with the types namespace, while "tacacs-plus" stays plain text,
        // where a namespace would be wrong.
        EXPECT_STREQ(c->children[0].value, "RADIUS_ALL");
        EXPECT_STREQ(c->children[0].value_ns, types);
        EXPECT_STREQ(c->children[1].value, "tacacs-plus");
        EXPECT_EQ(c->children[1].value_ns, nullptr);
        const ondel_yfw_datatree *et = at(acct, {"events", "event", side, "event-type"});
        ASSERT_NE(et, nullptr) << r.tree();
        EXPECT_STREQ(et->value_ns, types);
        const ondel_yfw_datatree *type = at(r.out, {"system", "aaa", "server-groups", "server-group", side, "type"});
        ASSERT_NE(type, nullptr) << r.tree();
        EXPECT_STREQ(type->value, "TACACS");
        EXPECT_STREQ(type->value_ns, "http://openconfig.net/yang/aaa");
    }
    EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
    yfw_tree_free(aaa);
}

TEST(HestraAaaNative, NodesWithoutTagStopOnlyTheirOwnWalk)
{
    AaaNative a;
    ASSERT_TRUE(a.root && a.users && a.lvlh && a.lvlc) << dlerror();
    // A child of /aaa without tag: 0xaaf29e00, and no method list is walked.
    {
        ondel_yfw_datatree *aaa = yfw_tree_new("aaa", nullptr, a.ns.c_str());
        // The usernames come before the tagless child and accountings after it, so the output
        // shows which part of the walk was still done.
        yfw_tree_add_child(aaa, "usernames", nullptr, a.locald.c_str());
        ondel_yfw_datatree *bad = yfw_tree_add_child(aaa, "x", nullptr, a.ns.c_str());
        free(bad->tag);
        bad->tag = nullptr;
        yfw_tree_add_child(aaa, "accountings", nullptr, a.ns.c_str());
        Req r(YFW_MAP_REQ_GET_CONFIG);
        // The failure does not take back what was converted earlier: users is in the output, while
        // accounting is not.
        EXPECT_EQ(a.root(r.ctx, aaa, r.out), 0xaaf29e00u);
        EXPECT_NE(r.logged().find("Tag name is not available!"), std::string::npos);
        EXPECT_NE(at(r.out, {"system", "aaa", "authentication", "users"}), nullptr) << r.tree();
        EXPECT_EQ(at(r.out, {"system", "aaa", "accounting"}), nullptr) << r.tree();
        yfw_tree_free(aaa);
    }
    // The augment entries: a node without tag of their own namespace fails,
    // one of another namespace goes to the dispatcher (0).
    struct Case {
        yfw_map_walker_fn fn;
        const std::string *ns;
        const char *tag;
        zumet want;
        const char *line;
        // The default is a control character that the log lines do not contain, so the negative
        // check passes for rows that do not set it.
        const char *not_line = "\x01";
    };
    const std::string other = "urn:example:other";
    // The first two rows log the same line and differ only in the namespace: a tagless node of the
    // entry's own module fails, and one of a foreign module gives 0. An unsupported tag is passed
    // over with 0 as well.
    const Case cases[] = {
        {a.users, &a.locald, nullptr, 0xaaf29e00u, "Tag name is not available!"},
        {a.users, &other, nullptr, 0u, "Tag name is not available!"},
        {a.users, &a.locald, "default-taskgroup", 0u, "Unsupported tag. Ignoring."},
        {a.lvlh, &a.locald, "usergroups", 0u, "Unsupported tag `usergroups`. Ignoring."},
        {a.lvlh, &a.locald, nullptr, 0xaaf29e00u, "Tag name is not available!"},
        {a.lvlh, &other, "foreign", 0u, "Processing tag 'foreign'"},
        // The entry's own leaf: matched, nothing walked, nothing written.
        {a.lvlc, &a.locald, "default-taskgroup", 0u, "Processing tag 'default-taskgroup'", "Unsupported"},
        {a.lvlc, &a.locald, "usernames", 0u, "Unsupported tag. Ignoring."},
    };
    for (const Case &c : cases) {
        // yfw_tree_new is given "x" for rows without tag, and that tag is then released and set to
        // null, which leaves nothing to restore before the tree is freed.
        ondel_yfw_datatree *n = yfw_tree_new(c.tag ? c.tag : "x", nullptr, c.ns->c_str());
        if (!c.tag) {
            free(n->tag);
            n->tag = nullptr;
        }
        Req r(YFW_MAP_REQ_GET);
        EXPECT_EQ(c.fn(r.ctx, n, r.out), c.want) << (c.tag ? c.tag : "(no tag)");
        EXPECT_NE(r.logged().find(c.line), std::string::npos) << r.logged();
        EXPECT_EQ(r.logged().find(c.not_line), std::string::npos) << r.logged();
        EXPECT_EQ(r.tree(), "") << (c.tag ? c.tag : "(no tag)");
        yfw_tree_free(n);
    }
}

TEST(HestraAaaNative, ErrorNodeMarkAndDeletedEntries)
{
    AaaNative a;
    ASSERT_TRUE(a.root) << dlerror();
    ondel_yfw_datatree *aaa = yfw_tree_new("aaa", nullptr, a.ns.c_str());
    ondel_yfw_datatree *users = yfw_tree_add_child(aaa, "usernames", nullptr, a.locald.c_str());
    ondel_yfw_datatree *u = entry(users, "username", a.locald, {{"ordering-index", "0"}, {"name", "erin"}});
    // The delete operation is set on the input entry itself. The checks below expect it on the
    // matching output entry, although the request is a get-config and not an edit.
    yfw_tree_set_op(u, YFW_MAP_OP_DELETE);
    ondel_yfw_datatree *secret = yfw_tree_add_child(u, "secret", nullptr, a.locald.c_str());
    ondel_yfw_datatree *s5 = yfw_tree_add_child(secret, "secret5", "$1$s$storedform", a.locald.c_str());
    ondel_yfw_datatree *auths = yfw_tree_add_child(aaa, "authorizations", nullptr, a.ns.c_str());
    ondel_yfw_datatree *e = entry(auths, "authorization", a.ns, {{"type", "exec"}, {"listname", "vty"}});
    yfw_tree_set_op(e, YFW_MAP_OP_DELETE);
    // The mark needs both the flag bit and the marker.
    for (int mark = 0; mark < 3; mark++) {
        // Round 0 sets neither part, round 1 sets bit 0x08 and marker 5, and round 2 sets the
        // marker alone, since 2 & 1 is 0. Only round 1 may mark the request.
        s5->flags2 = mark & 1 ? 0x08 : 0;
        s5->node_marker = mark >= 1 ? 5 : 0;
        // The input tree is reused in all rounds, but the request is new each time, so a mark set
        // in round 1 cannot still be seen in round 2.
        Req r(YFW_MAP_REQ_GET_CONFIG);
        ASSERT_EQ(a.root(r.ctx, aaa, r.out), 0u) << r.logged();
        EXPECT_EQ((r.ctx->request->replace_flags & 0x100) != 0, mark == 1) << mark;
        const ondel_yfw_datatree *user = at(r.out, {"system", "aaa", "authentication", "users", "user"});
        ASSERT_NE(user, nullptr) << r.tree();
        EXPECT_EQ(user->op, (uint32_t)YFW_MAP_OP_DELETE) << r.tree();
        // The stored form is carried over to password-hashed unchanged, and the log check further
        // down makes sure that it does not appear in any line.
        EXPECT_STREQ(at(user, {"config", "password-hashed"})->value, "$1$s$storedform");
        const ondel_yfw_datatree *ev = at(r.out, {"system", "aaa", "authorization", "events", "event"});
        ASSERT_NE(ev, nullptr) << r.tree();
        EXPECT_EQ(ev->op, (uint32_t)YFW_MAP_OP_DELETE);
        EXPECT_EQ(r.logged().find("storedform"), std::string::npos);
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
    }
    yfw_tree_free(aaa);
}

}  // namespace
