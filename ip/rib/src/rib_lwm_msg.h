/*
 * Synchronous requests (message type 0x05A58000): the request header, the
 * reply header and the request and reply records of the 32 commands, laid
 * out field after field at each field's alignment. One template serves both
 * families: AF 6 has 16-byte addresses aligned 8, AF 4 has 4-byte addresses
 * aligned 4, so the builds share field order but not offsets. The offsets
 * are checked below for both.
 *
 * Numbers are big-endian on the wire unless marked host order; the message
 * type word is host order.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Both ends compare this word as it lies in memory, without a byte swap, whereas the command
   number further on in the same header is swapped. */
#define RIB_LWM_MSG_TYPE 0x05A58000u
/* Room for the longest request: the 24-byte header plus the 256-byte body of command 25. It is an
   upper bound for building a message, not a length to send; the length comes from the size tables
   below. */
#define RIB_LWM_REQ_AREA 280u
#define RIB_LWM_HDR_LEN 24u
/* Two names of this length in a row take 82 bytes, so after a 24-byte header they end at 106 and
   the next 32-bit field moves up to 108. */
#define RIB_LWM_NAME_LEN 41u
#define RIB_LWM_TLV_HDR 8u
#define RIB_LWM_FETCH_CAP 524288u

/* The numbers go on the wire and also index the size tables, so an existing command must keep its
   number. The gaps at 15, 16 and 18 have {0, 0} rows, which keep the later rows at their index.
   RIB_LWM_COMMAND_MAX is the array length and not a command. */
typedef enum rib_lwm_command_type {
    RIB_LWM_FIRST_HOP = 0,
    RIB_LWM_ROUTE_ADD = 1,
    RIB_LWM_ROUTE_DELETE = 2,
    RIB_LWM_BEST_LOCAL_ADDR = 3,
    RIB_LWM_IS_CONNECTED = 4,
    RIB_LWM_DEFAULT_SOURCE = 5,
    RIB_LWM_ROUTE_LOOKUP = 6,
    RIB_LWM_PURGE_PROTOCOL = 7,
    RIB_LWM_FIND_PROTO = 8,
    RIB_LWM_PROTOCOL_REGISTER = 9,
    RIB_LWM_PROTOCOL_UNREGISTER = 10,
    RIB_LWM_PROTOCOL_MODIFY = 11,
    RIB_LWM_REDIST_PROTO = 12,
    RIB_LWM_RCMD_MARKERS = 13,
    RIB_LWM_ADVERTISEMENT = 14,
    RIB_LWM_REDIST_RESET = 17,
    RIB_LWM_UPDATE_COMPLETE = 19,
    RIB_LWM_NEXT_HOP_REGISTER = 20,
    RIB_LWM_NEXT_HOP_UNREGISTER = 21,
    RIB_LWM_CHECK_RANGE = 22,
    RIB_LWM_TABLE_STATUS = 23,
    RIB_LWM_BIND_DATA = 24,
    RIB_LWM_FETCH = 25,
    RIB_LWM_GET_ROUTES = 26,
    RIB_LWM_FIB_UG_NOTICES = 27,
    RIB_LWM_PROTOID_TO_NAMES = 28,
    RIB_LWM_PURGE_CLIENT = 29,
    RIB_LWM_FREE_ALL_SRV6_SID = 30,
    RIB_LWM_CLEAR_AFT = 31,
    RIB_LWM_COMMAND_MAX = 32
} rib_lwm_command_type;

/* Body length L (message = 24 + L) and reply capacity of each command;
 * 0 marks the unused numbers 15, 16 and 18. Capacity 0 for command 22:
 * the caller's size. */
struct rib_lwm_cmd_size {
    /* Counted without the header: an IPv6 first-hop request has a body of 48 and goes out as 24 +
       48 = 72 bytes. */
    uint16_t body_len;
    uint32_t reply_cap;
};
/* Declared but not defined, so an address family other than 4 or 6 fails to compile instead of
   picking up some default sizes. */
template <int AF>
struct rib_lwm_sizes;
template <>
struct rib_lwm_sizes<6> {
    /* Rows are matched to commands by position alone, eight to a line; adding or dropping one in
       the middle shifts the sizes of all later commands. Many replies have 256 bytes from the end
       of their own fields to the capacity: first hop has its TLV slot at 32, and 32 + 256 = 288. */
    static constexpr rib_lwm_cmd_size cmd[RIB_LWM_COMMAND_MAX] = {
        {48, 288},   {216, 12},  {64, 8},      {40, 288},  {32, 288},  {12, 264},  {40, 221544}, {24, 260},
        {96, 264},   {120, 264}, {16, 260},    {28, 260},  {112, 268}, {112, 268}, {120, 260},   {0, 0},
        {0, 0},      {12, 260},  {0, 0},       {16, 260},  {48, 384},  {48, 4},    {64, 0},      {12, 268},
        {172, 268},  {256, RIB_LWM_FETCH_CAP}, {160, RIB_LWM_FETCH_CAP}, {8, 4}, {208, 8132}, {84, 260},
        {24, 260},   {16, 260}};
};
template <>
struct rib_lwm_sizes<4> {
    /* A row differs from its IPv6 twin where the request or reply holds addresses. For command 21
       the body is 28 instead of 48: the address is 12 bytes shorter, 4 bytes of padding before it
       go away, and so do 4 at the end. Change both tables together when a shared record changes. */
    static constexpr rib_lwm_cmd_size cmd[RIB_LWM_COMMAND_MAX] = {
        {28, 276},   {160, 12},  {32, 8},      {20, 272},  {16, 276},  {12, 264},  {24, 176472}, {24, 260},
        {96, 264},   {120, 264}, {16, 260},    {28, 260},  {112, 268}, {112, 268}, {104, 260},   {0, 0},
        {0, 0},      {12, 260},  {0, 0},       {16, 260},  {32, 372},  {28, 4},    {36, 0},      {12, 268},
        {172, 268},  {256, RIB_LWM_FETCH_CAP}, {128, RIB_LWM_FETCH_CAP}, {8, 4}, {208, 8132}, {84, 260},
        {24, 260},   {16, 260}};
};

template <int AF>
struct rib_lwm_addr;
/* The alignment is part of the wire format. A byte array alone would have alignment 1 and would
   sit directly after the field before it; with 8, an address after a table id ending at byte 28
   starts at 32. */
template <>
struct alignas(8) rib_lwm_addr<6> {
    uint8_t b[16];
};
/* Alignment 4 equals that of a 32-bit field, so an address after a table id needs no padding: it
   starts at 28 where the IPv6 build has 32. */
template <>
struct alignas(4) rib_lwm_addr<4> {
    uint8_t b[4];
};

/* Notification event as registered by the client (a POSIX sigevent). */
struct alignas(8) rib_lwm_sigevent {
    uint8_t b[64];
};

/* The 16 bytes between the type and the command put the command at byte 20, and the fields of each
   request start at byte 24. */
struct rib_lwm_command_msg {
    uint32_t msg_type; /* host order */
    uint8_t zero[16];
    uint32_t command; /* big-endian */
};
static_assert(sizeof(rib_lwm_command_msg) == 24);

/* Each reply record in this header also begins with this status word, so a status can be read
   before the command's own record is looked at. */
struct rib_lwm_res_header {
    uint32_t status; /* big-endian */
};

/* A byte array, so it has alignment 1 and starts right where the preceding field ends, even at an
   odd multiple of 2. Turning it into a struct with 32-bit members would move it in some records. */
typedef uint8_t rib_lwm_tlv_slot[RIB_LWM_TLV_HDR];

template <int AF>
struct rib_lwm_first_hop_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    rib_lwm_addr<AF> addr;
    uint32_t prefix_len;
    uint32_t in_ifh;
    uint32_t flags;
    rib_lwm_tlv_slot tlv;
};
/* The interface handle fills the four bytes before the address, so next_hop starts at 8 in both
   builds; the fields after it are 12 bytes apart between the builds. */
template <int AF>
struct rib_lwm_first_hop_res {
    uint32_t status;
    uint32_t ifh;
    rib_lwm_addr<AF> next_hop;
    uint32_t metric;
    uint32_t route_flags;
    rib_lwm_tlv_slot tlv;
};

/* Fields with a number in their name are called after their IPv6 offset. In the IPv4 build they
   lie lower: v72 is at 44 and v136 at 96. Take positions from offsetof, not from the names. */
template <int AF>
struct rib_lwm_route_add_req {
    rib_lwm_command_msg hdr;
    uint16_t protoid;
    uint32_t table_id;
    rib_lwm_addr<AF> prefix;
    uint8_t prefix_len;
    rib_lwm_addr<AF> next_hop;
    uint32_t v72;
    uint32_t v76;
    rib_lwm_addr<AF> addr2;
    uint32_t v96[4];
    uint16_t v112;
    uint32_t v116[4];
    uint8_t v132;
    uint32_t v136;
    uint32_t zero140;
    uint32_t zero144;
    uint8_t opaque148[64];
    uint16_t zero212;
    rib_lwm_addr<AF> addr3;
    uint16_t label_count;
    uint16_t v234;
    /* labels (8 bytes each) start here; the 240-byte message holds 4 bytes
     * of them in the IPv6 build and none in the IPv4 build */
};
/* The single result byte is followed by three bytes of padding, which makes the record 12 bytes,
   exactly the reply capacity of command 1. */
struct rib_lwm_route_add_res {
    uint32_t status;
    uint32_t value;
    uint8_t result;
};

/* The prefix length is 16 bits wide here but 8 bits in the route add, though both start at the
   same offset. A length of 24 is the bytes 00 18 here and the single byte 18 there, so code that
   fills one record can't be reused for the other. This request also has no TLV slot. */
template <int AF>
struct rib_lwm_route_delete_req {
    rib_lwm_command_msg hdr;
    uint16_t protoid;
    uint32_t table_id;
    rib_lwm_addr<AF> prefix;
    uint16_t prefix_len;
    rib_lwm_addr<AF> next_hop;
    uint32_t nh_table_id;
    uint32_t ifh;
    uint32_t tunnel_id;
};
struct rib_lwm_route_delete_res {
    uint32_t status;
    uint8_t version;
};

template <int AF>
struct rib_lwm_best_local_addr_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    rib_lwm_addr<AF> dest;
    uint32_t ifh_hint;
    rib_lwm_tlv_slot tlv;
};
/* The address directly follows the status, so its alignment shows: the IPv6 build leaves bytes 4
   to 7 unused and starts it at 8, while IPv4 starts it at 4. */
template <int AF>
struct rib_lwm_best_local_addr_res {
    uint32_t status;
    rib_lwm_addr<AF> local;
    uint32_t out_ifh;
    uint32_t connected;
    rib_lwm_tlv_slot tlv;
};

template <int AF>
struct rib_lwm_is_connected_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    rib_lwm_addr<AF> addr;
    rib_lwm_tlv_slot tlv;
};
template <int AF>
struct rib_lwm_is_connected_res {
    uint32_t status;
    uint32_t connected;
    rib_lwm_addr<AF> subnet;
    uint32_t subnet_len;
    uint32_t route_flags;
    rib_lwm_tlv_slot tlv;
};

/* There is no address in it, so both families send the same 24 + 12 = 36 bytes, and the command
   number in the header is what tells the three requests apart. */
struct rib_lwm_table_req {  /* commands 5, 17, 23 */
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    rib_lwm_tlv_slot tlv;
};
struct rib_lwm_default_source_res {
    uint32_t status;
    uint32_t source;
};

template <int AF>
struct rib_lwm_route_lookup_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    rib_lwm_addr<AF> addr;
    uint32_t prefix_len;
    uint32_t flags;
    rib_lwm_tlv_slot tlv;
};
#define RIB_LWM_LOOKUP_ROUTE_OFF 8u

struct rib_lwm_purge_protocol_req {
    rib_lwm_command_msg hdr;
    uint16_t protoid;
    uint32_t table_id;
    uint32_t purge_flag;
    uint32_t unused;
    rib_lwm_tlv_slot tlv;
};

struct rib_lwm_find_proto_req {
    rib_lwm_command_msg hdr;
    char proto_name[RIB_LWM_NAME_LEN];
    char instance[RIB_LWM_NAME_LEN];
    uint32_t table_id;
    rib_lwm_tlv_slot tlv;
};
struct rib_lwm_protoid_res {  /* commands 8, 9 */
    uint32_t status;
    uint16_t protoid;
};

/* After purge_time ends at 124, the 64-bit reg_flags moves to the next multiple of 8, which is
   128. The four bytes between belong to the message and count in its length. */
struct rib_lwm_protocol_register_req {
    rib_lwm_command_msg hdr;
    char proto_name[RIB_LWM_NAME_LEN];
    char instance[RIB_LWM_NAME_LEN];
    uint32_t table_id;
    uint32_t distance;
    uint32_t max_metric;
    uint32_t purge_time;
    uint64_t reg_flags;
    rib_lwm_tlv_slot tlv;
};

struct rib_lwm_protocol_unregister_req {
    rib_lwm_command_msg hdr;
    uint16_t protoid;
    uint32_t table_id;
    rib_lwm_tlv_slot tlv;
};

/* The table id comes before the protocol id here, the reverse of the unregister request, so the
   two can't share code that writes these fields by position. */
struct rib_lwm_protocol_modify_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    uint16_t protoid;
    uint32_t distance;
    uint32_t max_metric;
    uint32_t purge_time;
    rib_lwm_tlv_slot tlv;
};

/* For a plain registration parent_client_id is 0xFFFF and child_flags is 0. A child registration
   puts there the client id that the server returned to its parent, so the parent has to be
   registered first. */
struct rib_lwm_redist_proto_req {  /* commands 12, 13 */
    rib_lwm_command_msg hdr;
    char proto_name[RIB_LWM_NAME_LEN];
    char instance[RIB_LWM_NAME_LEN];
    uint32_t redist_flags;
    uint32_t update_mode;
    uint32_t table_id;
    uint32_t child_flags;
    uint32_t parent_client_id;
    rib_lwm_tlv_slot tlv;
};
/* The client id must be kept after the reply is read, because later child registrations name this
   connection by it. */
struct rib_lwm_redist_proto_res {
    uint32_t status;
    uint16_t protoid;
    uint32_t client_id;
    rib_lwm_tlv_slot tlv;
};

#define RIB_LWM_ADV_MAX_COMMS 8
/* The community array has a fixed size of 8 × 8 = 64 bytes whatever comm_count says, so the TLV
   slot stays at one offset per family and the message length doesn't vary with the count. */
template <int AF>
struct rib_lwm_advertisement_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    rib_lwm_addr<AF> prefix;
    uint32_t prefix_len;
    uint16_t protoid;
    uint32_t adv_flag;
    uint8_t opaque_flags;
    uint32_t opaque_value;
    uint16_t comm_count;
    uint16_t comm_value;
    uint8_t comms[RIB_LWM_ADV_MAX_COMMS][8];
    rib_lwm_tlv_slot tlv;
};

/* The zero field is needed for the layout: without it the byte-aligned TLV slot would slide from
   32 to 30. */
struct rib_lwm_update_complete_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    uint16_t protoid;
    uint16_t zero;
    rib_lwm_tlv_slot tlv;
};

template <int AF>
struct rib_lwm_nh_register_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    rib_lwm_addr<AF> addr;
    uint32_t prefix_len;
    uint32_t v1;
    uint32_t v2;
    uint32_t ifh;
    rib_lwm_tlv_slot tlv;
};
/* With the length byte in front, the name fills 84 bytes, a multiple of 4. The IPv6 name runs from
   45 to 128 and the IPv4 name from 33 to 116, and the TLV slot follows without a gap. */
#define RIB_LWM_NH_NAME_LEN 83u
template <int AF>
struct rib_lwm_nh_register_res {
    uint32_t status;
    uint32_t ifh;
    rib_lwm_addr<AF> resolved;
    uint32_t distance;
    uint32_t metric;
    uint32_t flags;
    uint32_t protoid;
    uint32_t table_id;
    uint8_t name_len;
    char name[RIB_LWM_NH_NAME_LEN];
    rib_lwm_tlv_slot tlv;
};

template <int AF>
struct rib_lwm_nh_unregister_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    rib_lwm_addr<AF> addr;
    uint32_t v1;
    uint32_t v2;
    uint32_t v3;
    rib_lwm_tlv_slot tlv;
};

template <int AF>
struct rib_lwm_check_range_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    uint32_t client_id2;
    rib_lwm_addr<AF> start;
    uint32_t start_len;
    rib_lwm_addr<AF> mask;
    uint32_t inclusive;
    uint32_t reply_size;
    rib_lwm_tlv_slot tlv;
};
/* The variable data starts at sizeof this record, 40 bytes for IPv6 and 24 for IPv4. That works
   because the last field ends exactly there, with no padding after it. */
template <int AF>
struct rib_lwm_check_range_res {
    uint32_t status;
    rib_lwm_addr<AF> last;
    uint32_t last_len;
    uint32_t data_len;
    uint32_t not_ready;
    uint32_t done;
    /* data_len bytes follow */
};

struct rib_lwm_table_status_res {
    uint32_t status;
    uint32_t conf_prefix_limit;
    uint32_t current_prefix_count;
};

#define RIB_LWM_NODE_NAME_LEN 32u
#define RIB_LWM_PROC_NAME_LEN 40u
#define RIB_TLV_BIND_OPTS 44u
#define RIB_TLV_BIND_REPLY 104u
/* The 64-bit fields give the struct alignment 8, so its size is rounded up to 200 while the
   message ends with the TLV bytes at 196. Send the length from the size table, not sizeof. */
struct rib_bind_data_arg {
    rib_lwm_command_msg hdr;
    uint32_t no_notification;
    uint32_t zero;
    rib_lwm_sigevent notification;
    uint64_t cookie;
    char node_name[RIB_LWM_NODE_NAME_LEN];
    char proc_name[RIB_LWM_PROC_NAME_LEN];
    uint8_t tlv[RIB_LWM_TLV_HDR + 4 + RIB_LWM_TLV_HDR]; /* type 44 {version, 0, option (host)}, delimiter */
};
struct rib_bind_data_res {
    uint32_t status;
    uint32_t server_node_id;
    uint32_t client_id;
    /* TLVs follow, among them type 104 (bind reply record) */
};

/* The two addresses each have their length behind them, and in the IPv6 build the second address
   needs padding again: start_len ends at 132 and filter starts at 136. In the IPv4 build they
   follow each other without gaps. */
template <int AF>
struct rib_lwm_get_routes_req {
    rib_lwm_command_msg hdr;
    char proto_name[RIB_LWM_NAME_LEN];
    char instance[RIB_LWM_NAME_LEN];
    uint32_t table_id;
    rib_lwm_addr<AF> start;
    uint32_t start_len;
    rib_lwm_addr<AF> filter;
    uint32_t filter_len;
    uint8_t inclusive;
    uint32_t max_routes;
    uint32_t unused;
    uint32_t room;
    rib_lwm_tlv_slot tlv;
};
struct rib_lwm_get_routes_res {
    uint32_t status;
    uint32_t count;
    uint8_t more;
    /* routes in legacy form from byte 9 */
};
/* One past the more flag. sizeof the record is 12 because of padding, so using it to find the
   first route would skip three bytes of data. The routes start at an odd offset and have to be
   copied out, not read through a pointer to a wider type. */
#define RIB_LWM_GET_ROUTES_DATA_OFF 9u

struct rib_lwm_tlv_only_req {  /* command 27 */
    rib_lwm_command_msg hdr;
    rib_lwm_tlv_slot tlv;
};

#define RIB_LWM_MAX_PROTOIDS 96
/* The whole array of 96 ids is sent, and count tells how many are filled in. Unlike the protocol
   ids in the other requests, these are not to be swapped to big-endian. */
struct rib_lwm_protoid_names_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    uint16_t protoids[RIB_LWM_MAX_PROTOIDS]; /* host order */
    uint16_t count;
    rib_lwm_tlv_slot tlv;
};
/* Made of characters alone, so an entry is 82 bytes with no padding, and entry i of the reply
   starts at 4 + 82 × i; entry 1 is at 86. */
struct rib_lwm_protoid_name_entry {
    char proto_name[RIB_LWM_NAME_LEN];
    char instance[RIB_LWM_NAME_LEN];
};
struct rib_lwm_protoid_names_res {
    uint32_t status;
    rib_lwm_protoid_name_entry entry[RIB_LWM_MAX_PROTOIDS];
};

/* The process name comes before the node name, the other way round from the bind request, and the
   two differ in length (40 and 32 bytes). */
struct rib_lwm_purge_client_req {
    rib_lwm_command_msg hdr;
    char proc_name[RIB_LWM_PROC_NAME_LEN];
    char node_name[RIB_LWM_NODE_NAME_LEN];
    uint32_t zero;
    rib_lwm_tlv_slot tlv;
};

struct rib_lwm_free_all_srv6_sid_req {
    rib_lwm_command_msg hdr;
    uint32_t table_id;
    uint16_t protoid;
    uint32_t v1;
    uint32_t v2;
    rib_lwm_tlv_slot tlv;
};

struct rib_lwm_clear_aft_req {
    rib_lwm_command_msg hdr;
    uint16_t protoid;
    uint32_t vrf_id;
    rib_lwm_tlv_slot tlv;
};

/* A plain reply of the status and one value (commands 7, 17, 29, 30, 31). */
struct rib_lwm_status_value_res {
    uint32_t status;
    uint32_t value;
    uint32_t value2;
};

/* The end of each request's fixed fields lies inside its message. */
template <class T, int AF>
constexpr bool rib_lwm_fits(int cmd)
{
    /* A record may be larger than its message by less than its alignment, since rounding up at the
       end of a struct can add that much. A 200-byte record with alignment 8 passes against a
       196-byte message, as 4 < 8. The subtraction is unsigned but is reached only when the size is
       the larger, so it can't wrap. */
    return sizeof(T) <= RIB_LWM_HDR_LEN + rib_lwm_sizes<AF>::cmd[cmd].body_len ||
           sizeof(T) - (RIB_LWM_HDR_LEN + rib_lwm_sizes<AF>::cmd[cmd].body_len) < alignof(T);
}

/* ---- offsets of both builds ---- */
#define RIB_LWM_OFF2(T, f, o6, o4)                                             \
    static_assert(offsetof(T<6>, f) == (o6), #T "." #f " IPv6 offset");        \
    static_assert(offsetof(T<4>, f) == (o4), #T "." #f " IPv4 offset")
/* For records that are the same in both families, where one offset is enough. The final semicolon
   is left to the place of use. */
#define RIB_LWM_OFF(T, f, o)                                                   \
    static_assert(offsetof(T, f) == (o), #T "." #f " offset")
/* Takes the bare template name and instantiates it for both families, each against its own size
   table. A changed field or a changed table row stops the build here. */
#define RIB_LWM_FITS2(T, cmd)                                                  \
    static_assert(rib_lwm_fits<T<6>, 6>(cmd) && rib_lwm_fits<T<4>, 4>(cmd), #T " fits its message")
/* The record is one type for both families, but the tables are separate, so its size is still
   checked against each of them. */
#define RIB_LWM_FITS(T, cmd)                                                   \
    static_assert(rib_lwm_fits<T, 6>(cmd) && rib_lwm_fits<T, 4>(cmd), #T " fits its message")

RIB_LWM_OFF2(rib_lwm_first_hop_req, table_id, 24, 24);
RIB_LWM_OFF2(rib_lwm_first_hop_req, addr, 32, 28);
RIB_LWM_OFF2(rib_lwm_first_hop_req, prefix_len, 48, 32);
RIB_LWM_OFF2(rib_lwm_first_hop_req, in_ifh, 52, 36);
RIB_LWM_OFF2(rib_lwm_first_hop_req, flags, 56, 40);
RIB_LWM_OFF2(rib_lwm_first_hop_req, tlv, 60, 44);
RIB_LWM_FITS2(rib_lwm_first_hop_req, 0);
RIB_LWM_OFF2(rib_lwm_first_hop_res, ifh, 4, 4);
RIB_LWM_OFF2(rib_lwm_first_hop_res, next_hop, 8, 8);
RIB_LWM_OFF2(rib_lwm_first_hop_res, metric, 24, 12);
RIB_LWM_OFF2(rib_lwm_first_hop_res, route_flags, 28, 16);
RIB_LWM_OFF2(rib_lwm_first_hop_res, tlv, 32, 20);

RIB_LWM_OFF2(rib_lwm_route_add_req, protoid, 24, 24);
RIB_LWM_OFF2(rib_lwm_route_add_req, table_id, 28, 28);
RIB_LWM_OFF2(rib_lwm_route_add_req, prefix, 32, 32);
RIB_LWM_OFF2(rib_lwm_route_add_req, prefix_len, 48, 36);
RIB_LWM_OFF2(rib_lwm_route_add_req, next_hop, 56, 40);
RIB_LWM_OFF2(rib_lwm_route_add_req, v72, 72, 44);
RIB_LWM_OFF2(rib_lwm_route_add_req, v76, 76, 48);
RIB_LWM_OFF2(rib_lwm_route_add_req, addr2, 80, 52);
RIB_LWM_OFF2(rib_lwm_route_add_req, v96, 96, 56);
/* The 16-bit field is followed by two bytes of padding before the next 32-bit array, hence 116 and
   76 in the following check. */
RIB_LWM_OFF2(rib_lwm_route_add_req, v112, 112, 72);
RIB_LWM_OFF2(rib_lwm_route_add_req, v116, 116, 76);
RIB_LWM_OFF2(rib_lwm_route_add_req, v132, 132, 92);
RIB_LWM_OFF2(rib_lwm_route_add_req, v136, 136, 96);
RIB_LWM_OFF2(rib_lwm_route_add_req, zero140, 140, 100);
RIB_LWM_OFF2(rib_lwm_route_add_req, zero144, 144, 104);
RIB_LWM_OFF2(rib_lwm_route_add_req, zero212, 212, 172);
RIB_LWM_OFF2(rib_lwm_route_add_req, label_count, 232, 180);
RIB_LWM_OFF2(rib_lwm_route_add_req, v234, 234, 182);
/* This is where the labels begin. The IPv6 message is 240 bytes long, so 240 - 236 = 4 of them are
   label bytes; the IPv4 message ends at 184, exactly where its labels would start. */
static_assert(offsetof(rib_lwm_route_add_req<6>, v234) + 2 == 236 && offsetof(rib_lwm_route_add_req<4>, v234) + 2 == 184);
RIB_LWM_FITS2(rib_lwm_route_add_req, 1);
RIB_LWM_OFF(rib_lwm_route_add_res, value, 4);
RIB_LWM_OFF(rib_lwm_route_add_res, result, 8);

RIB_LWM_OFF2(rib_lwm_route_delete_req, protoid, 24, 24);
RIB_LWM_OFF2(rib_lwm_route_delete_req, table_id, 28, 28);
RIB_LWM_OFF2(rib_lwm_route_delete_req, prefix, 32, 32);
RIB_LWM_OFF2(rib_lwm_route_delete_req, prefix_len, 48, 36);
RIB_LWM_OFF2(rib_lwm_route_delete_req, next_hop, 56, 40);
RIB_LWM_OFF2(rib_lwm_route_delete_req, nh_table_id, 72, 44);
RIB_LWM_OFF2(rib_lwm_route_delete_req, ifh, 76, 48);
RIB_LWM_OFF2(rib_lwm_route_delete_req, tunnel_id, 80, 52);
RIB_LWM_FITS2(rib_lwm_route_delete_req, 2);
RIB_LWM_OFF(rib_lwm_route_delete_res, version, 4);

RIB_LWM_OFF2(rib_lwm_best_local_addr_req, dest, 32, 28);
RIB_LWM_OFF2(rib_lwm_best_local_addr_req, ifh_hint, 48, 32);
RIB_LWM_OFF2(rib_lwm_best_local_addr_req, tlv, 52, 36);
RIB_LWM_FITS2(rib_lwm_best_local_addr_req, 3);
RIB_LWM_OFF2(rib_lwm_best_local_addr_res, local, 8, 4);
RIB_LWM_OFF2(rib_lwm_best_local_addr_res, out_ifh, 24, 8);
RIB_LWM_OFF2(rib_lwm_best_local_addr_res, connected, 28, 12);
RIB_LWM_OFF2(rib_lwm_best_local_addr_res, tlv, 32, 16);

RIB_LWM_OFF2(rib_lwm_is_connected_req, addr, 32, 28);
RIB_LWM_OFF2(rib_lwm_is_connected_req, tlv, 48, 32);
RIB_LWM_FITS2(rib_lwm_is_connected_req, 4);
RIB_LWM_OFF2(rib_lwm_is_connected_res, connected, 4, 4);
RIB_LWM_OFF2(rib_lwm_is_connected_res, subnet, 8, 8);
RIB_LWM_OFF2(rib_lwm_is_connected_res, subnet_len, 24, 12);
RIB_LWM_OFF2(rib_lwm_is_connected_res, route_flags, 28, 16);
RIB_LWM_OFF2(rib_lwm_is_connected_res, tlv, 32, 20);

RIB_LWM_OFF(rib_lwm_table_req, table_id, 24);
RIB_LWM_OFF(rib_lwm_table_req, tlv, 28);
RIB_LWM_FITS(rib_lwm_table_req, 5);
RIB_LWM_FITS(rib_lwm_table_req, 17);
RIB_LWM_FITS(rib_lwm_table_req, 23);
RIB_LWM_OFF(rib_lwm_default_source_res, source, 4);

RIB_LWM_OFF2(rib_lwm_route_lookup_req, addr, 32, 28);
RIB_LWM_OFF2(rib_lwm_route_lookup_req, prefix_len, 48, 32);
RIB_LWM_OFF2(rib_lwm_route_lookup_req, flags, 52, 36);
RIB_LWM_OFF2(rib_lwm_route_lookup_req, tlv, 56, 40);
RIB_LWM_FITS2(rib_lwm_route_lookup_req, 6);

RIB_LWM_OFF(rib_lwm_purge_protocol_req, protoid, 24);
RIB_LWM_OFF(rib_lwm_purge_protocol_req, table_id, 28);
RIB_LWM_OFF(rib_lwm_purge_protocol_req, purge_flag, 32);
RIB_LWM_OFF(rib_lwm_purge_protocol_req, unused, 36);
RIB_LWM_OFF(rib_lwm_purge_protocol_req, tlv, 40);
RIB_LWM_FITS(rib_lwm_purge_protocol_req, 7);

RIB_LWM_OFF(rib_lwm_find_proto_req, proto_name, 24);
RIB_LWM_OFF(rib_lwm_find_proto_req, instance, 65);
RIB_LWM_OFF(rib_lwm_find_proto_req, table_id, 108);
RIB_LWM_OFF(rib_lwm_find_proto_req, tlv, 112);
RIB_LWM_FITS(rib_lwm_find_proto_req, 8);
RIB_LWM_OFF(rib_lwm_protoid_res, protoid, 4);

RIB_LWM_OFF(rib_lwm_protocol_register_req, table_id, 108);
RIB_LWM_OFF(rib_lwm_protocol_register_req, distance, 112);
RIB_LWM_OFF(rib_lwm_protocol_register_req, max_metric, 116);
RIB_LWM_OFF(rib_lwm_protocol_register_req, purge_time, 120);
/* Relies on uint64_t having alignment 8. On a platform that aligns it to 4 the field would land at
   124, and the build stops here instead of sending a different layout. */
RIB_LWM_OFF(rib_lwm_protocol_register_req, reg_flags, 128);
RIB_LWM_OFF(rib_lwm_protocol_register_req, tlv, 136);
RIB_LWM_FITS(rib_lwm_protocol_register_req, 9);

RIB_LWM_OFF(rib_lwm_protocol_unregister_req, protoid, 24);
RIB_LWM_OFF(rib_lwm_protocol_unregister_req, table_id, 28);
RIB_LWM_OFF(rib_lwm_protocol_unregister_req, tlv, 32);
RIB_LWM_FITS(rib_lwm_protocol_unregister_req, 10);

RIB_LWM_OFF(rib_lwm_protocol_modify_req, table_id, 24);
RIB_LWM_OFF(rib_lwm_protocol_modify_req, protoid, 28);
RIB_LWM_OFF(rib_lwm_protocol_modify_req, distance, 32);
RIB_LWM_OFF(rib_lwm_protocol_modify_req, max_metric, 36);
RIB_LWM_OFF(rib_lwm_protocol_modify_req, purge_time, 40);
RIB_LWM_OFF(rib_lwm_protocol_modify_req, tlv, 44);
RIB_LWM_FITS(rib_lwm_protocol_modify_req, 11);

RIB_LWM_OFF(rib_lwm_redist_proto_req, redist_flags, 108);
RIB_LWM_OFF(rib_lwm_redist_proto_req, update_mode, 112);
RIB_LWM_OFF(rib_lwm_redist_proto_req, table_id, 116);
RIB_LWM_OFF(rib_lwm_redist_proto_req, child_flags, 120);
RIB_LWM_OFF(rib_lwm_redist_proto_req, parent_client_id, 124);
RIB_LWM_OFF(rib_lwm_redist_proto_req, tlv, 128);
RIB_LWM_FITS(rib_lwm_redist_proto_req, 12);
RIB_LWM_FITS(rib_lwm_redist_proto_req, 13);
RIB_LWM_OFF(rib_lwm_redist_proto_res, protoid, 4);
RIB_LWM_OFF(rib_lwm_redist_proto_res, client_id, 8);
RIB_LWM_OFF(rib_lwm_redist_proto_res, tlv, 12);

RIB_LWM_OFF2(rib_lwm_advertisement_req, table_id, 24, 24);
RIB_LWM_OFF2(rib_lwm_advertisement_req, prefix, 32, 28);
RIB_LWM_OFF2(rib_lwm_advertisement_req, prefix_len, 48, 32);
RIB_LWM_OFF2(rib_lwm_advertisement_req, protoid, 52, 36);
RIB_LWM_OFF2(rib_lwm_advertisement_req, adv_flag, 56, 40);
RIB_LWM_OFF2(rib_lwm_advertisement_req, opaque_flags, 60, 44);
RIB_LWM_OFF2(rib_lwm_advertisement_req, opaque_value, 64, 48);
RIB_LWM_OFF2(rib_lwm_advertisement_req, comm_count, 68, 52);
RIB_LWM_OFF2(rib_lwm_advertisement_req, comm_value, 70, 54);
RIB_LWM_OFF2(rib_lwm_advertisement_req, comms, 72, 56);
RIB_LWM_OFF2(rib_lwm_advertisement_req, tlv, 136, 120);
RIB_LWM_FITS2(rib_lwm_advertisement_req, 14);

RIB_LWM_OFF(rib_lwm_update_complete_req, protoid, 28);
/* Fails if the filler before the slot is removed. */
RIB_LWM_OFF(rib_lwm_update_complete_req, tlv, 32);
RIB_LWM_FITS(rib_lwm_update_complete_req, 19);

RIB_LWM_OFF2(rib_lwm_nh_register_req, addr, 32, 28);
RIB_LWM_OFF2(rib_lwm_nh_register_req, prefix_len, 48, 32);
RIB_LWM_OFF2(rib_lwm_nh_register_req, v1, 52, 36);
RIB_LWM_OFF2(rib_lwm_nh_register_req, v2, 56, 40);
RIB_LWM_OFF2(rib_lwm_nh_register_req, ifh, 60, 44);
RIB_LWM_OFF2(rib_lwm_nh_register_req, tlv, 64, 48);
RIB_LWM_FITS2(rib_lwm_nh_register_req, 20);
RIB_LWM_OFF2(rib_lwm_nh_register_res, ifh, 4, 4);
RIB_LWM_OFF2(rib_lwm_nh_register_res, resolved, 8, 8);
RIB_LWM_OFF2(rib_lwm_nh_register_res, distance, 24, 12);
RIB_LWM_OFF2(rib_lwm_nh_register_res, metric, 28, 16);
RIB_LWM_OFF2(rib_lwm_nh_register_res, flags, 32, 20);
RIB_LWM_OFF2(rib_lwm_nh_register_res, protoid, 36, 24);
RIB_LWM_OFF2(rib_lwm_nh_register_res, table_id, 40, 28);
RIB_LWM_OFF2(rib_lwm_nh_register_res, name_len, 44, 32);
RIB_LWM_OFF2(rib_lwm_nh_register_res, name, 45, 33);
RIB_LWM_OFF2(rib_lwm_nh_register_res, tlv, 128, 116);

RIB_LWM_OFF2(rib_lwm_nh_unregister_req, addr, 32, 28);
RIB_LWM_OFF2(rib_lwm_nh_unregister_req, v1, 48, 32);
RIB_LWM_OFF2(rib_lwm_nh_unregister_req, v2, 52, 36);
RIB_LWM_OFF2(rib_lwm_nh_unregister_req, v3, 56, 40);
RIB_LWM_OFF2(rib_lwm_nh_unregister_req, tlv, 60, 44);
RIB_LWM_FITS2(rib_lwm_nh_unregister_req, 21);

RIB_LWM_OFF2(rib_lwm_check_range_req, client_id2, 28, 28);
RIB_LWM_OFF2(rib_lwm_check_range_req, start, 32, 32);
RIB_LWM_OFF2(rib_lwm_check_range_req, start_len, 48, 36);
RIB_LWM_OFF2(rib_lwm_check_range_req, mask, 56, 40);
RIB_LWM_OFF2(rib_lwm_check_range_req, inclusive, 72, 44);
RIB_LWM_OFF2(rib_lwm_check_range_req, reply_size, 76, 48);
RIB_LWM_OFF2(rib_lwm_check_range_req, tlv, 80, 52);
RIB_LWM_FITS2(rib_lwm_check_range_req, 22);
RIB_LWM_OFF2(rib_lwm_check_range_res, last, 8, 4);
RIB_LWM_OFF2(rib_lwm_check_range_res, last_len, 24, 8);
RIB_LWM_OFF2(rib_lwm_check_range_res, data_len, 28, 12);
RIB_LWM_OFF2(rib_lwm_check_range_res, not_ready, 32, 16);
RIB_LWM_OFF2(rib_lwm_check_range_res, done, 36, 20);
/* Guards the start of the data after the record: a new last field that brings padding with it
   would move the data away from where the fields end. */
static_assert(sizeof(rib_lwm_check_range_res<6>) == 40 && sizeof(rib_lwm_check_range_res<4>) == 24);

RIB_LWM_OFF(rib_lwm_table_status_res, conf_prefix_limit, 4);
RIB_LWM_OFF(rib_lwm_table_status_res, current_prefix_count, 8);

RIB_LWM_OFF(rib_bind_data_arg, no_notification, 24);
RIB_LWM_OFF(rib_bind_data_arg, zero, 28);
RIB_LWM_OFF(rib_bind_data_arg, notification, 32);
RIB_LWM_OFF(rib_bind_data_arg, cookie, 96);
RIB_LWM_OFF(rib_bind_data_arg, node_name, 104);
RIB_LWM_OFF(rib_bind_data_arg, proc_name, 136);
RIB_LWM_OFF(rib_bind_data_arg, tlv, 176);
/* Checked by the end of the last field, because sizeof would include the four bytes of tail
   padding. */
static_assert(offsetof(rib_bind_data_arg, tlv) + sizeof(rib_bind_data_arg::tlv) == RIB_LWM_HDR_LEN + 172, "bind request is 196 bytes");
RIB_LWM_OFF(rib_bind_data_res, server_node_id, 4);
RIB_LWM_OFF(rib_bind_data_res, client_id, 8);
static_assert(sizeof(rib_bind_data_res) == 12);

RIB_LWM_OFF2(rib_lwm_get_routes_req, table_id, 108, 108);
RIB_LWM_OFF2(rib_lwm_get_routes_req, start, 112, 112);
RIB_LWM_OFF2(rib_lwm_get_routes_req, start_len, 128, 116);
RIB_LWM_OFF2(rib_lwm_get_routes_req, filter, 136, 120);
RIB_LWM_OFF2(rib_lwm_get_routes_req, filter_len, 152, 124);
RIB_LWM_OFF2(rib_lwm_get_routes_req, inclusive, 156, 128);
RIB_LWM_OFF2(rib_lwm_get_routes_req, max_routes, 160, 132);
RIB_LWM_OFF2(rib_lwm_get_routes_req, unused, 164, 136);
RIB_LWM_OFF2(rib_lwm_get_routes_req, room, 168, 140);
RIB_LWM_OFF2(rib_lwm_get_routes_req, tlv, 172, 144);
RIB_LWM_FITS2(rib_lwm_get_routes_req, 26);
RIB_LWM_OFF(rib_lwm_get_routes_res, count, 4);
RIB_LWM_OFF(rib_lwm_get_routes_res, more, 8);

RIB_LWM_OFF(rib_lwm_tlv_only_req, tlv, 24);
RIB_LWM_FITS(rib_lwm_tlv_only_req, 27);

RIB_LWM_OFF(rib_lwm_protoid_names_req, table_id, 24);
RIB_LWM_OFF(rib_lwm_protoid_names_req, protoids, 28);
RIB_LWM_OFF(rib_lwm_protoid_names_req, count, 220);
/* The slot follows the 16-bit count directly and so is not on a multiple of 4; its contents need
   byte-wise access. */
RIB_LWM_OFF(rib_lwm_protoid_names_req, tlv, 222);
RIB_LWM_FITS(rib_lwm_protoid_names_req, 28);
RIB_LWM_OFF(rib_lwm_protoid_names_res, entry, 4);
/* 96 entries of 82 bytes are 7872. With the status that is 7876, and the reply capacity of 8132
   leaves 256 bytes beyond it. */
static_assert(sizeof(rib_lwm_protoid_names_res) == 4 + 7872);

RIB_LWM_OFF(rib_lwm_purge_client_req, proc_name, 24);
RIB_LWM_OFF(rib_lwm_purge_client_req, node_name, 64);
RIB_LWM_OFF(rib_lwm_purge_client_req, zero, 96);
RIB_LWM_OFF(rib_lwm_purge_client_req, tlv, 100);
RIB_LWM_FITS(rib_lwm_purge_client_req, 29);

RIB_LWM_OFF(rib_lwm_free_all_srv6_sid_req, protoid, 28);
RIB_LWM_OFF(rib_lwm_free_all_srv6_sid_req, v1, 32);
RIB_LWM_OFF(rib_lwm_free_all_srv6_sid_req, v2, 36);
RIB_LWM_OFF(rib_lwm_free_all_srv6_sid_req, tlv, 40);
RIB_LWM_FITS(rib_lwm_free_all_srv6_sid_req, 30);

RIB_LWM_OFF(rib_lwm_clear_aft_req, protoid, 24);
RIB_LWM_OFF(rib_lwm_clear_aft_req, vrf_id, 28);
RIB_LWM_OFF(rib_lwm_clear_aft_req, tlv, 32);
RIB_LWM_FITS(rib_lwm_clear_aft_req, 31);

/* Ties the request area to the longest body in the tables, 256 bytes. If another command outgrows
   that, raise the area and adapt this check, which looks at command 25 of the IPv6 table. */
static_assert(RIB_LWM_HDR_LEN + rib_lwm_sizes<6>::cmd[RIB_LWM_FETCH].body_len == RIB_LWM_REQ_AREA);
