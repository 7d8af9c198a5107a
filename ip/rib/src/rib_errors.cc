// Texts of the RIB's error codes (group 1445), declared under the library
// name the server registers at start-up.
#include "rib_errors.h"

#include "zumet.h"

namespace {
const zumet_text k_texts[] = {
    {RIB_ERR_INVALID_ARG, "Invalid argument"},
    {RIB_ERR_NOMEM, "Out of memory or resources"},
    {RIB_ERR_BAD_AFI, "Invalid address family or address"},
    {RIB_ERR_NO_CONN, "No connection to the RIB"},
    {RIB_ERR_UNKNOWN_CMD, "Unknown command or item out of order"},
    {RIB_ERR_ADV_OK, "Advertisement accepted"},
    {RIB_ERR_NOT_FOUND, "Not found"},
    {RIB_ERR_NOTHING_TO_READ, "Nothing to read, try again"},
    {RIB_ERR_TABLE_NOT_FOUND, "Table not found"},
    {RIB_ERR_PROTO_NOT_FOUND, "Protocol not found"},
    {RIB_ERR_BAD_CLIENT, "Invalid client id"},
    {RIB_ERR_BIND_REFUSED, "Bind refused in this role"},
    {RIB_ERR_PREFIX_LIMIT, "Table at its prefix limit"},
    {RIB_ERR_TABLE_FULL, "Table or array is full"},
    {RIB_ERR_FETCH_STOPPED, "Fetch stopped after the requested reads"},
    {RIB_ERR_REDIST_FULL, "Redistribution batch full"},
    {RIB_ERR_BIND_BUILD, "Bind request could not be built"},
    {RIB_ERR_BATCH_SEND, "Batch message could not be sent"},
    {RIB_ERR_LOCK, "Lock failure"},
};

}  // namespace

extern "C" uint32_t rib_errors_declare(void)
{
    return zumet_declare_dll(RIB_ZUMET_DLL, RIB_ZUMET_GROUP, "RIB", k_texts, sizeof k_texts / sizeof k_texts[0]);
}
