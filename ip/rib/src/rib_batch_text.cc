// Texts of the batch results and the reply header and record accessors,
// shared by both families' client cores.
#include <string.h>

#include "coprin_batch.h"

namespace {
const char *pick(int v, int lo, const char *const *tab, int n, const char *invalid)
{
    return v >= lo && v < lo + n ? tab[v - lo] : invalid;
}
}  // namespace

// The send leaves the header's length, result and family in host order.
extern "C" uint32_t rib_batch_args_out_len(const rib_batch_args_out *out)
{
    uint32_t v = 0;
    if (out)
        memcpy(&v, out, 4);
    return v;
}
extern "C" int16_t rib_batch_args_out_result(const rib_batch_args_out *out)
{
    int16_t v = 0;
    if (out)
        memcpy(&v, reinterpret_cast<const uint8_t *>(out) + 24, 2);
    return v;
}
extern "C" uint32_t rib_out_arg_get_afi(const rib_batch_args_out *out)
{
    uint16_t v = 0;
    if (out)
        memcpy(&v, reinterpret_cast<const uint8_t *>(out) + 26, 2);
    return v;
}

// Records are in host order once a walk visited them.
extern "C" int32_t rib_batch_route_out_result(const uint8_t *r)
{
    int32_t v;
    memcpy(&v, r + 332, 4);
    return v;
}
extern "C" uint16_t rib_batch_route_out_num_paths(const uint8_t *r)
{
    uint16_t v;
    memcpy(&v, r + 4, 2);
    return v;
}
extern "C" int32_t rib_batch_path_out_result(const uint8_t *p)
{
    int32_t v;
    memcpy(&v, p + (p[0] == 1 ? 48 : 32), 4);
    return v;
}
extern "C" uint16_t rib_batch_table_out_result(const uint8_t *t)
{
    uint16_t v;
    memcpy(&v, t + 2, 2);
    return v;
}

extern "C" const char *rib_batch_result_to_string(int v)
{
    static const char *const t[] = {"No ECMP Support Error", "Thread Error", "Message Error", "No Memory Error",
                                    "Invalid Parameter Error", "Unknown Batch Result", "Unknown Batch Result",
                                    "Unused/Error", "Some Error", "Table Limit Reached", "Table not created Error",
                                    "Table Missing Error", "Succcess with some Backup Routes",
                                    "Success with all Active Routes", "Success with some Backup SIDs",
                                    "Success with all Active SIDs", "Success with some Backup IIDs",
                                    "Success with all Active IIDs", "Success with some backup explicit deletes"};
    return pick(v, -7, t, 19, "Invalid Batch Result");
}

extern "C" const char *rib_batch_table_result_to_string(int v)
{
    static const char *const t[] = {"Error", "Table Forward Reference", "Table Limit Reached",
                                    "Some Routes installed in Backup", "Success"};
    return pick(v, 0, t, 5, "Invalid Batch Table Result");
}

extern "C" const char *rib_batch_route_result_to_string(int v)
{
    static const char *const t[] = {"Error Invalid Parameter",
                                    "Unknown Batch Route Result",
                                    "Unknown Batch Route Result",
                                    "Unused/Error",
                                    "Some Error",
                                    "Successfully added Backup Route",
                                    "Table Limit Reached",
                                    "Successfully added as Active Route",
                                    "Error Attribute Unvailable",
                                    "SID Allocation Failed. Do not retry",
                                    "SID Allocaiton Failed. Try again",
                                    "SID Allocation Failed. Out of resources",
                                    "SID Free Failed. Do not retry",
                                    "SID/RW combo failed, SID courtesy deleted",
                                    "Successfully added as Active SID",
                                    "Successfully added as Backup SID",
                                    "IID Allocation Failed. Do not retry",
                                    "IID Allocation Failed. Try again",
                                    "IID Free Failed. Do not retry",
                                    "Succesfully added as Active IID",
                                    "Successfully added as Backup IID",
                                    "Invalid IID attribute in batch operation",
                                    "Invalid IID context in batch operation",
                                    "IID Free Failed. Lookup Error",
                                    "IID Free Failed. Incorrect IID freed",
                                    "IID Allocation Failed. Out of resources",
                                    "SID Explicit Allocation Failed. Do not retry",
                                    "SID Explicit or Dynamic Allocation failed. WLIB not supported",
                                    "Explicit allocation conflict. Opcode",
                                    "Explicit allocation conflict. CTX",
                                    "Explicit allocation conflict. Opcode & CTX",
                                    "Explicit delete on a backup. Processed but not forwarded"};
    return pick(v, -3, t, 32, "Invalid Batch Route Result");
}

extern "C" const char *rib_batch_path_result_to_string(int v)
{
    static const char *const t[] = {"Error Path Attribute too large", "Error No ECMP Support",
                                    "Error existing primary pathID change", "Error Invalid Path Combination",
                                    "Error Too Many Paths", "Error Invalid Parameter", "Unknown Batch Path Result",
                                    "Error No Memory", "Unused/Error", "Successfully added to Backup Route",
                                    "Error Invalid TableID specified", "Succesfully added to Active Route",
                                    "Table Limit Reached"};
    return pick(v, -8, t, 13, "Invalid Batch Path Result");
}

extern "C" const char *rib_batch_buffer_result_to_string(int v)
{
    static const char *const t[] = {"Failure",
                                    "Unused/Error",
                                    "Sucessfully added to Buffer",
                                    "Error buffer is full",
                                    "Bad AFI",
                                    "Too many Extended communities",
                                    "Too many NextNextHops",
                                    "Invalid Interface Index",
                                    "Too many outgoing SIDs specified",
                                    "Invalid SRv6 Func Type specified",
                                    "Invalid Algorithm ID specified",
                                    "Too many Algorithm IDs",
                                    "Invalid IID proto ID specified",
                                    "Invalid IID context specified",
                                    "Invalid IID table ID specified",
                                    "Incompatible attribute types in attribute set",
                                    "Attribute already set",
                                    "Invalid SRv6 SID Format type",
                                    "SRv6 Format type missing",
                                    "Invalid SRv6 SID length",
                                    "Invalid SRv6 SID in SID list",
                                    "SRv6 SID Format type mismatch",
                                    "SRv6 SID Block mismatch",
                                    "Invalid SRv6 Explicit Opcode",
                                    "Invalid SRv6 Locator ID",
                                    "Cannot specify Prefix when using IID or SRv6 Allocation requests",
                                    "Cannot specify asymmetric VNI",
                                    "Invalid SL ID type"};
    // -2 and every value outside -1..26 share the invalid text.
    return pick(v, -1, t, 28, "Invalid Batch Buffer Result");
}

extern "C" const char *ribresulttype_to_string(int v)
{
    static const char *const t[] = {"Invalid Primary PathID change",
                                    "Path attribute too large",
                                    "Invalid Path Feature Combination",
                                    "No ECMP Support",
                                    "No connection",
                                    "Invalid AFI",
                                    "RPC error",
                                    "Too many Paths",
                                    "Invalid Parameter",
                                    "Invalid Handle",
                                    "No memory",
                                    "OK",
                                    "Route created/modified as backup",
                                    "Route changed",
                                    "Route created modified as first backup",
                                    "No change",
                                    "Route exists",
                                    "Maximum routes exceeded",
                                    "System Error",
                                    "Table/VRF limit reached",
                                    "Table/VRF not created",
                                    "Interface Index Parameter Mismatch",
                                    "Unknown Error"};
    return pick(v, -11, t, 23, "Invalid RIB Result");
}
