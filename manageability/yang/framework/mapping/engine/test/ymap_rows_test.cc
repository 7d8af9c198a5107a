// Walker rows written by hand (as the generator would) to reach the paths
// the toy's hooks do not take: a container hook that answers "handled",
// and a list hook that stands for its entry with instances on the
// instance stack.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "ymap_engine.h"
#include "yfw_request.h"

namespace {

// Calls ymap_walk and ymap_hook directly with rows built in place, and checks the returned status
// and, for walks, the order in which the callbacks ran. The callbacks append to the shared vector
// calls and answer from the globals cont_status, instances and child_status, so a test sets what
// it needs before walking and puts it back afterwards. The first two tests enter at cont_row,
// whose child table leads through list_walker to list_row. The later ones run small rows over many
// status combinations, and hook rows over writes that fail in turn.
const std::string NS = "urn:t";
std::vector<std::string> calls;
zumet cont_status = 0;
ondel_yfw_datatree *instances = nullptr;

// Gives "?" for a null node or a null tag, because building a std::string from a null pointer is
// undefined.
std::string tag_of(const ondel_yfw_datatree *n) { return n && n->tag ? n->tag : "?"; }

zumet cont_hook(yfw_map_ctx, const ondel_yfw_datatree *n, unsigned int count, ondel_yfw_datatree *)
{
    calls.push_back("cont:" + tag_of(n) + ":" + std::to_string(count));
    return cont_status;
}

// Reads the first child without a check, so an instance must have its name leaf added before
// anything else.
zumet instance_cb(yfw_map_ctx, ondel_yfw_datatree *n, ondel_yfw_datatree *, int)
{
    calls.push_back("instance:" + std::string(n->children[0].value));
    return 0;
}

zumet list_hook(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *)
{
    calls.push_back("list:" + tag_of(n));
    // The count 2 is fixed here and must match the entries that instances points to. With a null
    // pointer nothing is pushed and the hook just answers 0.
    if (instances)
        yfw_map_util_itree_stack_push(ctx, instances, 2, instance_cb);
    return 0;
}

zumet key_walker(yfw_map_ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *)
{
    calls.push_back("key:" + std::string(n->value ? n->value : "-"));
    return 0;
}

// Logs the key found by path next to the tag of the node it was handed, which shows which entry
// the context stands on. The "-" covers a lookup that leaves v null.
zumet config_walker(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *)
{
    char *v = nullptr;
    yfw_map_get_node_info(ctx, "/top/entry", "name", &v);
    calls.push_back("config:" + tag_of(n) + ":" + (v ? v : "-"));
    return 0;
}

zumet augments(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *) { return 0; }

const char *const keys[] = {"name"};
// Declared ahead because cont_kids needs its address, while its body needs list_row, which is
// defined further down.
zumet list_walker(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *out);
const ymap_child cont_kids[] = {{"entry", list_walker, YMAP_C_LIST}};
const ymap_walker_row cont_row = {{"t_cont", "t_cont()", __FILE__, __LINE__}, YMAP_W_OV_CONT, 0, &NS,
                                  cont_kids, 1, cont_hook, nullptr, augments, nullptr, nullptr, 0,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
// Has no child table: its children are reached through key_walker and config_walker instead. The
// path "/top/entry" and the key "name" are the same pair config_walker looks up, so change them
// together.
const ymap_walker_row list_row = {{"t_list", "t_list()", __FILE__, __LINE__}, YMAP_W_OV_LIST, 0, &NS,
                                  nullptr, 0, nullptr, list_hook, augments, "/top/entry", keys, 1,
                                  key_walker, config_walker, nullptr, nullptr, nullptr, 0, nullptr};
zumet list_walker(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    return ymap_walk(&list_row, ctx, n, out);
}

// Builds top/entry with the leaf name and a config holding x = "1". The caller owns the returned
// root and releases the whole tree through it.
ondel_yfw_datatree *entry_tree(const char *name)
{
    ondel_yfw_datatree *top = yfw_tree_new("top", nullptr, NS.c_str());
    ondel_yfw_datatree *e = yfw_tree_add_child(top, "entry", nullptr, NS.c_str());
    yfw_tree_add_child(e, "name", name, NS.c_str());
    yfw_tree_add_child(yfw_tree_add_child(e, "config", nullptr, NS.c_str()), "x", "1", NS.c_str());
    return top;
}

// YFW_MAP_HANDLED from the hook must come out of the walk as plain 0, and the list below must stay
// unvisited, so the log holds the single entry "cont:top:1".
TEST(YmapRows, HandledContainerHookEndsTheWalkWithoutEndLine)
{
    calls.clear();
    cont_status = YFW_MAP_HANDLED;
    instances = nullptr;
    yfw_map_ctx ctx = yfw_request_new(1);
    char *log = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&log, &len);
    ovra_log_filter *filter = ovra_log_filter_new(f);
    // Traces and errors share one filter, so the search for ",End" covers both kinds of line.
    ctx->trc_filter = ctx->err_filter = filter;
    ctx->debug.level = 3;
    ondel_yfw_datatree *top = entry_tree("a");
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    EXPECT_EQ(ymap_walk(&cont_row, ctx, top, out), 0u);
    // A memory stream's buffer and length are valid only after a flush or a close, and log is read
    // below while the stream is still open.
    fflush(f);
    EXPECT_EQ(calls, std::vector<std::string>{"cont:top:1"});
    EXPECT_EQ(std::string(log, len).find(",End"), std::string::npos) << log;
    // Ending early must still leave the hierarchy as deep as it was before the walk.
    EXPECT_EQ(yfw_request_hierarchy_depth(ctx), 0);
    cont_status = 0;
    yfw_tree_free(out);
    yfw_tree_free(top);
    yfw_request_free(ctx);
    // The request points to the filter and the filter writes to the stream, so they go in that
    // order. The buffer comes last, since closing the stream may still touch it.
    ovra_log_filter_free(filter);
    fclose(f);
    free(log);
}

// The list hook runs once for the request's entry "a", then each pushed instance gets its own
// turn: callback, key walker, config walker.
TEST(YmapRows, InstanceStackTurnsOnePerInstance)
{
    calls.clear();
    cont_status = 0;
    // Two instances stand for the request's entry.
    ondel_yfw_datatree *holder = yfw_tree_new("top", nullptr, NS.c_str());
    for (const char *name : {"i1", "i2"}) {
        ondel_yfw_datatree *e = yfw_tree_add_child(holder, "entry", nullptr, NS.c_str());
        yfw_tree_add_child(e, "name", name, NS.c_str());
        yfw_tree_add_child(e, "config", nullptr, NS.c_str());
    }
    // Taken after the loop, when both entries are in place. It points into holder, which therefore
    // has to outlive the walk.
    instances = holder->children;
    yfw_map_ctx ctx = yfw_request_new(1);
    ondel_yfw_datatree *top = entry_tree("a");
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    EXPECT_EQ(ymap_walk(&cont_row, ctx, top, out), 0u);
    std::vector<std::string> want = {"cont:top:1", "list:entry",          "instance:i1", "key:i1",
                                     "config:config:a", "instance:i2", "key:i2", "config:config:i2"};
    // The path lookup and the node differ in the first turn: the key walker sees i1 while
    // config_walker's lookup still gives the request's "a". In the second turn both give i2.
    EXPECT_EQ(calls, want);
    EXPECT_EQ(yfw_request_hierarchy_depth(ctx), 0);
    EXPECT_EQ(yfw_map_util_itree_stack_size(ctx), 0);
    // Cleared before holder is freed, so that a later walk through list_hook cannot push freed
    // nodes.
    instances = nullptr;
    yfw_tree_free(out);
    yfw_tree_free(top);
    yfw_tree_free(holder);
    yfw_request_free(ctx);
}

// Default walks: every child walker is called with the walker's own node;
// a child's refusal is passed over, a failed framework operation (a write
// refused as by a store without room, a path that did not fit, a node
// that exists) is the walker's answer. The OpenConfig container on a
// delete, the IETF container on a delete and on a read, and the IETF list
// entry read whole, state list entry on a get and augmentation entry on a
// read of a node that is none of its own, alike.
zumet child_status[2] = {0, 0};
zumet child0(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *)
{
    calls.push_back("child0");
    return child_status[0];
}
zumet child1(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *)
{
    calls.push_back("child1");
    return child_status[1];
}
// Answers 0 rather than YFW_MAP_HANDLED, so the walk goes on to the children.
zumet quiet_hook(yfw_map_ctx, const ondel_yfw_datatree *, unsigned int, ondel_yfw_datatree *) { return 0; }
// The walked node has no children of its own, so child0 and child1 are reached from this table and
// not from matching tags in the request.
const ymap_child walk_kids[] = {{"a", child0, 0}, {"b", child1, 0}};
const ymap_walker_row ov_walk_row = {{"t_ov", "t_ov()", __FILE__, __LINE__}, YMAP_W_OV_CONT, 0, &NS,
                                     walk_kids, 2, quiet_hook, nullptr, augments, nullptr, nullptr, 0,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
const ymap_walker_row iv_walk_row = {{"t_iv", "t_iv()", __FILE__, __LINE__}, YMAP_W_IV_CONT, YMAP_F_DEL_WHOLE, &NS,
                                     walk_kids, 2, quiet_hook, nullptr, augments, nullptr, nullptr, 0,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
// The function augments fills the list hook slot as well as its own: the signatures agree and its
// 0 leaves the walk to its default.
const ymap_walker_row iv_list_walk_row = {{"t_iv_list", "t_iv_list()", __FILE__, __LINE__}, YMAP_W_IV_LIST, 0, &NS,
                                          walk_kids, 2, nullptr, augments, augments, "/top", keys, 1,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
const ymap_walker_row iv_state_walk_row = {{"t_iv_state", "t_iv_state()", __FILE__, __LINE__}, YMAP_W_IV_STATE_LIST, 0,
                                           &NS, walk_kids, 2, nullptr, augments, augments, "/top", keys, 1,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
// The augmentation entry is handed the augmented node, of another namespace.
const std::string AUG_NS = "urn:t-aug";
const ymap_walker_row iv_aug_walk_row = {{"t_iv_aug", "t_iv_aug()", __FILE__, __LINE__}, YMAP_W_IV_AUGMENT, 0, &AUG_NS,
                                         walk_kids, 2, nullptr, nullptr, augments, nullptr, nullptr, 0,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};

// Each case sets what the two children answer and what the walk must return. With an unsupported
// answer followed by invalid arguments, the first is passed over and the second is returned; with
// "exists" followed by no room, the earlier failure wins.
TEST(YmapRows, DefaultWalkKeepsAFailedOperationAndPassesOverRefusals)
{
    const zumet no_room = zumet_from_errno(ENOSPC);
    struct Case {
        zumet first, second, want;
    };
    const Case cases[] = {
        {0, 0, 0},
        {YFW_MAP_ERR_UNSUPPORTED, 0, 0},
        {YFW_MAP_ERR_INVALID_VALUE, YFW_MAP_ERR_AUGMENT, 0},
        {YFW_MAP_HANDLED, YFW_MAP_ERR_LIST_KEY, 0},
        {YMAP_NO_COUNTERPART, YFW_MAP_ERR_NO_CHILDREN, 0},
        {no_room, 0, no_room},
        {YFW_MAP_ERR_UNSUPPORTED, YFW_MAP_ERR_INVALID_ARGS, YFW_MAP_ERR_INVALID_ARGS},
        {YFW_MAP_ERR_EXISTS, no_room, YFW_MAP_ERR_EXISTS},
    };
    // The OpenConfig read walks are the toy's golden cases.
    const std::pair<const ymap_walker_row *, uint32_t> walks[] = {
        {&ov_walk_row, YFW_MAP_REQ_EDIT},      {&iv_walk_row, YFW_MAP_REQ_EDIT},
        {&iv_walk_row, YFW_MAP_REQ_GET},       {&iv_list_walk_row, YFW_MAP_REQ_GET},
        {&iv_list_walk_row, YFW_MAP_REQ_GET_CONFIG},
        {&iv_state_walk_row, YFW_MAP_REQ_GET}, {&iv_aug_walk_row, YFW_MAP_REQ_GET},
        {&iv_aug_walk_row, YFW_MAP_REQ_GET_CONFIG},
    };
    // Eight row and kind pairs times eight cases give 64 walks, each with a fresh request and
    // trees, so no status carries over from one to the next.
    for (const auto &[row, kind] : walks)
        for (const Case &c : cases) {
            calls.clear();
            child_status[0] = c.first;
            child_status[1] = c.second;
            yfw_map_ctx ctx = yfw_request_new(kind);
            ondel_yfw_datatree *n = yfw_tree_new("top", nullptr, NS.c_str());
            // Only the edit walks carry an operation; the reads use the bare node.
            if (kind == YFW_MAP_REQ_EDIT)
                yfw_tree_set_op(n, YFW_MAP_OP_DELETE);
            ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
            EXPECT_EQ(ymap_walk(row, ctx, n, out), c.want)
                << row->site.name << " kind " << kind << ": " << std::hex << c.first << " " << c.second;
            // Holds for failures too: a failed first child must not keep the second from running.
            EXPECT_EQ(calls, (std::vector<std::string>{"child0", "child1"})) << row->site.name;
            EXPECT_EQ(yfw_request_hierarchy_depth(ctx), 0);
            yfw_tree_free(out);
            yfw_tree_free(n);
            yfw_request_free(ctx);
        }
    // The statuses are globals, so they are put back for whichever test runs next.
    child_status[0] = child_status[1] = 0;
}

// Hooks that make several writes for one node and answer with the last
// one: each write failed in turn (as a store without room refuses it) is
// the hook's answer, not hidden by the writes after it.
zumet select_all(yfw_map_ctx, int n, xpath_list_type_t *e)
{
    // Selects each of the n entries, so both paths of the table cases are written.
    for (int i = 0; i < n; i++)
        e[i].selected = 1;
    return 0;
}
// Two entries and the end row the key-leaf hook copies with them.
const xpath_list_type_t two_paths[] = {{"/o/a", "urn:t", nullptr, 0, 0, "NULL"},
                                       {"/o/b", "urn:t", nullptr, 0, 0, "NULL"},
                                       {"NULL", "NULL", nullptr, 0, 0, "None"}};
const char *const two_comps[] = {"/o/c", "/o/s"};

// The field writes is the number of writes a hook is expected to make. If it is set too high, the
// last run finds no write to fail and the test breaks; if too low, the remaining writes go
// untested.
TEST(YmapRows, SeveralWritesKeepAnEarlierFailure)
{
    struct Case {
        ymap_hook_row row;
        uint32_t kind;
        unsigned writes;
    };
    // For the last three rows the count is the row's own path, if it has one, plus the components
    // it is told to use: t_multi has "/o/p" and 1, so 2; t_cfgtest has "/o/p" and 2, so 3; t_paths
    // has no path and 2, so 2.
    const Case cases[] = {
        {{{"t_table", "t_table()", __FILE__, __LINE__}, YMAP_H_OV_LIST_TABLE, 0, nullptr, &NS, nullptr, nullptr, 0,
          0, 0, two_paths, 2, select_all, nullptr, nullptr, nullptr, nullptr},
         YFW_MAP_REQ_EDIT, 2},
        {{{"t_keytable", "t_keytable()", __FILE__, __LINE__}, YMAP_H_OV_LEAF_TABLE, 0, nullptr, &NS, nullptr, nullptr,
          0, 0, 0, two_paths, 2, select_all, nullptr, nullptr, nullptr, nullptr},
         YFW_MAP_REQ_EDIT, 2},
        {{{"t_multi", "t_multi()", __FILE__, __LINE__}, YMAP_H_VO_LEAF_MULTI, 0, "/o/p", &NS, nullptr, two_comps, 1,
          0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
         YFW_MAP_REQ_GET, 2},
        {{{"t_cfgtest", "t_cfgtest()", __FILE__, __LINE__}, YMAP_H_VO_LEAF_CFGTEST, 0, "/o/p", &NS, nullptr, two_comps,
          2, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
         YFW_MAP_REQ_GET, 3},
        {{{"t_paths", "t_paths()", __FILE__, __LINE__}, YMAP_H_VO_LEAF_PATHS, YMAP_H_LAST_STATUS, nullptr, &NS, nullptr,
          two_comps, 2, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
         YFW_MAP_REQ_GET, 2},
    };
    // Run 0 fails nothing and must answer 0; runs 1 to writes fail that write. For t_cfgtest this
    // makes four runs.
    for (const Case &c : cases)
        for (unsigned n = 0; n <= c.writes; n++) {
            // The variable is set only while the request is created, so its value has to be picked
            // up there. Removing it at once keeps it away from later requests.
            setenv("YFW_TEST_FAIL_WRITE", std::to_string(n).c_str(), 1);
            yfw_map_ctx ctx = yfw_request_new(c.kind);
            unsetenv("YFW_TEST_FAIL_WRITE");
            ondel_yfw_datatree *node = yfw_tree_new("leaf", "v", NS.c_str());
            ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
            const zumet s = ymap_hook(&c.row, ctx, node, 0, out);
            if (n == 0)
                EXPECT_EQ(s, 0u) << c.row.site.name;
            else
                EXPECT_EQ(s, zumet_from_errno(ENOSPC)) << c.row.site.name << ": write " << n << " of " << c.writes;
            yfw_tree_free(out);
            yfw_tree_free(node);
            yfw_request_free(ctx);
        }
}

}  // namespace
