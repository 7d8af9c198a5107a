// File-path validation for the gNOI file requests and the texts of its codes.
#include <cstdint>
#include <cstring>

#include "kit/tessald_vesk.h"
#include "vesk_file_validate.h"
#include "vesk_trace.h"

namespace {

struct ErrRow {
    int32_t code;
    const char *text;
};

// Searched in order; ends with -1. 36 and 37 have no row.
const ErrRow kShErr[] = {
    {0, "Copy Successful"},
    {1, "Memory allocation during Copy returned failure"},
    {2, "Invalid node name"},
    {3, "Wrong arguments passed"},
    {4, "Could not retrieve IP address for node, retry later"},
    {5, "No such file or directory"},
    {6, "Destination path is invalid"},
    {7, "Invalid command"},
    {8, "VRF in URL and VRF provided in command line are not matching"},
    {9, "Source and destination are same"},
    {10, "Wildcard copy - Destination is not a directory"},
    {11, "Wildcard support not available for copying from network devices"},
    {12, "Wildcard copy - No such file or directory"},
    {13, "Failed to create a directory"},
    {14, "Copy operation is aborted by the user"},
    {15, "Copy operation not allowed"},
    {16, "Copy operation failed"},
    {17, "Copy operation not supported"},
    {18, "Invalid node name"},
    {19, "Invalid device"},
    {20, "Cannot copy from a network file system to another network file system"},
    {21, "Cannot copy from a network file system with location option"},
    {22, "Destination file is a link"},
    {23, "Source path length is too long"},
    {24, "Destination path is not valid or readonly"},
    {25, "FTP path translation failed possibly due to multiple '%' characters in the path"},
    {26, "Invalid node name"},
    {27, "Specified source file is a directory"},
    {28, "Specified destination file is a directory"},
    {29, "Overwrite of destination file failed"},
    {30, "Connection timed out"},
    {31, "Permission Denied"},
    {32, "Invalid IP address"},
    {33, "Specified file not present or No permission to access file"},
    {34, "No space left on device"},
    {35, "Specified source file is a directory or Permission denied"},
    {38, "HTTP client initialization failed"},
    {39, "Invalid arguments"},
    {40, "No node available to delete"},
    {41, "Configuration file deletion is not permitted"},
    {42, "Delete operation aborted"},
    {43, "IP address of nodes is not synced"},
    {44, "Special charatcers are not allowed"},
    {45, "Invalid file/directory path"},
    {46, "No such file or directory"},
    {47, "Permission denied"},
    {48, "Delete operation failed"},
    {49, "Destination path is too long"},
    {50, "Error occurred during safec string copy"},
    {51, "No such file"},
    {52, "No Such directory"},
    {53, "Invalid filesystem"},
    {54, "Stat of absolute path failed"},
    {55, "Readlink open failed"},
    {56, "Invalid arguments"},
    {57, "Wild character is not supported in GNOI"},
    {58, "Specified source file is a directory"},
    {59, "Invalid hostname"},
    {60, "Read failed for the FTP/TFTP file"},
    {61, "HTTP send request failed"},
    {62, "Connection lost"},
    {63, "Specified path is greater than allowable limit"},
    {64, "Unknown error occurred"},
    {-1, ""},
};
static_assert(sizeof kShErr / sizeof kShErr[0] == 64, "the validation table has 64 rows");

}  // namespace

extern "C" const char *tessald_get_sh_errno_string(int code)
{
    for (const ErrRow &r : kShErr)
        if (r.code == code)
            return r.text;
    return "Unknown error occured";
}

extern "C" int tessald_vesk_file_validate(int mode, const char *user_path, char *abspath)
{
    int rc = vesk_file_validate(mode, user_path, abspath);
    vesk_trace(VeskConf, "Tessal-CONF: vesk_file_validate userpath %s, abspath %s rc %s", user_path ? user_path : "",
               abspath ? abspath : "", tessald_get_sh_errno_string(rc));
    return rc;
}
