// Line-input stand-in: one answer line read byte by byte, so nothing past
// the line end is taken from the terminal.
#include "getline_plat.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

extern "C" int getline_init(void)
{
    if (!isatty(0) || !isatty(1))
        return ENOTTY;
    return 0;
}

extern "C" int yes_or_no(const char *question, int dflt)
{
    std::string q = std::string(question ? question : "") + (dflt ? " [yes]: " : " [no]: ");
    (void)!write(1, q.data(), q.size());
    std::string a;
    for (;;) {
        char ch;
        ssize_t n = read(0, &ch, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || ch == '\n' || ch == '\r')
            break;
        if (a.size() < 16)
            a.push_back(ch);
    }
    if (a.empty())
        return dflt ? 1 : 0;
    return a == "y" || a == "yes" || a == "Y" || a == "YES" || a == "Yes";
}
