// Stand-in for the show-command program. It records each run (arguments,
// AAA_USER and what arrived on the password pipe, descriptor 3) as one JSON
// line in /var/log/show_calls.log under the runtime root, and answers:
//   show bytes N    N bytes of output
//   show fail       exit status 1
//   any other line  "stand-in ran: <line>"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "plat_root.h"
#include "plat_usage.h"

namespace {

const char kUsage[] =
    "usage: vesk_cli_acc -c USER TEXT [-m LIST] COMMAND... TEXT\n"
    "  show-command program (stand-in): records each run under /var/log/show_calls.log and answers\n"
    "  \"show bytes N\" (N bytes), \"show fail\" (exit status 1), other lines \"stand-in ran: LINE\"\n";

std::string quote(const std::string &s)
{
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(kUsage);
    if (argc > 1 && argv[1][0] == '-' && strcmp(argv[1], "-c") != 0 && strcmp(argv[1], "-m") != 0)
        return plat_usage_error("vesk_cli_acc", argv[1], kUsage);
    std::string pw;
    char buf[256];
    ssize_t n;
    while ((n = read(3, buf, sizeof buf)) > 0)
        pw.append(buf, static_cast<size_t>(n));
    if (!pw.empty() && pw.back() == '\n')
        pw.pop_back();
    const char *user = getenv("AAA_USER");
    std::string rec = "{\"args\":[";
    for (int i = 1; i < argc; i++)
        rec += (i > 1 ? "," : "") + quote(argv[i]);
    rec += "],\"aaa_user\":" + quote(user ? user : "") + ",\"pipe\":" + quote(pw) + "}\n";
    char path[PLAT_PATH_MAX];
    if (plat_path("/var/log/show_calls.log", path, sizeof path) == 0) {
        plat_mkdirs_for(path);
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (write(fd, rec.data(), rec.size()) < 0) {
            }
            close(fd);
        }
    }
    int status = 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        long bytes = 0;
        if (sscanf(a.c_str(), "show bytes %ld", &bytes) == 1 && bytes >= 0) {
            std::string out(static_cast<size_t>(bytes), 'x');
            for (size_t k = 0; k < out.size(); k += 100)
                out[k] = static_cast<char>('a' + (k / 100) % 26);
            fwrite(out.data(), 1, out.size(), stdout);
        } else if (a == "show fail") {
            status = 1;
        } else if (a.rfind("sh", 0) == 0 || a.rfind(" admin", 0) == 0) {
            printf("stand-in ran: %s\n", a.c_str());
        }
    }
    return status;
}
