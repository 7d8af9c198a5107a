// The process manager's outside inputs: its command line (the bytes after
// the first role-file part, split at NULs into arguments) and a node's role
// file (the first byte's count of bytes after it), read as the manager and
// the library read it.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plat_io.h"
#include "plat_root.h"
#include "sysmgr.h"
#include "sysmgr_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t role_len = data[0] < size - 1 ? data[0] : size - 1;
    char file[PLAT_PATH_MAX];
    if (sysmgr_role_file(nullptr, file, sizeof file) == 0 && plat_mkdirs_for(file) == 0 &&
        plat_replace_file(file, data + 1, role_len, 0644, 0) == 0) {
        char role[16];
        (void)sysmgr_role_file_read(file, role, sizeof role);
        int r = 0;
        (void)sysmgr_get_proc_role(&r);
    }
    std::vector<std::string> words;
    std::string rest(reinterpret_cast<const char *>(data + 1 + role_len), size - 1 - role_len);
    for (size_t at = 0; at <= rest.size() && words.size() < 64;) {
        size_t nul = rest.find('\0', at);
        words.push_back(rest.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
        if (nul == std::string::npos)
            break;
        at = nul + 1;
    }
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    SysmgrArgs args;
    (void)sysmgr_parse_args(static_cast<int>(words.size()), argv.data(), &args);
    return 0;
}
