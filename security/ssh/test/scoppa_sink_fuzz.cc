// The SCP sink on arbitrary client bytes (records, data, answers) into a
// private root, and the path functions on the same bytes as a path.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "plat_root.h"
#include "scp_path.h"
#include "scp_server.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string root = plat_root();
    plat_mkdirs((root + "/misc/disk0").c_str(), 0755);
    plat_mkdirs((root + "/net/node0_RP0_CPU0").c_str(), 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 60000)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    scp_path rec;
    std::string fs, file, why, plat;
    if (parse_path(text.c_str(), &rec) == 0) {
        if (rec.local)
            parse_local_path(rec.file, &fs, &file);
        (void)check_path(&rec, size % 2, &why);
    }
    (void)scp_normalize_path(text);
    (void)scp_unescape_path(text);
    (void)scp_platform_path(text, &plat);

    int in[2];
    if (pipe(in) != 0)
        return 0;
    fcntl(in[1], F_SETPIPE_SZ, 1 << 16);
    if (write(in[1], data, size) != static_cast<ssize_t>(size)) {
        close(in[0]);
        close(in[1]);
        return 0;
    }
    close(in[1]);
    scp_server s;
    s.fdin = in[0];
    s.fdout = open("/dev/null", O_WRONLY);
    s.mode = SCP_MODE_SINK;
    s.recursive = size % 3 != 0;
    s.path = "/disk0:/";
    (void)scpserver_sink(&s);
    close(s.fdin);
    close(s.fdout);
    return 0;
}
