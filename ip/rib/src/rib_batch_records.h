/*
 * Batch message 32883 as it travels: the header and the items of both
 * builds, field by field. Multi-byte fields of the header and of each
 * item's fixed part are big-endian unless noted; the typed attribute sets
 * and the feedback cookie are host order. The records describe the bytes;
 * readers take positions from them (offsetof, sizeof) and keep their own
 * checks against the bytes received.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define RIB_BATCH_PACKED __attribute__((packed))

/* Header (48 bytes). The 8 bytes at 32 are the writer's own: in a route
 * buffer the table item most recently begun, in a protocol buffer the next
 * block of the chain. The reader ignores them. */
struct RIB_BATCH_PACKED rib_batch_multbl_hdr {
    uint64_t bmti_last_tblarg;
};
union RIB_BATCH_PACKED rib_batch_opinfo {
    rib_batch_multbl_hdr bai_multblhdr;
    uint64_t bai_next_block;
};
struct RIB_BATCH_PACKED rib_batch_hdr_in {
    uint32_t bai_msg_type; /* host order */
    uint8_t bai_zero[16];
    uint32_t bai_total_len;
    uint32_t bai_tableid; /* protocol buffer: protocol items in the block */
    uint16_t bai_protoid;
    uint16_t bai_zero2;
    rib_batch_opinfo bai_opinfo;
    uint16_t bai_kind; /* 0 single table, 1 multi-table, 2 protocols */
    uint16_t bai_word42;
    uint32_t bai_zero3;
};

/* An address slot: the next hop of an IPv6 build sits 4 bytes after the
 * word before it, an IPv4 one right behind it. */
template <uint32_t A>
struct RIB_BATCH_PACKED rib_batch_addr_slot {
    uint8_t pad[4];
    uint8_t addr[16];
};
template <>
struct RIB_BATCH_PACKED rib_batch_addr_slot<4> {
    uint8_t addr[4];
};

/* Route item (op 1): 336 bytes in the IPv6 build, 328 in the IPv4 one,
 * plus the attribute set's length; its paths follow. */
template <uint32_t A>
struct RIB_BATCH_PACKED rib_batch_route_fixed_in {
    uint8_t borfi_type;
    uint8_t borfi_prefix_len;
    uint8_t borfi_priority; /* 14: the protocol's default */
    uint8_t borfi_unused;
    uint16_t borfi_num_paths;
    uint16_t borfi_distance;
    uint32_t borfi_flags;
    uint32_t borfi_tag;
    uint32_t borfi_attr_id;
    uint32_t borfi_local_label;
    uint64_t borfi_ext_flags;
    uint8_t borfi_flag_bits; /* wire bit 0 delete route, bit 2 explicit delete */
    uint8_t borfi_unused2[3];
    uint32_t borfi_srv6_func;
    uint8_t borfi_property;
    uint8_t borfi_precedence;
    uint8_t borfi_qos_group;
    uint8_t borfi_flow_tag;
    uint8_t borfi_fwd_class;
    uint8_t borfi_svd_type;
    uint8_t borfi_unused3[2];
    uint8_t borfi_prefix[A];
};
template <uint32_t A>
struct RIB_BATCH_PACKED rib_batch_route_in {
    rib_batch_route_fixed_in<A> bori_fixed;
    uint16_t bori_set_len;
    uint16_t bori_zero;
    uint8_t bori_set[(A == 16 ? 336 : 328) - (sizeof(rib_batch_route_fixed_in<A>) + 4)];
};

/* Path add item (type 1): 280 bytes (IPv4 build 264) plus the attribute
 * set's length, then the VPN values its presence bits name. */
template <uint32_t A>
struct RIB_BATCH_PACKED rib_batch_add_path_in {
    uint8_t bapfi_type;
    uint8_t bapfi_recursion_len;
    uint8_t bapfi_num_labels;
    uint8_t bapfi_num_remote_backups;
    uint32_t bapfi_metric;
    uint64_t bapfi_flags;
    uint16_t bapfi_route_type;
    uint16_t bapfi_path_id;
    uint32_t bapfi_tag;
    uint32_t bapfi_load_metric;
    uint32_t bapfi_labels3[3];
    uint32_t bapfi_binding_label;
    uint32_t bapfi_spare;
    uint8_t bapfi_remote_backup[2][16];
    uint8_t bapfi_protected[72];
    uint32_t bapfi_ifh;
    rib_batch_addr_slot<A> bapfi_nh;
    uint32_t bapfi_nh_tableid;
    uint32_t bapfi_unused;
    uint8_t bapfi_infosrc[16];
    uint32_t bapfi_tunnel_id;
    uint32_t bapfi_unused2;
    uint8_t bapfi_v6_nh[16];
    uint8_t bapfi_infosrc_af;
    uint8_t bapfi_unused3[3];
    uint32_t bapfi_vpn_bits;
    uint32_t bapfi_labels[10];
    uint16_t bapfi_set_len;
    uint16_t bapfi_unused4;
    uint8_t bapfi_set[4];
};

/* Path delete item (type 2): 280 bytes (IPv4 build 264) plus the set. */
template <uint32_t A>
struct RIB_BATCH_PACKED rib_batch_del_path_in {
    uint8_t bdpfi_type;
    uint8_t bdpfi_num_remote_backups;
    uint8_t bdpfi_value;
    uint8_t bdpfi_zero[5];
    uint8_t bdpfi_remote_backup[2][16];
    uint8_t bdpfi_protected[72];
    uint32_t bdpfi_ifh;
    rib_batch_addr_slot<A> bdpfi_nh;
    uint32_t bdpfi_nh_tableid;
    uint32_t bdpfi_zero2;
    uint8_t bdpfi_v6_nh[16];
    uint32_t bdpfi_tunnel_id;
    uint8_t bdpfi_zero3[72];
    uint32_t bdpfi_last_arg;
    uint16_t bdpfi_set_len;
    uint16_t bdpfi_zero4;
    uint8_t bdpfi_set[36];
};

/* RPF neighbour list behind a route's paths (host order). */
struct RIB_BATCH_PACKED rib_batch_rpf_list_in {
    uint8_t brli_caller;
    uint8_t brli_count;
    uint8_t brli_unused[6];
};
#define RIB_BATCH_RPF_NEIGHBOR_LEN 24u

/* Attribute item (op 2): 12 bytes, then the data rounded up to 4. */
struct RIB_BATCH_PACKED rib_batch_attr_in {
    uint8_t bati_op;
    uint8_t bati_subop;
    uint8_t bati_unused[2];
    uint32_t bati_len;
    uint32_t bati_id;
};
/* Sync complete (op 3). */
struct RIB_BATCH_PACKED rib_batch_sync_in {
    uint8_t bsi_op;
    uint8_t bsi_unused[3];
};
/* Converge (op 4). */
struct RIB_BATCH_PACKED rib_batch_converge_in {
    uint8_t bci_op;
    uint8_t bci_unused[3];
    uint32_t bci_sync_flag;
    uint32_t bci_version;
};
/* Opaque item (op 5): add and delete with data carry the data length and
 * then key and data from 16; a delete's key starts at 12. */
struct RIB_BATCH_PACKED rib_batch_opaque_in {
    uint8_t boi_op;
    uint8_t boi_subop;
    uint8_t boi_unused[2];
    uint32_t boi_type;
    uint32_t boi_key_len;
    uint32_t boi_data_len;
};
/* Table item (op 6): bti_len bytes of items that belong to the table
 * follow it. */
struct RIB_BATCH_PACKED rib_batch_table_in {
    uint8_t bti_op;
    uint8_t bti_unused;
    uint16_t bti_protoid;
    uint32_t bti_len;
    uint32_t bti_tableid;
};
/* Protocol register or unregister (op 7). */
struct RIB_BATCH_PACKED rib_batch_proto_in {
    uint8_t bpi_op;
    uint8_t bpi_subop;
    uint8_t bpi_name_id;
    char bpi_instance[39];
    uint8_t bpi_unused[2];
    uint32_t bpi_tableid;
    uint16_t bpi_protoid;
    uint8_t bpi_unused2[2];
    uint32_t bpi_defaults[3];
    uint64_t bpi_flags;
};
/* Route-command marker (op 8). */
struct RIB_BATCH_PACKED rib_batch_marker_in {
    uint8_t bmi_op;
    uint8_t bmi_unused[3];
    uint8_t bmi_marker[60];
};
/* Feedback cookie (op 9; the cookie in host order). */
struct RIB_BATCH_PACKED rib_batch_cookie_in {
    uint8_t bfci_op;
    uint8_t bfci_unused[3];
    uint32_t bfci_cookie;
};

/* The reply (rib_batch_args_out), all big-endian on the wire; the client
 * converts each record to host order when a walk first visits it. */
struct RIB_BATCH_PACKED rib_batch_hdr_out {
    uint32_t bao_len;
    uint32_t bao_last_route; /* offset of the last route record */
    uint32_t bao_tableid;    /* protocol batch: number of protocol records */
    uint16_t bao_protoid;
    uint8_t bao_zero[10];
    uint16_t bao_result; /* host order */
    uint16_t bao_family; /* host order */
    uint8_t bao_unused[20];
};
struct RIB_BATCH_PACKED rib_batch_table_out {
    uint8_t bto_type; /* 6 */
    uint8_t bto_unused;
    uint16_t bto_result;
    uint32_t bto_tableid;
    uint16_t bto_protoid;
    uint8_t bto_unused2[2];
};
/* Route result (336 bytes); its path results (280 bytes each) follow. */
struct RIB_BATCH_PACKED rib_batch_route_result_out {
    uint8_t boro_type; /* 1 */
    uint8_t boro_prefix_len;
    uint8_t boro_status;
    uint8_t boro_zero;
    uint16_t boro_num_paths;
    uint8_t boro_zero2[2];
    uint8_t boro_prefix[16]; /* or the SID allocated for a SID request */
    uint8_t boro_alloc[296]; /* SID or IID allocation result */
    uint64_t boro_context;
    uint32_t boro_missing_attr;
    uint32_t boro_result;
};
/* The generic view of a route record. */
struct RIB_BATCH_PACKED rib_batch_route_out {
    rib_batch_route_result_out bro_op;
};
/* Protocol result (60 bytes) of a protocol batch. */
struct RIB_BATCH_PACKED rib_batch_proto_out {
    uint32_t bpro_subop;
    uint8_t bpro_name_id;
    char bpro_instance[39];
    uint8_t bpro_zero[4];
    uint32_t bpro_tableid;
    uint16_t bpro_protoid;
    uint8_t bpro_unused[2];
    uint32_t bpro_result;
};

static_assert(sizeof(rib_batch_hdr_in) == 48 && offsetof(rib_batch_hdr_in, bai_total_len) == 20 &&
                  offsetof(rib_batch_hdr_in, bai_opinfo) == 32 && offsetof(rib_batch_hdr_in, bai_kind) == 40,
              "batch header");
static_assert(sizeof(rib_batch_route_in<16>) == 336 && sizeof(rib_batch_route_in<4>) == 328 &&
                  offsetof(rib_batch_route_in<16>, bori_set_len) == 64 &&
                  offsetof(rib_batch_route_in<4>, bori_set_len) == 52 &&
                  offsetof(rib_batch_route_in<16>, bori_set) == 68 && offsetof(rib_batch_route_in<4>, bori_set) == 56,
              "route item");
static_assert(offsetof(rib_batch_route_fixed_in<16>, borfi_flag_bits) == 32 &&
                  offsetof(rib_batch_route_fixed_in<16>, borfi_svd_type) == 45 &&
                  offsetof(rib_batch_route_fixed_in<16>, borfi_prefix) == 48,
              "route item fields");
static_assert(sizeof(rib_batch_add_path_in<16>) == 280 && sizeof(rib_batch_add_path_in<4>) == 264 &&
                  offsetof(rib_batch_add_path_in<16>, bapfi_nh.addr) == 160 &&
                  offsetof(rib_batch_add_path_in<4>, bapfi_nh.addr) == 156 &&
                  offsetof(rib_batch_add_path_in<16>, bapfi_nh_tableid) == 176 &&
                  offsetof(rib_batch_add_path_in<4>, bapfi_nh_tableid) == 160 &&
                  offsetof(rib_batch_add_path_in<16>, bapfi_tunnel_id) == 200 &&
                  offsetof(rib_batch_add_path_in<16>, bapfi_infosrc_af) == 224 &&
                  offsetof(rib_batch_add_path_in<4>, bapfi_vpn_bits) == 212 &&
                  offsetof(rib_batch_add_path_in<16>, bapfi_labels) == 232 &&
                  offsetof(rib_batch_add_path_in<16>, bapfi_set_len) == 272 &&
                  offsetof(rib_batch_add_path_in<4>, bapfi_set) == 260,
              "path add item");
static_assert(sizeof(rib_batch_del_path_in<16>) == 280 && sizeof(rib_batch_del_path_in<4>) == 264 &&
                  offsetof(rib_batch_del_path_in<16>, bdpfi_nh.addr) == 120 &&
                  offsetof(rib_batch_del_path_in<4>, bdpfi_nh.addr) == 116 &&
                  offsetof(rib_batch_del_path_in<16>, bdpfi_v6_nh) == 144 &&
                  offsetof(rib_batch_del_path_in<4>, bdpfi_tunnel_id) == 144 &&
                  offsetof(rib_batch_del_path_in<16>, bdpfi_last_arg) == 236 &&
                  offsetof(rib_batch_del_path_in<4>, bdpfi_set_len) == 224 &&
                  offsetof(rib_batch_del_path_in<16>, bdpfi_set) == 244,
              "path delete item");
static_assert(sizeof(rib_batch_attr_in) == 12 && sizeof(rib_batch_sync_in) == 4 && sizeof(rib_batch_converge_in) == 12 &&
                  sizeof(rib_batch_opaque_in) == 16 && sizeof(rib_batch_table_in) == 12 &&
                  offsetof(rib_batch_table_in, bti_len) == 4 && sizeof(rib_batch_proto_in) == 72 &&
                  offsetof(rib_batch_proto_in, bpi_tableid) == 44 && offsetof(rib_batch_proto_in, bpi_flags) == 64 &&
                  sizeof(rib_batch_marker_in) == 64 && sizeof(rib_batch_cookie_in) == 8 &&
                  sizeof(rib_batch_rpf_list_in) == 8,
              "other items");
static_assert(sizeof(rib_batch_hdr_out) == 48 && offsetof(rib_batch_hdr_out, bao_last_route) == 4 &&
                  offsetof(rib_batch_hdr_out, bao_result) == 24 && offsetof(rib_batch_hdr_out, bao_family) == 26,
              "reply header");
static_assert(sizeof(rib_batch_table_out) == 12 && offsetof(rib_batch_table_out, bto_tableid) == 4,
              "table result");
static_assert(sizeof(rib_batch_route_out) == 336 && offsetof(rib_batch_route_result_out, boro_prefix) == 8 &&
                  offsetof(rib_batch_route_result_out, boro_context) == 320 &&
                  offsetof(rib_batch_route_result_out, boro_missing_attr) == 328 &&
                  offsetof(rib_batch_route_result_out, boro_result) == 332,
              "route result");
static_assert(sizeof(rib_batch_proto_out) == 60 && offsetof(rib_batch_proto_out, bpro_tableid) == 48 &&
                  offsetof(rib_batch_proto_out, bpro_protoid) == 52 && offsetof(rib_batch_proto_out, bpro_result) == 56,
              "protocol result");
