// liboptarn: the optical terminal-device graph. optarn_graph.cc holds the
// graph block and its vertex and edge primitives, optarn_channels.cc the
// channel records, their trees and the enumeration codes, optarn_status.cc
// the loop report and the slice configuration status. Everything is
// process-wide state used by one caller at a time; nothing is locked.
#pragma once

#include <stdint.h>
#include <time.h>

#include "avl.h"
#include "imc_ifexist.h"
#include "yfw_map.h"

#define OC_GRAPH_MAX_VERTICES 3000
#define OC_GRAPH_PORTS 2560
#define OC_GRAPH_LINE_CARDS 20
#define OC_GRAPH_PORTS_PER_CARD 128
#define OC_GRAPH_MAX_LC_INDEX 100000
#define OC_NAME_MAX 64
// A name the fixed fields cannot hold (64 characters or more).
#define OC_ERR_NAME_TOO_LONG ((int32_t)0xaaf2f400u)

extern "C" {

enum { OC_VT_UNUSED = -1, OC_VT_CLIENT = 0, OC_VT_LOGICAL = 1, OC_VT_OPTICAL = 2, OC_VT_LINE = 3 };

typedef struct oc_graph_edge {
    int32_t target;
    uint32_t kind;
    struct oc_graph_edge *next;
} oc_graph_edge_t;

typedef struct oc_graph_vertex {
    uint32_t id;
    int32_t line_card;
    char name[OC_NAME_MAX];
    uint32_t present;
    int32_t type;
    int32_t aux;
    int64_t capacity;
    int64_t allocated;
    uint32_t rate_class_set;
    uint32_t modified;
    oc_graph_edge_t *adjacency;
} oc_graph_vertex_t;

typedef struct oc_graph {
    int32_t count;
    oc_graph_vertex_t vertex[OC_GRAPH_MAX_VERTICES];
    int32_t lc_index[OC_GRAPH_MAX_LC_INDEX + 1];
} oc_graph_t;

typedef struct oc_graph_vertex_list {
    int32_t v[OC_GRAPH_MAX_VERTICES];
    uint32_t count;
} oc_graph_vertex_list_t;

typedef struct oc_modified_graph_vertex {
    int32_t v[OC_GRAPH_MAX_VERTICES];
    uint32_t count;
    uint32_t deleted_lc_mask;
} oc_modified_graph_vertex_t;

typedef struct oc_slice_config_status {
    uint32_t rate1, rate2;
    uint32_t status;
    char present_config[32];
    time_t present_time;
    char past_config[32];
    time_t past_time;
    char error_text[1024];
    time_t error_time;
} oc_slice_config_status_t;

#define OC_PATH_LEN 10
#define OC_GRAPH_LIST_PATHS 24

typedef struct oc_err_stats {
    oc_graph_vertex_list_t list[4]; // partial, orphan, dangling logical, dangling optical
    uint32_t lc_mask;
} oc_err_stats_t;

typedef struct oc_graph_list {
    int32_t path[OC_GRAPH_LIST_PATHS][OC_PATH_LEN];
    uint32_t count;
} oc_graph_list_t;

typedef struct oc_graph_lc_global {
    uint32_t lead;
    oc_graph_list_t valid;
    uint32_t tail[5];
} oc_graph_lc_global_t;

typedef struct oc_oper_mode_row {
    uint32_t mode;
    uint32_t fec;
    uint32_t modulation;
    uint32_t dac_rate;
    char description[128];
    uint32_t trunk_rate;
} oc_oper_mode_row_t;

typedef struct oc_xponder_mode_row {
    uint32_t mode;
    uint32_t vertex_count;
    uint32_t client_count;
    uint32_t line_bw;
    uint32_t fifth;
} oc_xponder_mode_row_t;

typedef enum { OC_TREE_BY_INDEX = 0, OC_TREE_BY_NAME = 1 } oc_logical_channel_tree_type_t;

typedef struct oc_logical_channel_assignment {
    uint32_t index;
    char name[OC_NAME_MAX];
    uint32_t logical_channel;
    char optical_channel[65];
    char description[131];
    uint32_t allocation;
    uint32_t assignment_type;
    struct oc_logical_channel_assignment *next;
} oc_logical_channel_assignment_t;

typedef struct oc_logical_channel {
    avl_node_type by_index, by_name;
    uint32_t index;
    char name[OC_NAME_MAX];
    uint32_t type;
    char description[128];
    uint32_t rate_class;
    uint32_t trib_protocol;
    uint32_t logical_channel_type;
    uint32_t admin_state;
    uint32_t loopback_mode;
    char tti_transmit[256];
    char tti_expected[256];
    char ingress_client_port[OC_NAME_MAX];
    uint32_t ingress_physical_channel;
    oc_logical_channel_assignment_t *assignments;
    uint32_t client_als;
    uint32_t als_delay;
    uint32_t client_als_set;
    uint32_t als_delay_set;
} oc_logical_channel_t;

typedef struct oc_optical_channel {
    avl_node_type by_index, by_name;
    uint32_t index;
    char name[OC_NAME_MAX];
    int64_t frequency;
    int64_t target_output_power;
    uint16_t operational_mode;
    char line_port[134];
} oc_optical_channel_t;

// A tree with both orderings; a record sits in the ordering it was inserted into.
typedef struct oc_tree_head {
    avl_tree by_index;
    avl_tree by_name;
} oc_tree_head_t;

extern oc_graph_t *user_graph;
extern oc_modified_graph_vertex_t modified_graph_vertex;
extern oc_slice_config_status_t oc_slice_config_status[OC_GRAPH_LINE_CARDS][3];
extern oc_err_stats_t err_stats;
extern oc_tree_head_t pi_logical_channel_list_head, pi_optical_channel_list_head, pi_transceiver_list_head;

int32_t oc_graph_init(void);
// Frees the block and every edge; user_graph is cleared.
void oc_graph_free(void);
int32_t oc_add_vertex(oc_graph_t *g, uint32_t id, uint32_t present, int32_t type, const char *name);
int32_t oc_delete_vertex(oc_graph_t *g, int32_t v);
int32_t oc_reset_optics_vertex(oc_graph_t *g, int32_t v);
int32_t oc_add_edge(oc_graph_t *g, int32_t from, int32_t to);
int32_t oc_delete_edge(oc_graph_t *g, int32_t from, int32_t to);
void oc_get_edge_types(oc_graph_t *g, int32_t ignored, int32_t v, uint32_t *forward, uint32_t *reverse);
void oc_exists_edge(oc_graph_t *g, int32_t from, int32_t to, int32_t *found);
int32_t oc_no_of_line_dir_edges(oc_graph_t *g, int32_t v);
// The vertices of g that may hold edges, ascending, into out (room for
// OC_GRAPH_MAX_VERTICES); returns how many.
uint32_t oc_graph_vertices_with_edges(const oc_graph_t *g, int32_t *out);
int32_t oc_get_array_index_from_name(oc_graph_t *g, const char *name);
int32_t oc_get_array_index_from_vid(oc_graph_t *g, uint32_t id);
int32_t oc_get_array_index_from_opticsport_name(const char *name);
int32_t oc_get_port_num_from_opticsport_name(const char *name);
void oc_check_add_modified_graph_vertex(int32_t v, int32_t set_flag);
void oc_reset_modified_graph_vertex(int32_t v);

// Internal to the library; exported for its tests only.
void oc_graph_loop_report(char *msg, const oc_graph_vertex_list_t *list);
void oc_slice_configuration_status(uint32_t event, uint32_t line_card, uint32_t sub, const char *text);

int32_t oc_config_tree_init(void);
int oc_logical_channel_compare_index(const void *a, const void *b);
int oc_logical_channel_compare_name(const void *a, const void *b);
int oc_optical_channel_compare_by_index(const void *a, const void *b);
int oc_optical_channel_compare_by_name(const void *a, const void *b);
int oc_transceiver_compare_by_index(const void *a, const void *b);
int oc_transceiver_compare_by_name(const void *a, const void *b);
oc_logical_channel_t *oc_logical_channel_create(uint32_t index);
int32_t oc_logical_channel_add_node_by_index(oc_logical_channel_t *lc);
oc_logical_channel_t *oc_logical_channel_find_by_index(uint32_t index);
oc_logical_channel_t *oc_logical_channel_getfirst(oc_logical_channel_tree_type_t order);
oc_logical_channel_t *oc_logical_channel_getnext(oc_logical_channel_t *lc, oc_logical_channel_tree_type_t order);
oc_logical_channel_t *oc_logical_channel_find_by_name(const char *name);
oc_logical_channel_assignment_t *oc_logical_channel_assignment_create(uint32_t index);
int32_t oc_logical_channel_add_logical_assignment(oc_logical_channel_t *lc, oc_logical_channel_assignment_t *a);
oc_optical_channel_t *oc_optical_channel_create(const char *name);
int32_t oc_optical_channel_add_node_by_name(oc_optical_channel_t *oc);
oc_optical_channel_t *oc_optical_channel_find_by_name(const char *name);
int32_t oc_get_logical_channel_arg_ingress(oc_logical_channel_t **out, uint32_t pair[2], uint32_t index);
uint32_t str_to_enum_conv_trib_protocol_type(const char *text);
uint32_t str_to_enum_conv_trib_rate_class(const char *text);
uint32_t str_to_enum_conv_admin_state(const char *text);
uint32_t str_to_enum_conv_logical_channel_type(const char *text);
uint32_t str_to_enum_conv_assignment_type(const char *text);
typedef struct oc_stack oc_stack_t;
int32_t oc_stack_init(uint32_t tag, oc_stack_t **out);
int32_t oc_stack_push(oc_stack_t *s, const void *bytes, uint32_t size);
int32_t oc_stack_pop(oc_stack_t *s, void **bytes, uint32_t *size);
int32_t stack_peek(oc_stack_t *s, void **bytes, uint32_t *size);
int32_t oc_stack_is_empty(oc_stack_t *s, uint32_t *flag);
int32_t oc_stack_shutdown(oc_stack_t *s);
int32_t oc_apply_partition(oc_graph_t *g, int32_t s, int32_t line_card, char *msg);
int32_t oc_partition_graph(oc_graph_t *g, int32_t *line_card, char *msg);
void oc_revert_partition(oc_graph_t *g);
int32_t oc_graph_init_lc_index(int32_t s);
int32_t oc_check_graph_loop(oc_graph_vertex_list_t *out);

int32_t oc_update_graph_optical_channel(const char *name, const char *port);
int32_t oc_update_graph_logical_channel_type_logical(uint32_t i, uint32_t j);
int32_t oc_update_graph_logical_channel_type_optical(uint32_t i, const char *name);
int32_t oc_update_graph_all_logical_channel_with_dummy_client_port(uint32_t l, const char *text);
int32_t oc_update_graph_logical_channel_ingress(uint32_t i, const char *port, const char *old_port);
int32_t oc_update_graph_logical_channel_delete_ingress(uint32_t i, const char *port);
int32_t oc_logical_channel_client_port_update(uint32_t bits, const char *port, const char *old_port, uint32_t i);
// A new 20-byte text naming the line card's dummy client port (caller frees).
char *oc_assign_client_port_name(uint32_t line_card);
void oc_create_dummy_client_node(oc_graph_t *g, const char *name, uint32_t line_card);
void dummy_client_node_creation(oc_graph_t *g);

int64_t oc_trib_to_bw(uint32_t code);
int32_t oc_add_bw(oc_logical_channel_assignment_t *a, int64_t amount);
int32_t oc_delete_bw(oc_logical_channel_assignment_t *a);
void oc_delete_bw_opt(oc_logical_channel_assignment_t *a, int64_t amount);
void oc_graph_reset_alloc_bw(void);
int32_t oc_graph_bw_config_validation(char *msg);

void oc_graph_init_err_stats(void);
void oc_graph_copy_list_to_err_stats(const oc_graph_vertex_list_t *l, uint32_t n);
void oc_graph_get_partial_vertex(oc_graph_vertex_list_t *out);
void oc_get_orphan_channels(oc_graph_vertex_list_t *out);
void openconfig_get_dangling_logical_channel(oc_graph_vertex_list_t *out);
void openconfig_get_dangling_optical_channel(oc_graph_vertex_list_t *out);
uint32_t openconfig_check_dangling_channels(void);
void oc_get_modified_graph_lc_list(uint32_t *mask);
int32_t oc_graph_create_graph_list(uint32_t line_card, oc_graph_t *g, oc_graph_list_t *l);
void oc_get_client_line_port(char *seen, int32_t s, oc_graph_vertex_list_t *cl, oc_graph_vertex_list_t *ll);
int32_t oc_graph_is_port_bit_set(const char *flags, const int32_t *path);
oc_graph_list_t *oc_graph_copy_valid_graph_list(uint32_t line_card, const oc_graph_list_t *l);
oc_graph_lc_global_t *oc_graph_get_lc_global(uint32_t line_card);
uint32_t oc_graph_list_get_client_rate(const int32_t *path);
uint32_t oc_graph_list_get_line_rate(const int32_t *path);
void oc_graph_copy_graph_list(uint32_t n, const int32_t *src, int32_t *dst);

extern uint32_t config_dac_rate, supp_trunk_rate, config_xponder, overall_oc_rc;
const oc_oper_mode_row_t *oc_optical_get_oper_mode_array_for_routing(uint32_t *count);
const oc_xponder_mode_row_t *oc_optical_get_xponder_mode_array_for_routing(uint32_t *count);
const char *convert_xponder_enum_to_str(uint32_t code);
const char *convert_dac_rate_enum_to_str(uint32_t code);
int32_t platform_get_dacrate_from_oper_mode(const oc_optical_channel_t *och);
int32_t platform_config_xponder_type_from_input(uint32_t clients, uint32_t bw, uint32_t vertices, uint32_t bw2);
int32_t oc_publish_logical_channel_index_ifname(const char *port);
void oc_convert_ifname(const char *src, char *dst);

zumet oc_translate_oper_mode_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *q, ondel_yfw_datatree *t,
                                    const char *port);
zumet oc_translate_dac_rate_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *q, ondel_yfw_datatree *t, const char *port);
int32_t ocoptical_generate_dac_rate_from_valid_graph_list(const oc_graph_list_t *l, yfw_map_ctx ctx,
                                                          const ondel_yfw_datatree *q, ondel_yfw_datatree *t);
int32_t ocoptical_generate_xponder_type_from_static_graph_table(const oc_graph_list_t *l, yfw_map_ctx ctx,
                                                                const ondel_yfw_datatree *q, ondel_yfw_datatree *t);

int32_t oc_fill_database_from_ulvo_layer(yfw_map_ctx ctx, const ondel_yfw_datatree *n);
int32_t oc_fetch_ulvo_logical_data(yfw_map_ctx ctx, const ondel_yfw_datatree *n);
int32_t oc_fetch_ulvo_optical_data(yfw_map_ctx ctx, const ondel_yfw_datatree *o, const char *name);

// Logical channels published under "/oper/oc-optical/gl/node-id/": 0x8081c200 without the data-store
// library, a data-store or record failure unchanged, -1 for a record that does not decode.
int32_t oc_fetch_dravo_logical_data(void);
int32_t oc_get_logical_channel_data(uint32_t node_id);
int32_t oc_fetch_dravo_optical_data(void);
// Always 0: the graph keeps what was read before a failure.
int32_t oc_fill_exist_db_from_dravo(void);

extern uint32_t oc_lib_init_flag, g_slice_prov_in_progress;
// An entry of the info trace buffer, written while the buffer is open.
void oc_info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int32_t ocoptical_vorrik_init(void);
int32_t oc_optical_debug_init(void);
// Nonzero when the platform has an optical terminal device (platform fact "optical_term_dev").
int platform_has_optical_term_dev(void);
int32_t oc_graph_validation(oc_graph_t *g, char *msg, yfw_map_ctx ctx, const ondel_yfw_datatree *q,
                            ondel_yfw_datatree *t);
int32_t oc_fill_current_session_database(yfw_map_ctx ctx, const ondel_yfw_datatree *n);
// 0, 22, or 0xaaf2f400 with the bandwidth or loop message in the request's error message.
int32_t oc_precommit_validation(yfw_map_ctx ctx, const ondel_yfw_datatree *q, ondel_yfw_datatree *t);
int32_t ulvo_ocoptical_dll_interaction(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *t);
void oc_cleanup_function(yfw_map_ctx ctx);
zumet test_ocoptical_commit_cb(yfw_map_ctx ctx);
zumet test_ocoptical_discard_cb(yfw_map_ctx ctx);

// Finishes the trees; the records in them are released.
void oc_config_tree_finish(void);
}

// A logical-channel index the graph's index table holds (1 to 100000).
inline bool oc_lc_id(uint32_t i) { return i >= 1 && i <= OC_GRAPH_MAX_LC_INDEX; }
// Edge kinds followed in line direction.
inline bool oc_line_dir(uint32_t kind) { return kind == 2 || kind == 4; }
