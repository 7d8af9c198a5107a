/*
 * Native records of the RIB that libtarnel fills and the client libraries
 * (and the servers' GRID encoder) share. Layouts are fixed: sizes and
 * offsets are checked at the end of this file for the address family the
 * including component is built for (RIB_AF_FAMILY 4 or 6, default 6).
 */
#ifndef TARNEL_RIB_NATIVE_H
#define TARNEL_RIB_NATIVE_H

#include <stddef.h>
#include <stdint.h>

#ifndef RIB_AF_FAMILY
#define RIB_AF_FAMILY 6
#endif
#if RIB_AF_FAMILY == 4
/* Same numbering as coprin_route_addr_td.afi, not the 2 and 10 that struct ip_addr.family uses. */
#define RIB_NATIVE_AFI 1u
/* Sizes no member below: address fields are 16 bytes in both builds, so the family does not change
   a record's layout. */
#define RIB_ADDR_BYTES 4u
#elif RIB_AF_FAMILY == 6
#define RIB_NATIVE_AFI 2u
#define RIB_ADDR_BYTES 16u
#else
#error "RIB_AF_FAMILY must be 4 or 6"
#endif

#ifdef __cplusplus
#define RIB_NATIVE_ASSERT(c, m) static_assert(c, m)
extern "C" {
#else
#define RIB_NATIVE_ASSERT(c, m) _Static_assert(c, m)
#endif

typedef uint16_t rib_protoid_td;
typedef uint64_t fib_encap_id_t;

/* 2^64 - 2, one below all ones; the ull suffix keeps it 64 bits wide, like fib_encap_id_t. */
#define RIB_FEID_UNSPECIFIED 0xFFFFFFFFFFFFFFFEull
/* 1048577 needs 21 bits, so it can never equal a 20-bit MPLS label, whose largest value is
   1048575. */
#define RIB_NO_LABEL 0x100001u
#define RIB_MAX_PATHS 1024u
/* Length of rib_routetype.algo_label. A full table of 256 does not fit a byte, so num_algo_labels
   is 16 bits wide. */
#define RIB_MAX_ALGO_LABELS 256u
#define RIB_GRID_MAX_KEYS 1026u

/* Address of either family: 1 IPv4 (first 4 bytes), 2 IPv6. */
typedef struct coprin_route_addr_td {
    uint32_t afi;
    uint8_t addr[16];
} coprin_route_addr_td;

/* The platform's address record: family (2 or 10), one byte carried
 * unchanged, 16 address bytes. */
struct ip_addr {
    /* The value 2 means IPv4 here but IPv6 in coprin_route_addr_td, so a family must be translated
       between the two records, never copied. */
    uint8_t family;
    uint8_t addr_len;
    uint8_t addr[16];
};

/* ---------------------------------------------------------- GRID keys */

struct rib_encap_id_carrier {
    /* 21 bytes of members plus 3 of tail padding make 24, so the twelve carriers of a key take 288
       bytes. */
    uint32_t sid_fmt;
    uint8_t num_slots;
    uint8_t sid[16];
};

/* The layout has padding holes, for instance byte 27 after path_prefix_len and bytes 93 to 95
   after key_num_prefixes. Comparing or hashing keys as raw bytes works only if the whole record
   was cleared before it was filled. */
typedef struct rib_encap_id_path_key {
    uint32_t key_value_1;
    uint32_t key_value_2;
    struct ip_addr path_addr;
    uint8_t path_prefix_len;
    uint32_t key_value_6;
    uint16_t key_value_13;
    struct ip_addr key_addr;
    uint32_t key_value_8;
    struct ip_addr key_prefixes[2];
    uint8_t key_num_prefixes;
    uint32_t key_type;
    uint32_t key_value_15;
    uint32_t key_value_16;
    uint16_t key_value_17;
    uint32_t key_value_18;
    uint32_t key_value_19;
    /* The union has no tag of its own, and its arms overlap: key_label_value covers the same four
       bytes as the three srv6 byte members and their padding. The srv6 arm sets the size, 4 + 12 *
       24 = 292 bytes, which puts key_sid at 120 + 292 = 412. */
    union {
        struct {
            uint32_t key_label_value;
            /* Counts entries of key_labels, so it must stay at or below 10. */
            uint8_t key_num_labels;
            uint32_t key_labels[10];
        } label;
        struct {
            uint8_t key_srv6_oper;
            uint8_t key_srv6_oper_value;
            /* Counts entries of key_carriers, so it must stay at or below 12. */
            uint8_t key_num_carriers;
            struct rib_encap_id_carrier key_carriers[12];
        } srv6;
    } u;
    uint8_t key_sid[16];
    uint32_t key_value_12;
    uint8_t reserved[32];
} rib_encap_id_path_key_t;

/* The caller provides both arrays with room for RIB_GRID_MAX_KEYS. */
typedef struct grid_sync_list {
    fib_encap_id_t *encap_id_list;
    rib_encap_id_path_key_t *encap_id_key_list;
    uint32_t num_keys;
    /* Check this before reading encap_id_list: decoding a message without ids leaves the caller's
       earlier values in that array. */
    uint8_t with_ids;
} grid_sync_list;

/* ------------------------------------------------- update-stream items */

/* Parse state of one update-stream record. For the 8-byte header form the
 * reader leaves tlv_type unset, points tlv_value at the record's item and
 * sets tlv_len to the bytes of the record after its header. */
typedef struct updatetype_local {
    uint32_t table_id;
    uint32_t rec_type;
    uint32_t rec_len;
    uint32_t tlv_type;
    /* Non-zero for the long header form; only then does tlv_type hold a value to dispatch on. */
    uint32_t long_hdr;
    uint32_t tlv_len;
    /* Not const, because a parser may convert the item in place: the bytes must be writable and
       should not be parsed a second time. May be null when tlv_len is 0. */
    uint8_t *tlv_value;
} updatetype_local;

typedef struct rib_protoid_map {
    rib_protoid_td proto_id;
    uint16_t proto_flag;
    uint32_t proto_value;
    /* Callbacks may run strlen on this, so the terminating null must lie within the 41 bytes,
       which leaves 40 for the name. */
    char proto_name[41];
    /* Starts at odd offset 49; its 43 bytes end the record at 92, a multiple of 4, so there is no
       tail padding. */
    char instance_name[43];
} rib_protoid_map_t;

typedef struct rib_opaque_update {
    uint16_t proto_id;
    uint32_t opaque_value;
    uint32_t key_size;
    uint32_t data_size;
    uint32_t opaque_flags;
    const uint8_t *key;
    /* May be null, so test the pointer as well as data_size before reading. */
    const uint8_t *data;
} rib_opaque_update_t;

typedef struct rib_nhid_update {
    struct {
        coprin_route_addr_td address;
        uint32_t ifh_type;
        uint32_t table_id;
        uint32_t feature_type;
    } key;
    uint64_t feid;
    uint32_t operation;
} rib_nhid_update_t;

/* ---------------------------------------------------- route and paths */

struct rib_algo_label_entry {
    uint8_t reserved[3];
    uint8_t algo_id;
    uint32_t local_label;
    uint32_t metric;
};

struct rib_srv6_sid_entry {
    struct {
        uint8_t addr[16];
    } sid;
    uint32_t prefix_len;
    uint8_t reserved[4];
    /* A carrier of three SIDs gives entries marked 42, 42 and then another value, so a reader
       finds carrier boundaries at the entries that are not 42. */
    uint8_t marker; /* 42 when the SID is not the last of its carrier */
    uint8_t pad[7];
};

struct rib_nnh_entry {
    uint8_t afi;
    uint32_t value;
};

/* Extended communities of a path: count, tag, then count 64-bit values. */
struct rib_ecomm_block {
    /* Count comes before tag here, while the generic attribute blocks of a route put the tag
       first. A block with 3 values takes 4 + 3 * 8 = 28 bytes. */
    uint16_t count;
    uint16_t tag;
    /* Starts 4 bytes into the block, so in a separately allocated block the values are not 8-byte
       aligned. Access them through the packed struct or with memcpy, not through a plain uint64_t
       pointer. */
    uint64_t values[];
} __attribute__((packed));

typedef struct rib_pathtype {
    uint32_t nh_value_1;
    uint32_t nh_value_2;
    uint32_t flags;
    uint8_t nh_address[16];
    /* Address first, then family: the reverse of coprin_route_addr_td, so the two cannot be copied
       as one block. */
    struct {
        uint8_t addr[16];
        uint32_t afi;
    } infosource;
    uint8_t nh_prefix_address[16];
    int32_t nh_prefix_len;
    uint32_t load_metric;
    uint32_t nh_labels[10];
    uint32_t nh_value_10;
    uint32_t nh_value_11;
    uint16_t path_id;
    uint16_t backup_path_id;
    uint8_t nh_num_labels;
    uint8_t nh_num_addresses;
    uint8_t recursion_len;
    /* Counts single SIDs in srv6_sid_info, at most 24, not carriers. */
    uint8_t num_srv6_sids;
    uint32_t nh_value_16;
    uint8_t nh_addresses[2][16];
    uint64_t nh_ipv6_address[2];
    uint32_t nh_value_19;
    struct {
        uint64_t addr[2];
        uint32_t value;
    } via_srv6_sid;
    /* Must not exceed the 512 entries of nh_nnh, a number too large for the byte-wide counts used
       above. */
    uint16_t nh_num_nnh;
    struct rib_nnh_entry nh_nnh[512];
    uint32_t nh_value_22;
    struct rib_srv6_sid_entry srv6_sid_info[24];
    uint32_t nh_value_25;
    uint32_t nh_value_31;
    struct {
        uint32_t id;
        uint8_t prefix_addr[16];
        uint8_t afi;
        uint8_t prefix_len;
        uint32_t value;
    } nh_iid_attr;
    uint32_t l2_info[4];
    struct {
        uint32_t grouping_id;
    } grouping_info;
    struct {
        uint16_t flags;
        uint32_t evni;
        uint32_t vni;
        uint32_t tunnel_id;
        uint64_t rtep_id;
    } ip_tunnel_info;
    struct {
        uint64_t aft_id;
        uint32_t vrf_id;
        uint32_t type;
    } via_aft_id;
    struct {
        uint8_t sl_id_type;
        uint32_t sl_id;
    } sl_id_info;
    /* Fills 5192 to 5228, so that the 4-byte header of ecomm ends at 5232 and its 64-bit values
       are aligned inside a path. */
    uint8_t reserved[36];
    /* Must stay last, as its values run on past the end of the struct. With 3 values the path
       reaches 5232 + 24 = 5256 bytes, still a multiple of 8, so a path packed behind it stays
       aligned. */
    struct rib_ecomm_block ecomm;
} rib_pathtype;

typedef struct rib_routetype {
    uint32_t afi;
    uint8_t prefix_len;
    uint8_t value_4;
    uint8_t value_5;
    uint8_t value_19;
    uint16_t value_2;
    uint16_t value_3;
    /* Paths differ in length, so next_hops cannot be indexed as an array of rib_pathtype; walk it
       by adding each path's own length, path_count times. */
    uint16_t path_count;
    uint16_t value_6;
    uint16_t distance;
    uint16_t source;
    uint8_t prefix[16];
    uint32_t value_9;
    uint32_t local_label;
    uint16_t local_label_protoid;
    uint16_t value_38;
    uint32_t srv6_func;
    uint32_t srv6_fmt;
    uint32_t value_13;
    uint32_t flags;
    uint32_t metric;
    uint32_t value_16;
    uint64_t table_version;
    uint64_t modify_time_ns;
    struct rib_algo_label_entry algo_label[RIB_MAX_ALGO_LABELS];
    uint32_t attribute_id;
    uint8_t value_20;
    uint8_t value_21;
    uint8_t value_22;
    uint64_t extended_flags;
    uint8_t value_25;
    struct {
        uint8_t type;
    } l2_info;
    struct {
        uint64_t aft_id;
        uint32_t vrf_id;
        uint64_t transaction_id;
    } aft_id;
    uint32_t aft_id_valid;
    uint8_t value_35;
    uint8_t value_35_copy;
    uint16_t num_algo_labels;
    /* With 5 protocol ids the block is 4 + 5 * 2 = 14 bytes long. */
    uint8_t *advertisement;     /* u32 count, then count u16 protocol ids */
    struct rib_ecomm_block *ecomm;
    /* An entry is a value followed by a u32 id. The block does not record the value's size, so the
       reader has to know it: 3 entries with 8-byte values take 4 + 3 * 12 = 40 bytes. */
    uint8_t *generic_attrs[6];  /* u16 tag, u16 count, entries */
    uint8_t reserved[16];
    /* Native paths (rib_pathtype) packed back to back, path_count of them,
     * each rib_lib_path_len() bytes long. */
    uint8_t next_hops[] __attribute__((aligned(8)));
} rib_routetype;

#define RIB_PATH_BASE_LEN 5232u
/* A route with two paths that carry no extended communities needs 3296 + 2 * 5232 = 13760 bytes.
   The figure includes eight 8-byte pointers, so it holds only on 64-bit targets. */
#define RIB_ROUTE_FIXED_LEN 3296u

RIB_NATIVE_ASSERT(sizeof(coprin_route_addr_td) == 20, "coprin_route_addr_td");
RIB_NATIVE_ASSERT(sizeof(struct ip_addr) == 18, "ip_addr");
RIB_NATIVE_ASSERT(sizeof(rib_encap_id_path_key_t) == 464, "encap id key");
RIB_NATIVE_ASSERT(offsetof(rib_encap_id_path_key_t, path_addr) == 8, "encap id key path_addr");
RIB_NATIVE_ASSERT(offsetof(rib_encap_id_path_key_t, key_type) == 96, "encap id key key_type");
RIB_NATIVE_ASSERT(offsetof(rib_encap_id_path_key_t, u) == 120, "encap id key union");
RIB_NATIVE_ASSERT(offsetof(rib_encap_id_path_key_t, key_sid) == 412, "encap id key sid");
RIB_NATIVE_ASSERT(sizeof(rib_protoid_map_t) == 92, "protocol-id map record");
RIB_NATIVE_ASSERT(offsetof(rib_protoid_map_t, instance_name) == 49, "protocol-id map instance");
RIB_NATIVE_ASSERT(sizeof(struct rib_algo_label_entry) == 12, "algo label entry");
RIB_NATIVE_ASSERT(sizeof(struct rib_srv6_sid_entry) == 32, "srv6 sid entry");
RIB_NATIVE_ASSERT(offsetof(struct rib_srv6_sid_entry, marker) == 24, "srv6 sid marker");
RIB_NATIVE_ASSERT(sizeof(struct rib_nnh_entry) == 8, "nnh entry");
RIB_NATIVE_ASSERT(sizeof(rib_pathtype) == RIB_PATH_BASE_LEN, "native path");
RIB_NATIVE_ASSERT(offsetof(rib_pathtype, infosource) == 28, "path infosource");
RIB_NATIVE_ASSERT(offsetof(rib_pathtype, nh_labels) == 72, "path labels");
RIB_NATIVE_ASSERT(offsetof(rib_pathtype, nh_ipv6_address) == 168, "path ipv6 next hop");
RIB_NATIVE_ASSERT(offsetof(rib_pathtype, nh_nnh) == 220, "path nnh");
RIB_NATIVE_ASSERT(offsetof(rib_pathtype, srv6_sid_info) == 4320, "path sids");
RIB_NATIVE_ASSERT(offsetof(rib_pathtype, ip_tunnel_info) == 5144, "path ip tunnel");
RIB_NATIVE_ASSERT(offsetof(rib_pathtype, ecomm) == 5228, "path ecomm block");
/* The first value lies exactly at sizeof(rib_pathtype), so the base length plus 8 bytes per value
   is the space used, with no padding to subtract. */
RIB_NATIVE_ASSERT(offsetof(rib_pathtype, ecomm.values) == RIB_PATH_BASE_LEN, "path ecomm values");
RIB_NATIVE_ASSERT(offsetof(rib_routetype, prefix) == 20, "route prefix");
RIB_NATIVE_ASSERT(offsetof(rib_routetype, table_version) == 72, "route table version");
RIB_NATIVE_ASSERT(offsetof(rib_routetype, algo_label) == 88, "route algo labels");
RIB_NATIVE_ASSERT(offsetof(rib_routetype, extended_flags) == 3168, "route extended flags");
RIB_NATIVE_ASSERT(offsetof(rib_routetype, aft_id) == 3184, "route aft id");
RIB_NATIVE_ASSERT(offsetof(rib_routetype, num_algo_labels) == 3214, "route algo label count");
RIB_NATIVE_ASSERT(offsetof(rib_routetype, next_hops) == RIB_ROUTE_FIXED_LEN, "route fixed part");
/* Together with the check above, this proves there is no tail padding: the first path begins right
   at sizeof(rib_routetype). */
RIB_NATIVE_ASSERT(sizeof(rib_routetype) == RIB_ROUTE_FIXED_LEN, "route fixed part size");
RIB_NATIVE_ASSERT(sizeof(rib_nhid_update_t) == 48, "nhid update");
RIB_NATIVE_ASSERT(RIB_ADDR_BYTES <= 16, "family address fits the native address");

#ifdef __cplusplus
}
#endif

#endif
