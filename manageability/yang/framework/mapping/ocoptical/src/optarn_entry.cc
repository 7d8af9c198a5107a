// The entry point the terminal-device mapping library calls with each
// request node, the validation sequence over the whole graph, and the
// commit and discard callbacks that end a request's graph.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "oc_ifmap.h"
#include "optarn.h"
#include "plat_root.h"
#include "vorrik.h"

namespace {

const char kMismatch[] =
    "Invalid request :Optical allocation via Operational Mode and Logical channel bandwidth allocation mismatch";

// Kept apart from oc_lib_init_flag because the graph set-up can fail after the trees are up; the
// cleanup then still knows to free them.
bool trees_up = false;

// A validation failure for the client: its message, or the code's meaning.
void refuse(yfw_map_ctx ctx, const char *msg)
{
    yfw_map_request *r = ctx->request;
    if (!r)
        return;
    // The request holds one message at a time, so the earlier one is released before its pointer
    // is overwritten.
    ovra_named_free(r->error_message);
    r->error_message = yfw_strdup(msg, "YFW MAP");
}

}  // namespace

extern "C" {

// Set only once each set-up step has succeeded, so after a failure the next call runs the set-up
// again.
uint32_t oc_lib_init_flag = 0;
uint32_t g_slice_prov_in_progress = 0;
vorrik_handle_t ocoptical_error = nullptr, ocoptical_info = nullptr;

int32_t ocoptical_vorrik_init(void)
{
    // A handle that is already open is kept, so a repeated call opens only what is lacking. The
    // info trace is not tried if the error trace fails to open.
    zumet s = ocoptical_error ? 0 : vorrik_init4("ocoptical/error", 0, 0, 65536, 0, 0, &ocoptical_error, 7);
    if (s == 0 && !ocoptical_info)
        s = vorrik_init4("ocoptical/info", 0, 0, 65536, 0, 0, &ocoptical_info, 7);
    return (int32_t)s;
}

int32_t oc_optical_debug_init(void) { return 0; }

void oc_info(const char *fmt, ...)
{
    // Before the traces are opened and after the cleanup closes them, lines are dropped.
    if (!ocoptical_info)
        return;
    char line[VORRIK_TEXT_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    (void)_lstrace(ocoptical_info, VORRIK_LINE_DESC, line);  // a trace line lost changes nothing
}

int platform_has_optical_term_dev(void)
{
    const char *v = plat_fact("optical_term_dev", "0");
    return v && strcmp(v, "0") != 0;
}

// Checks bandwidth first, then loops, then notes faulty vertices, and last generates values per
// line card. Gives -3 for bandwidth, -12 for a loop and -1 for a missing graph, failed memory or a
// failed generator; other codes come from the path listing. Of the steps shown, a bandwidth excess
// and a loop are handed msg to explain themselves.
int32_t oc_graph_validation(oc_graph_t *g, char *msg, yfw_map_ctx ctx, const ondel_yfw_datatree *q,
                            ondel_yfw_datatree *t)
{
    if (!g)
        return -1;
    dummy_client_node_creation(g);
    if (int32_t r = oc_graph_bw_config_validation(msg))
        return r;
    g_slice_prov_in_progress = 0;
    oc_graph_init_err_stats();
    oc_graph_vertex_list_t *loop = (oc_graph_vertex_list_t *)calloc(1, sizeof *loop);
    oc_graph_vertex_list_t *partial = (oc_graph_vertex_list_t *)calloc(1, sizeof *partial);
    oc_graph_vertex_list_t *orphan = (oc_graph_vertex_list_t *)calloc(1, sizeof *orphan);
    oc_graph_list_t *paths = (oc_graph_list_t *)malloc(sizeof *paths);
    int32_t result = 0;
    if (!loop || !partial || !orphan || !paths) {
        result = -1;
    } else if (oc_check_graph_loop(loop) != 0) {
        oc_graph_loop_report(msg, loop);
        result = -12;
    } else {
        // Orphan and partial vertices are recorded before the card loop, which filters its paths
        // through oc_graph_copy_valid_graph_list. Finding some does not fail the validation.
        oc_get_orphan_channels(orphan);
        if (orphan->count)
            oc_graph_copy_list_to_err_stats(orphan, 2);
        oc_graph_get_partial_vertex(partial);
        if (partial->count)
            oc_graph_copy_list_to_err_stats(partial, 1);
        (void)openconfig_check_dangling_channels();  // a count; the lists it fills are the result
        uint32_t mask = 0;
        oc_get_modified_graph_lc_list(&mask);
        // Bit c of the mask stands for line card c, so a mask of 5 visits cards 0 and 2 and skips
        // the rest.
        for (uint32_t c = 0; c < OC_GRAPH_LINE_CARDS && result == 0; c++) {
            // The block is reused for each card, so the previous card's paths are wiped. All bits
            // set also spoils the count, which is why it is zeroed right after.
            memset(paths, 0xff, sizeof *paths);
            paths->count = 0;
            if (!(mask & (1u << c)))
                continue;
            if (int32_t r = oc_graph_create_graph_list(c, g, paths)) {
                result = r;
                break;
            }
            if (paths->count == 0)
                continue;
            // The generators see only the paths no wrong vertex reaches.
            const oc_graph_list_t *valid = oc_graph_copy_valid_graph_list(c, paths);
            // If the first generator fails the second is not run, and the nonzero result ends the
            // card loop.
            if (ocoptical_generate_dac_rate_from_valid_graph_list(valid, ctx, q, t) != 0 ||
                ocoptical_generate_xponder_type_from_static_graph_table(valid, ctx, q, t) != 0)
                result = -1;
        }
    }
    // free accepts null, so a partly failed allocation can leave through the same exit.
    free(loop);
    free(partial);
    free(orphan);
    free(paths);
    return result;
}

int32_t oc_fill_current_session_database(yfw_map_ctx ctx, const ondel_yfw_datatree *n)
{
    if (oc_fill_database_from_ulvo_layer(ctx, n) != 0)
        return 22;
    return oc_fill_exist_db_from_dravo();
}

int32_t oc_precommit_validation(yfw_map_ctx ctx, const ondel_yfw_datatree *q, ondel_yfw_datatree *t)
{
    // Starts empty, because a non-empty message is what separates a refusal explained to the
    // client from a plain 22.
    char msg[1024] = "";
    const int32_t r = oc_graph_validation(user_graph, msg, ctx, q, t);
    if (r == 0) {
        oc_info("validation passed: %d vertices", user_graph ? (int)user_graph->count : 0);
        return 0;
    }
    // The bandwidth and loop messages reach the client.
    if (msg[0]) {
        refuse(ctx, msg);
        return (int32_t)YFW_MAP_ERR_INVALID_VALUE;
    }
    return 22;
}

int32_t ulvo_ocoptical_dll_interaction(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *t)
{
    YFW_MAP_ASSERT_CTX(ctx);
    yfw_map_request *r = ctx->request;
    if (!r)
        return 22;
    // One graph for the process: a request record that finds it set up
    // works on it rather than building another over it.
    if (!oc_lib_init_flag) {
        if (ocoptical_vorrik_init() != 0 || !n || !t)
            return 22;
        (void)oc_optical_debug_init();  // always 0
        if (oc_config_tree_init() != 0)
            return 22;
        // Set before the graph is tried, so that trees left by a failed graph set-up are still
        // freed.
        trees_up = true;
        if (oc_graph_init() != 0)
            return 22;
        if (oc_ifmap_p_init() != 0)
            return 22;
        oc_lib_init_flag = 1;
    }
    r->plugin_word = 1;
    // Needed again here because the check above is passed over once the set-up is done.
    if (!n || !t)
        return 22;
    if (oc_fill_current_session_database(ctx, n) != 0)
        return 22;
    return oc_precommit_validation(ctx, n, t);
}

void oc_cleanup_function(yfw_map_ctx ctx)
{
    // On a platform with this fact the graph, trees, traces and set-up flag all stay, and the next
    // request works on them.
    if (platform_has_optical_term_dev())
        return;
    oc_graph_free();
    oc_lib_init_flag = 0;
    if (ctx && ctx->request)
        ctx->request->plugin_word = 0;
    if (trees_up) {
        oc_config_tree_finish();
        trees_up = false;
    }
    for (vorrik_handle_t *h : {&ocoptical_error, &ocoptical_info})
        if (*h) {
            (void)vorrik_close(*h);  // closed at unload: nothing left to report to
            *h = nullptr;
        }
}

zumet test_ocoptical_commit_cb(yfw_map_ctx ctx)
{
    YFW_MAP_ASSERT_CTX(ctx);
    oc_cleanup_function(ctx);
    // The mismatch flag is separate from the graph, so it can still be read after the cleanup.
    // Both ways out set it to 0, so one mismatch is reported for one commit only.
    if (overall_oc_rc == 1) {
        YFW_ERR(ctx, "Optical allocation via Operational Mode and Logical channel bandwidth allocationmismatch");
        refuse(ctx, kMismatch);
        overall_oc_rc = 0;
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    overall_oc_rc = 0;
    YFW_TRC(ctx, "End");
    return 0;
}

// Ends the request with the same cleanup as a commit, but a pending mismatch is dropped and the
// result is 0.
zumet test_ocoptical_discard_cb(yfw_map_ctx ctx)
{
    YFW_MAP_ASSERT_CTX(ctx);
    oc_cleanup_function(ctx);
    // A mismatch of the discarded edit is not the next edit's.
    overall_oc_rc = 0;
    YFW_TRC(ctx, "End");
    return 0;
}

}  // extern "C"
