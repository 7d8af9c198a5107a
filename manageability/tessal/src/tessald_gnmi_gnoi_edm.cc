// The gNMI and gNOI request counters in the data store: one "statistics"
// record under "/oper/gnmi/gl/" (slot 4) and one under "/oper/gnoi/gl/"
// (slot 8). Handlers run on the library's event thread.
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend.h"
#include "bag.h"
#include "dravo.h"
#include "tessald_infra.h"
#include "tessald_slot_records.h"

// The slot-8 record crosses from the daemon; pin the places the library
// reads past the first groups.
static_assert(offsetof(tessald_gnoi_statistic_t, setpkgjson) == 1504, "slot-8 record layout");
// The distance to the next checked offset is 1984 - 1864 = 120 bytes, the same room that thirty
// 32-bit counters take in gnoi_shape_os ahead of its own Unauthenticated.
static_assert(offsetof(tessald_gnoi_statistic_t, OSProtoInstallRequests) == 1864, "slot-8 record layout");
static_assert(offsetof(tessald_gnoi_statistic_t, OSProtoUnauthenticated) == 1984, "slot-8 record layout");
// The record is read through this struct and not through a decoder, so a change of size on one
// side alone has to stop the build.
static_assert(sizeof(tessald_gnoi_statistic_t) == 2360, "slot-8 record layout");

extern "C" {

// gNMI records (version 1).
struct gnmi_capabilities_statistics {
    // Seven counters, 56 bytes. Their order must match GNMI_D1 and the positional initializer in
    // gnmi_edm_statistics_get; the fields share one type, so the compiler would not notice a swap.
    uint64_t Requests, Responses, Unauthenticated, ResourceExhausted, Unavailable, Internal, NotFound;
};
struct gnmi_get_statistics {
    // Thirteen counters, 104 bytes, in the order of GNMI_D2. ConfigRequests, StateRequests and
    // OperationalRequests are filled from the daemon's health group, the others from its common
    // group.
    uint64_t Requests, Responses, ConfigRequests, StateRequests, OperationalRequests, Unauthenticated,
        PermissionDenied, ResourceExhausted, Unavailable, Unimplemented, InvalidArgument, Internal, Aborted;
};
struct gnmi_set_statistics {
    // Nine counters, 72 bytes, in the order of GNMI_D3.
    uint64_t Requests, Responses, Unauthenticated, PermissionDenied, ResourceExhausted, Unavailable, InvalidArgument,
        Internal, Aborted;
};
// The three records are embedded by value, so the whole is 56 + 104 + 72 = 232 bytes and needs no
// pointers. The member order is the one named in the "$4=" line of kGnmiAll.
struct gnmi_statistics {
    gnmi_capabilities_statistics Capabilities;
    gnmi_get_statistics Get;
    gnmi_set_statistics Set;
};

// gNOI per-RPC record shapes (version 2).
struct gnoi_shape_a {
    // Nine counters fill bytes 0 to 71, the text pointer sits at 72 and Unimplemented follows at
    // 80, which gives the 88 bytes asserted below. The text is therefore not the last field, and
    // kShapeA has its "*" in the same place.
    uint64_t Requests, Responses, Unauthenticated, PermissionDenied, ResourceExhausted, Unavailable, InvalidArgument,
        Internal, Aborted;
    char *text;
    uint64_t Unimplemented;
};
// Shape a without the trailing Unimplemented: 72 bytes of counters and the pointer make 80.
struct gnoi_shape_b {
    uint64_t Requests, Responses, Unauthenticated, PermissionDenied, ResourceExhausted, Unavailable, InvalidArgument,
        Internal, Aborted;
    char *text;
};
// Counters only, seven times 8 bytes. With no text field, the record using this shape passes
// nullptr as its text name.
struct gnoi_shape_c {
    uint64_t Requests, Responses, Unauthenticated, InvalidArgument, Internal, FailedPrecondition, Aborted;
};
// The order differs from the other shapes: InvalidArgument comes third and Unauthenticated last
// among the counters. Six counters and one pointer make 56 bytes.
struct gnoi_shape_d {
    uint64_t Requests, Responses, InvalidArgument, Internal, ResourceExhausted, Unauthenticated;
    char *text;
};
// Same size as shape c, but the last place holds ResourceExhausted where c has Aborted, so the two
// cannot stand in for each other.
struct gnoi_shape_e {
    uint64_t Requests, Responses, Unauthenticated, InvalidArgument, Internal, FailedPrecondition, ResourceExhausted;
};
struct gnoi_shape_os {
    // Thirty 32-bit counters, 120 bytes. As 120 is a multiple of 8, the 64-bit field after them
    // needs no padding; adding or removing one would bring in a 4-byte gap.
    uint32_t InstallRequests, ActivateRequests, VerifyRequests, VerifyResponses, ActErrFailedVersionVerify,
        ActErrNoImage, ActErrActFail, ActErrSupervisor, ActErrNoReboot, ActOKAlreadyActivated, ActOKActivated,
        VerifyVersionAPIErr, VerifyVersionUnmarshallErr, TransferRequestMsgs, TransferContentMsgs, TransferEndMsgs,
        TransferReadyMsgs, TransferToPartner, TransferFromPartner, TransferValidateRespImgExists,
        TransferContentWriteFileErr, TransferProgressMsgsSent, TransferEndValidatedMsgsSent,
        LocalTransferValidatedMsgsSent, ErrFreeInstallRPCs, ForcedTransferRequests, SupervisorTransferRequests,
        TransferEndParseFail, SyncFailures, UnexpectedSwitchoverMsgs;
    uint64_t Unauthenticated;
    // Ten more 32-bit counters, 40 bytes, so the struct ends at 128 + 40 = 168 with no tail
    // padding.
    uint32_t ResourceExhausted, Unavailable, InvalidArgument, NotFound, Internal, Aborted, Unimplemented,
        PermissionDenied, FailedPrecondition, AlreadyExists;
};
// The sizes assume 8-byte pointers. They are also what the descriptions hand to the bag library
// through ShapeInfo::size, so a layout change must be made in the struct, the kShape table and
// here together.
static_assert(sizeof(gnoi_shape_a) == 88 && sizeof(gnoi_shape_b) == 80 && sizeof(gnoi_shape_c) == 56 &&
                  sizeof(gnoi_shape_d) == 56 && sizeof(gnoi_shape_e) == 56 && sizeof(gnoi_shape_os) == 168 &&
                  offsetof(gnoi_shape_os, Unauthenticated) == 120,
              "gNOI record layouts");

}  // extern "C"

// The 26 per-RPC records: number, name, shape, text field.
#define GNOI_RPC_RECORDS(X)                                                       \
    X(1, gnoi_system_setpackage_statistics, a, "SetPackageJson")                  \
    X(2, gnoi_system_reboot_statistics, a, "RebootJson")                          \
    X(3, gnoi_system_rebootstatus_statistics, a, "RebootStatusJson")              \
    X(4, gnoi_file_get_statistics, a, "GetJson")                                  \
    X(5, gnoi_file_remove_statistics, a, "RemoveJson")                            \
    X(6, gnoi_cert_statistics, c, nullptr)                                        \
    X(7, gnoi_clear_intrfc_counters_statistics, d, "ClearIntrfcCountersJson")     \
    X(8, gnoi_clear_bgp_neighbor_statistics, d, "ClearBgpNeighborJson")           \
    X(9, gnoi_system_scp_statistics, b, "scpJson")                                \
    X(10, gnoi_file_stat_statistics, a, "RemoveJson")                             \
    X(11, gnoi_system_traceroute_statistics, b, "TracerouteJson")                 \
    X(12, gnoi_system_time_statistics, b, "TimeJson")                             \
    X(13, gnoi_system_ping_statistics, b, "PingJson")                             \
    X(14, gnoi_file_put_statistics, b, "PutJson")                                 \
    X(15, gnoi_file_transferToRemote_statistics, b, "TransferToRemoteJson")       \
    X(16, gnoi_interface_set_loopback_statistics, b, "SetLoopbackJson")           \
    X(17, gnoi_interface_get_loopback_statistics, b, "GetLoopbackJson")           \
    X(18, gnoi_layer2_clear_lldp_statistics, b, "ClearlldpJson")                  \
    X(19, gnoi_bert_statistics, e, nullptr)                                       \
    X(20, gnoi_mpls_ping_statistics, e, nullptr)                                  \
    X(21, gnoi_system_osproto_statistics, os, nullptr)                            \
    X(22, gnoi_killprocess_statistics, e, nullptr)                                \
    X(23, gnoi_cancelreboot_statistics, e, nullptr)                               \
    X(24, gnoi_factoryresetstart_statistics, e, nullptr)                          \
    X(25, gnoi_mplsclearlsp_statistics, e, nullptr)                               \
    X(26, gnoi_mplsclearlspcounters_statistics, e, nullptr)

// The whole record: entry name, record number, shape.
#define GNOI_ENTRIES(X)                                                                                      \
    X(SetPackage, 1, a) X(Reboot, 2, a) X(RebootStatus, 3, a) X(Get, 4, a) X(Remove, 5, a)                \
    X(CertInstall, 6, c) X(CertRotate, 6, c) X(CertGet, 6, c) X(CertRevoke, 6, c) X(CertCanGenCSR, 6, c)  \
    X(Traceroute, 11, b) X(Time, 12, b) X(Ping, 13, b) X(Put, 14, b) X(SwitchControlProcessor, 9, b)      \
    X(TransferToRemote, 15, b) X(Stat, 10, a) X(SetLoopback, 16, b) X(GetLoopback, 17, b)                  \
    X(IntrfcCounters, 7, d) X(BgpNeighbor, 8, d) X(Clearlldp, 18, b) X(BertStartBert, 19, e)               \
    X(BertStopBert, 19, e) X(BertGetBertResults, 19, e) X(LoadCertBundle, 6, c) X(MPLSPing, 20, e)         \
    X(OSProto, 21, os) X(KillProcess, 22, e) X(CancelReboot, 23, e) X(FactoryResetStart, 24, e)             \
    X(MPLSClearLSP, 25, e) X(MPLSClearLSPCounters, 26, e)

extern "C" {
// Turns X(SetPackage, 1, a) into "gnoi_shape_a SetPackage;". The record number is ignored here;
// GNOI_ENTRY_DEF uses it from the same list, which keeps the struct and its description in one
// order.
#define GNOI_ENTRY_FIELD(name, k, shape) gnoi_shape_##shape name;
// Thirty-three entries over 26 record numbers, because the six certificate entries share record 6
// and the three BERT entries share record 19. Reordering GNOI_ENTRIES changes both this layout and
// the description text.
struct gnoi_statistics {
    GNOI_ENTRIES(GNOI_ENTRY_FIELD)
};
#undef GNOI_ENTRY_FIELD
}

namespace {

// Field names and letters of each shape; "*" is the record's text field.
const char *const kShapeA[] = {"Requests",    "Responses",        "Unauthenticated", "PermissionDenied",
                               "ResourceExhausted", "Unavailable", "InvalidArgument", "Internal",
                               "Aborted",     "*",                "Unimplemented"};
// Each name table must list the fields in the order of its struct, since the description carries
// names and letters but no offsets.
const char *const kShapeB[] = {"Requests",    "Responses",        "Unauthenticated", "PermissionDenied",
                               "ResourceExhausted", "Unavailable", "InvalidArgument", "Internal",
                               "Aborted",     "*"};
const char *const kShapeC[] = {"Requests", "Responses", "Unauthenticated", "InvalidArgument",
                               "Internal", "FailedPrecondition", "Aborted"};
const char *const kShapeD[] = {"Requests", "Responses", "InvalidArgument", "Internal", "ResourceExhausted",
                               "Unauthenticated", "*"};
const char *const kShapeE[] = {"Requests", "Responses", "Unauthenticated", "InvalidArgument",
                               "Internal", "FailedPrecondition", "ResourceExhausted"};
// Unauthenticated is the 31st name, matching the 64-bit field after the thirty 32-bit ones.
// gnoi_field_letter finds it by this spelling, so renaming it here would describe 8 bytes as a
// 32-bit counter.
const char *const kShapeOs[] = {
    "InstallRequests", "ActivateRequests", "VerifyRequests", "VerifyResponses", "ActErrFailedVersionVerify",
    "ActErrNoImage", "ActErrActFail", "ActErrSupervisor", "ActErrNoReboot", "ActOKAlreadyActivated",
    "ActOKActivated", "VerifyVersionAPIErr", "VerifyVersionUnmarshallErr", "TransferRequestMsgs",
    "TransferContentMsgs", "TransferEndMsgs", "TransferReadyMsgs", "TransferToPartner", "TransferFromPartner",
    "TransferValidateRespImgExists", "TransferContentWriteFileErr", "TransferProgressMsgsSent",
    "TransferEndValidatedMsgsSent", "LocalTransferValidatedMsgsSent", "ErrFreeInstallRPCs",
    "ForcedTransferRequests", "SupervisorTransferRequests", "TransferEndParseFail", "SyncFailures",
    "UnexpectedSwitchoverMsgs", "Unauthenticated", "ResourceExhausted", "Unavailable", "InvalidArgument",
    "NotFound", "Internal", "Aborted", "Unimplemented", "PermissionDenied", "FailedPrecondition", "AlreadyExists"};

// Ties a name table to the byte size of its struct. It keeps only a pointer to the names, so the
// table must have static lifetime.
struct ShapeInfo {
    const char *const *fields;
    size_t nfields;
    size_t size;
};
template <size_t N>
constexpr ShapeInfo shape_of(const char *const (&f)[N], size_t size)
{
    // N is deduced from the array, so the count follows the table: kShapeA gives 11 fields, the
    // "*" included.
    return {f, N, size};
}
// The suffix of each of these names is the shape letter used in the record lists; GNOI_REC_DEF
// pastes it onto kShape_, so the names cannot be changed on their own.
const ShapeInfo kShape_a = shape_of(kShapeA, sizeof(gnoi_shape_a));
const ShapeInfo kShape_b = shape_of(kShapeB, sizeof(gnoi_shape_b));
const ShapeInfo kShape_c = shape_of(kShapeC, sizeof(gnoi_shape_c));
const ShapeInfo kShape_d = shape_of(kShapeD, sizeof(gnoi_shape_d));
const ShapeInfo kShape_e = shape_of(kShapeE, sizeof(gnoi_shape_e));
const ShapeInfo kShape_os = shape_of(kShapeOs, sizeof(gnoi_shape_os));

// Letter of a field: texts "s", counters "H", the OS group "D" but for its
// 64-bit Unauthenticated.
char gnoi_field_letter(const ShapeInfo &sh, size_t i)
{
    // The text marker is tested before the shape, so a "*" gets 's' in whatever shape it appears.
    if (strcmp(sh.fields[i], "*") == 0)
        return 's';
    // The OS shape is recognised by address, not by content. The caller must pass kShape_os
    // itself; a copy would get 'H' for its 32-bit counters.
    if (&sh == &kShape_os)
        return strcmp(sh.fields[i], "Unauthenticated") == 0 ? 'H' : 'D';
    return 'H';
}

#define GNOI_DESC_LIB "libgnoi_bag_desc.dll"
#define GNMI_DESC_LIB "libgnmi_bag_desc.dll"

// One row of GNOI_RPC_RECORDS. The text member replaces "*" in the description, so it must be
// non-null for shapes a, b and d, and is nullptr for c, e and os, which have no "*".
struct GnoiRecordDef {
    int k;
    const char *name;
    const ShapeInfo *shape;
    const char *text;
};
// X(6, gnoi_cert_statistics, c, nullptr) becomes {6, "gnoi_cert_statistics", &kShape_c, nullptr}.
#define GNOI_REC_DEF(k, name, shape, text) {k, #name, &kShape_##shape, text},
// Rows must stay in ascending order without gaps: row i describes record i + 1, and the generated
// getters look up a record by its number minus one.
const GnoiRecordDef kGnoiRecords[26] = {GNOI_RPC_RECORDS(GNOI_REC_DEF)};
#undef GNOI_REC_DEF

// A named member of the whole record and the number of the record that describes it. Several
// entries may carry the same number.
struct GnoiEntryDef {
    const char *name;
    int k;
};
#define GNOI_ENTRY_DEF(name, k, shape) {#name, k},
const GnoiEntryDef kGnoiEntries[] = {GNOI_ENTRIES(GNOI_ENTRY_DEF)};
#undef GNOI_ENTRY_DEF

// The 27 descriptions, built once from the tables above.
struct GnoiDescs {
    // Index 0 to 25 holds records 1 to 26, index 26 the whole record 27. The descriptors point
    // into the strings and layouts of this same object, so it must not be copied or moved once
    // filled.
    std::string named[27], types[27];
    bag_layout_t layout[27];
    bag_desc_t desc[27];
};

// The first caller builds the tables. Initialization of a local static runs once even when threads
// arrive together, and later calls only return the reference.
const GnoiDescs &gnoi_descs()
{
    static const GnoiDescs *d = [] {
        // Not being destroyed at exit keeps the descriptor pointers handed out by the getters and
        // the registration valid while the process shuts down.
        auto *g = new GnoiDescs();  // lives as long as the process
        for (int i = 0; i < 26; i++) {
            const GnoiRecordDef &r = kGnoiRecords[i];
            // For record 6 of shape c the loop yields "$6={Requests}H{Responses}H ... {Aborted}H;"
            // as the named form and "$6=HHHHHHH;" as the types. Record 1 of shape a gives
            // "$1=HHHHHHHHHsH;", with the text in tenth place.
            std::string head = "$" + std::to_string(r.k) + "=";
            std::string n = head, t = head;
            for (size_t f = 0; f < r.shape->nfields; f++) {
                // The name comes from the row, the position from the shape. This is how records of
                // one shape can share a table and still name their text fields differently.
                const char *fname = strcmp(r.shape->fields[f], "*") == 0 ? r.text : r.shape->fields[f];
                char letter = gnoi_field_letter(*r.shape, f);
                n += std::string("{") + fname + "}" + letter;
                t += letter;
            }
            g->named[i] = n + ";";
            g->types[i] = t + ";";
            g->layout[i] = {0, r.shape->size, nullptr};
            // The last two members are the description strings. They stay null here and are set in
            // the final loop, when the strings no longer change.
            g->desc[i] = {1, 0, r.name, 2, 0, GNOI_DESC_LIB, &g->layout[i], nullptr, nullptr};
        }
        // The whole record refers to the others by number: "$27={SetPackage}$1{Reboot}$2..." and,
        // in the types form, "$27=$1.$2....". CertInstall and CertRotate both come out as $6.
        std::string n = "$27=", t = "$27=";
        for (const GnoiEntryDef &e : kGnoiEntries) {
            n += std::string("{") + e.name + "}$" + std::to_string(e.k);
            t += "$" + std::to_string(e.k) + ".";
        }
        n += ";";
        t += ";";
        // The 26 definitions are appended once each, however many entries refer to them, so the
        // text for record 27 is self-contained.
        for (int i = 0; i < 26; i++) {
            n += g->named[i];
            t += g->types[i];
        }
        g->named[26] = n;
        g->types[26] = t;
        // 26 is the number of record definitions appended to the text; the flat records have 0 in
        // this place.
        g->layout[26] = {26, sizeof(gnoi_statistics), nullptr};
        g->desc[26] = {1, 0, "gnoi_statistics", 2, 0, GNOI_DESC_LIB, &g->layout[26], nullptr, nullptr};
        // c_str() is taken only now because a later assignment to the string could move its buffer
        // and leave the descriptor with a dangling pointer.
        for (int i = 0; i < 27; i++) {
            g->desc[i].desc = g->named[i].c_str();
            g->desc[i].desc_types = g->types[i].c_str();
        }
        return g;
    }();
    return *d;
}

// Unlike the gNOI descriptions, these are written by hand. A new counter has to be added to the
// struct, this named form, the matching types form and the initializer in the get handler.
#define GNMI_D1 "$1={Requests}H{Responses}H{Unauthenticated}H{ResourceExhausted}H{Unavailable}H{Internal}H{NotFound}H;"
#define GNMI_D2                                                                                                    \
    "$2={Requests}H{Responses}H{ConfigRequests}H{StateRequests}H{OperationalRequests}H{Unauthenticated}H"       \
    "{PermissionDenied}H{ResourceExhausted}H{Unavailable}H{Unimplemented}H{InvalidArgument}H{Internal}H{Aborted}H;"
#define GNMI_D3 "$3={Requests}H{Responses}H{Unauthenticated}H{PermissionDenied}H{ResourceExhausted}H{Unavailable}H{InvalidArgument}H{Internal}H{Aborted}H;"
// Types forms: one H for each 64-bit counter, so seven, thirteen and nine letters for the three
// records.
#define GNMI_T1 "$1=HHHHHHH;"
#define GNMI_T2 "$2=HHHHHHHHHHHHH;"
#define GNMI_T3 "$3=HHHHHHHHH;"

const bag_layout_t kGnmiCapLayout = {0, sizeof(gnmi_capabilities_statistics), nullptr};
const bag_layout_t kGnmiGetLayout = {0, sizeof(gnmi_get_statistics), nullptr};
const bag_layout_t kGnmiSetLayout = {0, sizeof(gnmi_set_statistics), nullptr};
// The leading 3 stands against the three definitions that follow "$4=" in kGnmiAll; the size is
// taken from the struct, so it follows a change there.
const bag_layout_t kGnmiAllLayout = {3, sizeof(gnmi_statistics), nullptr};

const bag_desc_t kGnmiCap = {1, 0, "gnmi_capabilities_statistics", 1, 0, GNMI_DESC_LIB, &kGnmiCapLayout, GNMI_D1,
                             GNMI_T1};
const bag_desc_t kGnmiGetRec = {1, 0, "gnmi_get_statistics", 1, 0, GNMI_DESC_LIB, &kGnmiGetLayout, GNMI_D2, GNMI_T2};
const bag_desc_t kGnmiSetRec = {1, 0, "gnmi_set_statistics", 1, 0, GNMI_DESC_LIB, &kGnmiSetLayout, GNMI_D3, GNMI_T3};
// The adjacent literals join into one string: the "$4=" line first, then the definitions of $1 to
// $3 that it refers to.
const bag_desc_t kGnmiAll = {1, 0, "gnmi_statistics", 1, 0, GNMI_DESC_LIB, &kGnmiAllLayout,
                             "$4={Capabilities}$1{Get}$2{Set}$3;" GNMI_D1 GNMI_D2 GNMI_D3,
                             "$4=$1.$2.$3.;$1=HHHHHHH;$2=HHHHHHHHHHHHH;$3=HHHHHHHHH;"};

// One operational tree: "statistics" and a list of the bind point.
struct OperTree {
    const char *root;
    // Used directly as the trace format, so it must take exactly two strings: the function name,
    // then the error text.
    const char *init_err;  // the registration failure trace
    // Set by oper_init and read by the get handler to find the daemon's callback. oper_cleanup
    // leaves it alone.
    tessal_infra_context_t *ctx = nullptr;
    // Null means not bound.
    dravo_conn_t conn = nullptr;
    // -1 means not registered. oper_cleanup tests both marks, so each has to be restored when its
    // resource is released.
    dravo_reg_t handle = static_cast<dravo_reg_t>(-1);
};

// The members not named here take their defaults, so each tree starts unbound, unregistered and
// without a context.
OperTree g_gnmi_oper{"/oper/gnmi/gl/", "Tessal-ERR:%s gNMI EDM oper init: %s"};
OperTree g_gnoi_oper{"/oper/gnoi/gl/", "Tessal-ERR:%s gNOI EDM oper init: %s"};

zumet stats_list_one(dravo_edm_info_t *info)
{
    // Starts as null so that the error path can tell a failed create from a failed add and frees
    // only a list that exists.
    dravo_edm_list_t list = nullptr;
    zumet st = dravo_edm_list_create(&list);
    if (st == 0)
        st = dravo_edm_list_add(list, "statistics", DRAVO_ITEM_DATATYPE_BAG, 0);
    if (st != 0) {
        if (list)
            dravo_edm_list_free(list);
        // On failure the freed list must not stay reachable through info; on success the list is
        // handed over and not freed here.
        info->list = nullptr;
        return st;
    }
    info->list = list;
    return 0;
}

// Passes the encoded buffer on through info without copying it, so the caller must not free or
// reuse buf afterwards. The result is always 0, which lets a handler return it directly.
zumet set_info_bag(dravo_edm_info_t *info, void *buf, uint32_t len)
{
    info->type = DRAVO_ITEM_DATATYPE_BAG;
    info->data = buf;
    info->len = len;
    return 0;
}

// The group's JSON text in a 256-byte buffer, cut to 255 bytes.
char *gnoi_text_copy(const char *src)
{
    // The zero fill supplies the terminator: strncpy writes at most 255 bytes, so the last byte
    // stays NUL. A 300-character text keeps its first 255 characters, and a null source gives an
    // empty string. Null comes back only when the allocation fails.
    char *b = static_cast<char *>(calloc(1, 256));
    if (b && src)
        strncpy(b, src, 255);
    return b;
}

}  // namespace

extern "C" {

// Declared ahead of the handler tables below, which take their addresses before the definitions
// appear.
zumet gnmi_edm_statistics_get(dravo_edm_info_t *info, const backend_args_t *);
zumet gnmi_edm_list(dravo_edm_info_t *info, const backend_args_t *);
zumet gnoi_edm_statistics_get(dravo_edm_info_t *info, const backend_args_t *);
zumet gnoi_edm_list(dravo_edm_info_t *info, const backend_args_t *);

}  // extern "C"

namespace {

const backend_node_t kGnmiNodes[] = {{"statistics", BACKEND_NODE_NAME, -1, 1, 0, 0},
                                     {nullptr, BACKEND_NODE_STRKEY, -1, -1, 1, 0}};
// Entry 0 serves the get and entry 1 the list; the remaining operations are null. The gNOI tables
// have the same form with their own two functions.
const backend_handler_t kGnmiHandlers[] = {{0, gnmi_edm_statistics_get, nullptr, nullptr, nullptr, nullptr, nullptr},
                                           {1, nullptr, gnmi_edm_list, nullptr, nullptr, nullptr, nullptr}};
const backend_node_t kGnoiNodes[] = {{"statistics", BACKEND_NODE_NAME, -1, 1, 0, 0},
                                     {nullptr, BACKEND_NODE_STRKEY, -1, -1, 1, 0}};
const backend_handler_t kGnoiHandlers[] = {{0, gnoi_edm_statistics_get, nullptr, nullptr, nullptr, nullptr, nullptr},
                                           {1, nullptr, gnoi_edm_list, nullptr, nullptr, nullptr, nullptr}};

void oper_cleanup(OperTree &t)
{
    // Unregistering needs the connection, so it comes before the unbind.
    if (t.conn && t.handle != static_cast<dravo_reg_t>(-1))
        dravo_edm_unregister(t.conn, t.handle);
    // With the marks reset, a second call does nothing. oper_init relies on this, as it calls the
    // cleanup both on a fresh tree and after a failure.
    t.handle = static_cast<dravo_reg_t>(-1);
    if (t.conn)
        dravo_unbind(t.conn);
    t.conn = nullptr;
}

uint32_t oper_init(OperTree &t, tessal_infra_context_t *ctx, const backend_schema_t *schema,
                   zumet (*register_bags)(void), const char *fn)
{
    // Stored before the registration, because a request may reach the get handler once the tree is
    // registered and the handler takes its context from here.
    t.ctx = ctx;
    // Drops an earlier registration, so calling the init again replaces it and does not leave a
    // second one behind.
    oper_cleanup(t);
    zumet st = dravo_bind(&t.conn, t.root, DRAVO_BIND_OPTION_DEFAULT);
    // Keeps a handle from a failed bind out of the cleanup's unbind.
    if (st != 0)
        t.conn = nullptr;
    // From here each step runs only if the ones before it returned 0, so st holds the first error
    // when the chain ends.
    dravo_edm_fns_t *fns = nullptr;
    if (st == 0)
        st = dravo_edm_fns_init(&fns);
    if (st == 0)
        st = dravo_edm_fns_get_init(fns, backend_edm_get_cb);
    if (st == 0)
        st = dravo_edm_fns_list_init(fns, backend_edm_list_cb);
    // The handlers run on the event manager of ctx, so ctx->evm must be set before this call;
    // without a context a null manager is passed. The cast is there because the function takes a
    // non-const schema.
    if (st == 0)
        st = dravo_register_edm2(t.conn, "", fns, ctx ? ctx->evm : nullptr, const_cast<backend_schema_t *>(schema), 0,
                                 &t.handle);
    // Reached on success and failure alike; the function table is needed only up to the
    // registration.
    dravo_edm_fns_free(fns);
    if (st == 0)
        st = register_bags();
    // A failure at any step, the bag registration included, gives up the whole tree, so the caller
    // sees either a full registration or none.
    if (st != 0) {
        vesk_trace(VeskErr, t.init_err, fn, dravo_strerror(st));
        oper_cleanup(t);
    }
    return st;
}

// Every RPC's counters from the daemon's group of the same RPC.
void gnoi_counters_copy(gnoi_statistics &rec, const tessald_gnoi_statistic_t *s)
{
// Counter copies by the daemon group's shape.
#define CP_COMMON(E, P) \
    rec.E.Requests = s->P##Requests; \
    rec.E.Responses = s->P##Responses; \
    rec.E.Unauthenticated = s->P##Unauthenticated; \
    rec.E.InvalidArgument = s->P##InvalidArg; \
    rec.E.Internal = s->P##Internal;
// The daemon's field names are built by pasting: CP_FULL(Ping, ping) assigns rec.Ping.Aborted from
// s->pingAborted. The macros expand to several statements, so they must not be used as the body of
// an unbraced if.
#define CP_FULL(E, P) \
    CP_COMMON(E, P) \
    rec.E.PermissionDenied = s->P##PermissionDenied; \
    rec.E.ResourceExhausted = s->P##ResourceExhausted; \
    rec.E.Unavailable = s->P##Unavailable; \
    rec.E.Aborted = s->P##Aborted;
#define CP_A(E, P) CP_FULL(E, P) rec.E.Unimplemented = s->P##Unimplemented;
#define CP_C(E, P) CP_COMMON(E, P) rec.E.FailedPrecondition = s->P##FailedPrecondition; rec.E.Aborted = s->P##Aborted;
// The daemon names these two groups' first counters Request and Response, in the singular, so
// CP_COMMON cannot be used for them.
#define CP_D(E, P) \
    rec.E.Requests = s->P##Request; \
    rec.E.Responses = s->P##Response; \
    rec.E.InvalidArgument = s->P##InvalidArg; \
    rec.E.Internal = s->P##Internal; \
    rec.E.ResourceExhausted = s->P##ResourceExhausted; \
    rec.E.Unauthenticated = s->P##Unauthenticated;
// Leaves ResourceExhausted untouched. FactoryResetStart uses this form, so that counter keeps the
// zero given by the handler's memset.
#define CP_E(E, P) CP_COMMON(E, P) rec.E.FailedPrecondition = s->P##FailedPrecondition;
#define CP_E_RE(E, P) CP_E(E, P) rec.E.ResourceExhausted = s->P##ResourceExhausted;

    // Assignments go by name, so the order of these lines is free. The text pointers and OSProto
    // are not touched here; the handler fills them separately.
    CP_A(SetPackage, setpkg)
    CP_A(Reboot, reboot)
    CP_A(RebootStatus, rebootsts)
    CP_A(Get, fileget)
    CP_A(Remove, filerem)
    CP_C(CertInstall, certInstall)
    CP_C(CertRotate, certRotate)
    CP_C(CertGet, certGetCert)
    CP_C(CertRevoke, certRevoke)
    CP_C(CertCanGenCSR, certCanGenCSR)
    CP_FULL(Traceroute, traceroute)
    CP_FULL(Time, time)
    CP_FULL(Ping, ping)
    CP_FULL(Put, fileput)
    CP_FULL(SwitchControlProcessor, scp)
    CP_FULL(TransferToRemote, transferToRemote)
    CP_A(Stat, filestat)
    CP_FULL(SetLoopback, setloopback)
    CP_FULL(GetLoopback, getloopback)
    CP_D(IntrfcCounters, clearIntrfcCounters)
    CP_D(BgpNeighbor, clearBgpNeighbor)
    CP_FULL(Clearlldp, clearlldp)
    CP_E_RE(BertStartBert, bertStartBert)
    CP_E_RE(BertStopBert, bertStopBert)
    CP_E_RE(BertGetBertResults, bertGetResults)
    // The bundle group has no Aborted counter; its ResourceExhausted has no
    // place in the certificate shape.
    CP_COMMON(LoadCertBundle, loadCertBundle)
    rec.LoadCertBundle.FailedPrecondition = s->loadCertBundleFailedPrecondition;
    CP_E_RE(MPLSPing, MPLSPing)
    CP_E_RE(KillProcess, killProcess)
    CP_E_RE(CancelReboot, cancelReboot)
    CP_E(FactoryResetStart, factoryResetStart)
    CP_E_RE(MPLSClearLSP, MPLSClearLSP)
    CP_E_RE(MPLSClearLSPCounters, MPLSClearLSPCounters)
#undef CP_COMMON
#undef CP_FULL
#undef CP_A
#undef CP_C
#undef CP_D
#undef CP_E
#undef CP_E_RE
}

// The OS service's counters, in the shape's order.
void gnoi_os_counters_copy(gnoi_shape_os &o, const tessald_gnoi_statistic_t *s)
{
    // The values are matched to the fields by position only, and a swap of two neighbours would
    // still compile. Braces reject narrowing, though, so a source counter wider than its 32-bit
    // field would be a compile error.
    o = {s->OSProtoInstallRequests,
         s->OSProtoActivateRequests,
         s->OSProtoVerifyRequests,
         s->OSProtoVerifyResponses,
         s->OSProtoActivateErrorFailedVersionVerify,
         s->OSProtoActivateErrorNoImage,
         s->OSProtoActivateErrorActivationFailed,
         s->OSProtoActivateErrorSupervisor,
         s->OSProtoActivateErrorNoReboot,
         s->OSProtoActivateOKAlreadyActivated,
         s->OSProtoActivateOKActivated,
         s->OSProtoVerifyVersionAPIError,
         s->OSProtoVerifyVersionUnmarshallError,
         s->OSProtoTransferRequestMsgs,
         s->OSProtoTransferContentMsgs,
         s->OSProtoTransferEndMsgs,
         s->OSProtoTransferReadyMsgs,
         s->OSProtoTransferToPartner,
         s->OSProtoTransferFromPartner,
         s->OSProtoValidatedRespImageExists,
         s->OSProtoTransferContentWriteFileErr,
         s->OSProtoTransferProgressMsgsSent,
         s->OSProtoTransferEndValidatedMsgsSent,
         s->OSProtoLocalTransferValidatedMsgsSent,
         s->OSProtoErrFreeInstallRPCs,
         s->OSProtoForcedTransferRequests,
         s->OSProtoSupervisorTransferRequests,
         s->OSProtoTransferEndParseFail,
         s->OSProtoSyncFailures,
         s->OSProtoUnexpectedSwitchoverMsgs,
         s->OSProtoUnauthenticated,
         s->OSProtoResourceExhausted,
         s->OSProtoUnavailable,
         s->OSProtoInvalidArg,
         s->OSProtoNotFound,
         s->OSProtoInternal,
         s->OSProtoAborted,
         s->OSProtoUnimplemented,
         s->OSProtoPermissionDenied,
         s->OSProtoFailedPrecondition,
         s->OSProtoAlreadyExists};
}

}  // namespace

extern "C" {

// Tree descriptions: handlers read the context each registration keeps.
extern const backend_schema_t gnmi_edm_bgen_data, gnoi_edm_bgen_data;
// The extern declaration above gives these const objects external linkage, which a const at
// namespace scope would otherwise not have. The two 2s are the lengths of the node and handler
// tables.
const backend_schema_t gnmi_edm_bgen_data = {kGnmiNodes, 2, kGnmiHandlers, 2, nullptr};
const backend_schema_t gnoi_edm_bgen_data = {kGnoiNodes, 2, kGnoiHandlers, 2, nullptr};

// The getters return pointers to storage that lasts as long as the process; callers must not free
// them.
const bag_desc_t *gnmi_capabilities_statistics_bag_getfn(void) { return &kGnmiCap; }
const bag_desc_t *gnmi_get_statistics_bag_getfn(void) { return &kGnmiGetRec; }
const bag_desc_t *gnmi_set_statistics_bag_getfn(void) { return &kGnmiSetRec; }
const bag_desc_t *gnmi_statistics_bag_getfn(void) { return &kGnmiAll; }
// May be the call that builds the gNOI tables.
const bag_desc_t *gnoi_statistics_bag_getfn(void) { return &gnoi_descs().desc[26]; }
// Record numbers start at 1 and the array at 0, so gnoi_cert_statistics_bag_getfn, record 6,
// returns desc[5].
#define GNOI_GETFN(k, name, shape, text) \
    const bag_desc_t *name##_bag_getfn(void) { return &gnoi_descs().desc[(k) - 1]; }
GNOI_RPC_RECORDS(GNOI_GETFN)
#undef GNOI_GETFN

zumet bag_register_all_gnmi_bags(void)
{
    // Registration is one bracketed batch: start, the descriptions, then end. A failure in between
    // aborts the batch and returns the first error.
    zumet st = bag_register_start();
    if (st != 0)
        return st;
    // The three parts are registered before the whole record that refers to them.
    for (const bag_desc_t *d : {&kGnmiCap, &kGnmiGetRec, &kGnmiSetRec, &kGnmiAll}) {
        st = bag_register(d);
        if (st != 0) {
            bag_register_abort();
            return st;
        }
    }
    return bag_register_end();
}

zumet bag_register_all_gnoi_bags(void)
{
    // Fetched before the batch is opened, so the building of the tables does not fall inside it.
    const GnoiDescs &g = gnoi_descs();
    zumet st = bag_register_start();
    if (st != 0)
        return st;
    // Goes through the array in order, records 1 to 26 and then the whole record.
    for (const bag_desc_t &d : g.desc) {
        st = bag_register(&d);
        if (st != 0) {
            bag_register_abort();
            return st;
        }
    }
    return bag_register_end();
}

zumet gnmi_edm_list(dravo_edm_info_t *info, const backend_args_t *)
{
    return stats_list_one(info);
}

zumet gnoi_edm_list(dravo_edm_info_t *info, const backend_args_t *)
{
    return stats_list_one(info);
}

zumet gnmi_edm_statistics_get(dravo_edm_info_t *info, const backend_args_t *)
{
    gnmi_statistics rec;
    // The initial zeroes include any padding, so no stale stack bytes can reach the encoder.
    memset(&rec, 0, sizeof rec);
    // The slots hold plain pointers, so this type is the only statement of the callback's
    // signature here and must agree with the function the daemon passes.
    typedef tessald_gnmi_statistic_t *(*slot4_fn)(void);
    tessal_infra_context_t *ctx = g_gnmi_oper.ctx;
    // Slot numbers count from 1, so slot 4 is index 3. A missing context, an empty slot and a
    // callback returning null all end up as a null s.
    tessald_gnmi_statistic_t *s =
        ctx && ctx->slot[3] ? reinterpret_cast<slot4_fn>(ctx->slot[3])() : nullptr;
    // Without a record the process ends: the assert stops it where asserts are enabled, and the
    // abort below does so under NDEBUG.
    assert(s != ((void *)0));
    if (!s)
        abort();
    const tessald_common_stats_t &c = s->gnmi_capability_common_stats;
    rec.Capabilities = {c.requests, c.responses, c.unauthenticated, c.resourceExhausted,
                        c.unavailable, c.internal, c.notFound};
    const tessald_common_stats_t &g = s->gnmi_get_common_stats;
    const tessald_gnmi_get_health_stats_t &h = s->gnmi_get_health_stats;
    // The health counters stand third to fifth, as in gnmi_get_statistics; the rest come from the
    // common group.
    rec.Get = {g.requests,          g.responses,   h.configRequests, h.stateRequests, h.operationalRequests,
               g.unauthenticated,   g.permissionDenied, g.resourceExhausted, g.unavailable, g.unimplemented,
               g.invalidArg,        g.internal,    g.aborted};
    const tessald_common_stats_t &t = s->gnmi_set_common_stats;
    rec.Set = {t.requests,    t.responses, t.unauthenticated, t.permissionDenied, t.resourceExhausted,
               t.unavailable, t.invalidArg, t.internal,      t.aborted};
    // The handler owns the returned record. The counters are already copied by value, so it can go
    // before the encoding and no later return has to free it.
    free(s);
    void *buf = nullptr;
    uint32_t len = 0;
    zumet st = bag_encode(&buf, &len, &rec, &kGnmiAll);
    // Set ahead of the check, so info carries the bag type even when the encoding fails; data and
    // len are filled only on success.
    info->type = DRAVO_ITEM_DATATYPE_BAG;
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s gNMI statistics get: %s", __func__, dravo_strerror(st));
        return st;
    }
    return set_info_bag(info, buf, len);
}

zumet gnoi_edm_statistics_get(dravo_edm_info_t *info, const backend_args_t *)
{
    gnoi_statistics rec;
    // Needed for more than tidiness: LoadCertBundle.Aborted and
    // FactoryResetStart.ResourceExhausted are never assigned later and must read as zero.
    memset(&rec, 0, sizeof rec);
    typedef tessald_gnoi_statistic_t *(*slot8_fn)(void);
    tessal_infra_context_t *ctx = g_gnoi_oper.ctx;
    // Slot 8 is index 7 of the context's table.
    tessald_gnoi_statistic_t *s = ctx && ctx->slot[7] ? reinterpret_cast<slot8_fn>(ctx->slot[7])() : nullptr;
    assert(s != ((void *)0));
    if (!s)
        abort();

    gnoi_counters_copy(rec, s);
    gnoi_os_counters_copy(rec.OSProto, s);

    // The seventeen texts, each in its own 256-byte buffer.
    char **texts[] = {&rec.SetPackage.text, &rec.Reboot.text,       &rec.RebootStatus.text,
                      &rec.Get.text,        &rec.Remove.text,       &rec.Traceroute.text,
                      &rec.Time.text,       &rec.Ping.text,         &rec.Put.text,
                      &rec.SwitchControlProcessor.text, &rec.TransferToRemote.text, &rec.Stat.text,
                      &rec.SetLoopback.text, &rec.GetLoopback.text, &rec.IntrfcCounters.text,
                      &rec.BgpNeighbor.text, &rec.Clearlldp.text};
    // Paired with texts by index, so srcs[3], the file-get text, goes to rec.Get. The check below
    // compares only the counts; the order has to be kept by hand.
    char *const srcs[] = {s->setpkgjson,   s->rebootjson,  s->rebootstsjson,        s->filegetjson,
                          s->fileremjson,  s->traceroutejson, s->timejson,          s->pingjson,
                          s->fileputjson,  s->scpjson,     s->transferToRemotejson, s->filestatjson,
                          s->setLoopbackjson, s->getLoopbackjson, s->clearIntrfcCountersjson,
                          s->clearBgpNeighborjson, s->clearlldpjson};
    static_assert(sizeof texts / sizeof texts[0] == 17 && sizeof srcs / sizeof srcs[0] == 17, "seventeen texts");
    zumet st = 0;
    // The loop goes on after a failed allocation, so by its end each text pointer is either a
    // valid buffer or null and the cleanup needs no special case.
    for (size_t i = 0; i < 17; i++) {
        *texts[i] = gnoi_text_copy(srcs[i]);
        if (!*texts[i])
            st = DRAVO_ERR_NO_MEMORY;
    }
    void *buf = nullptr;
    uint32_t len = 0;
    // Skipped when a text could not be allocated, so a partly filled record is not published.
    if (st == 0)
        st = bag_encode(&buf, &len, &rec, &gnoi_descs().desc[26]);
    info->type = DRAVO_ITEM_DATATYPE_BAG;
    if (st != 0)
        vesk_trace(VeskErr, "Tessal-ERR:%s gNOI statistics get: %s", __func__, dravo_strerror(st));
    else
        set_info_bag(info, buf, len);
    // Runs on success and failure alike, and only after the encoder has read the texts. Both the
    // daemon's strings and the copies belong to this handler; free accepts the null ones.
    for (size_t i = 0; i < 17; i++) {
        free(srcs[i]);
        free(*texts[i]);
    }
    // Released last: the strings hang off this record, and freeing it does not free them.
    free(s);
    return st;
}

uint32_t gnmi_edm_oper_init(tessal_infra_context_t *ctx)
{
    // Passing __func__ makes the failure trace name this function and not the shared oper_init.
    return oper_init(g_gnmi_oper, ctx, &gnmi_edm_bgen_data, bag_register_all_gnmi_bags, __func__);
}

void gnmi_edm_oper_cleanup(void)
{
    // May be called without a prior init or twice, since the shared cleanup checks its marks.
    oper_cleanup(g_gnmi_oper);
}

uint32_t gnoi_edm_oper_init(tessal_infra_context_t *ctx)
{
    return oper_init(g_gnoi_oper, ctx, &gnoi_edm_bgen_data, bag_register_all_gnoi_bags, __func__);
}

void gnoi_edm_oper_cleanup(void)
{
    oper_cleanup(g_gnoi_oper);
}

}  // extern "C"
