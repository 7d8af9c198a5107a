// Texts of the RIB's error codes (group 1445), declared under the library
// name the server registers at start-up.
#include "rib_errors.h"

#include "zumet.h"

namespace {
// One text per error number (bits 9 to 14): the class bits of a code do not
// change its sense, so 0x42d28000 reads as 0xa2d28000 does.
constexpr zumet num(uint32_t cls, uint32_t n) { return (cls << 27) | (RIB_ZUMET_GROUP << 15) | (n << 9); }
const zumet_text k_texts[] = {
    {RIB_ERR_INVALID_ARG, "Invalid argument"},
    {RIB_ERR_NOMEM, "Out of memory or resources"},
    {RIB_ERR_BAD_AFI, "Invalid address family or address"},
    {num(20, 3), "Invalid table or client state"},
    {RIB_ERR_NO_CONN, "No connection to the RIB"},
    {RIB_ERR_UNKNOWN_CMD, "Unknown command or item out of order"},
    {num(8, 6), "Not registered or nothing to remove"},
    {num(8, 7), "Already present"},
    {RIB_ERR_ADV_OK, "Advertisement accepted"},
    {num(8, 9), "Record does not fit"},
    {RIB_ERR_NOT_FOUND, "Not found"},
    {RIB_ERR_NOTHING_TO_READ, "Nothing to read, try again"},
    {RIB_ERR_TABLE_NOT_FOUND, "Table not found"},
    {RIB_ERR_PROTO_NOT_FOUND, "Protocol not found"},
    {RIB_ERR_BAD_CLIENT, "Invalid client id"},
    {RIB_ERR_BIND_REFUSED, "Bind refused in this role"},
    {num(8, 16), "Attribute already present or missing"},
    {num(8, 17), "Opaque data not found"},
    {RIB_ERR_PREFIX_LIMIT, "Table at its prefix limit"},
    {RIB_ERR_TABLE_FULL, "Table or array is full"},
    {num(8, 21), "Operation not done in this state"},
    {num(8, 22), "Parent not registered"},
    {num(8, 23), "Route belongs to another table"},
    {RIB_ERR_FETCH_STOPPED, "Fetch stopped after the requested reads"},
    {RIB_ERR_REDIST_FULL, "Redistribution batch full"},
    {RIB_ERR_BIND_BUILD, "Bind request could not be built"},
    {RIB_ERR_BATCH_SEND, "Batch message could not be sent"},
    {num(8, 28), "Update group missing"},
    {RIB_ERR_LOCK, "Lock failure"},
    {num(8, 30), "IID not found"},
    {num(8, 32), "Invalid encapsulation id"},
    {num(8, 33), "Standby not populated"},
    {num(8, 34), "Invalid IID request or update"},
    {num(8, 35), "Out of IIDs"},
    {num(8, 38), "IID request on a protocol not named local-iid"},
    {num(8, 39), "IID request missing on a local-iid route"},
    {num(8, 40), "SRv6 SID allocation failed (result 2)"},
    {num(8, 41), "Encapsulation id not programmed"},
    {num(8, 42), "No encapsulation ids given"},
    {num(8, 44), "No encapsulation id allocated"},
    {num(8, 47), "SRv6 SID allocation failed (result 1)"},
    {num(8, 48), "SRv6 SID allocation failed (result 3)"},
};

// Every process that links the texts can print the RIB's codes from its
// start, before the server's own registration.
const bool k_registered =
    zumet_register_group(RIB_ZUMET_GROUP, "RIB", k_texts, sizeof k_texts / sizeof k_texts[0]) == 0;

}  // namespace

extern "C" uint32_t rib_errors_declare(void)
{
    (void)k_registered;
    return zumet_declare_dll(RIB_ZUMET_DLL, RIB_ZUMET_GROUP, "RIB", k_texts, sizeof k_texts / sizeof k_texts[0]);
}
