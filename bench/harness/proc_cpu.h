// User and system CPU seconds a process has used so far, from its stat
// file (0 when it cannot be read). Benches take differences of two reads.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>

namespace bench {

inline double proc_cpu_secs(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string st((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t r = st.rfind(')');
    if (r == std::string::npos)
        return 0;
    unsigned long long ut = 0, stime = 0;
    // After the name: the state and ten fields, then utime and stime.
    if (sscanf(st.c_str() + r + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &stime) != 2)
        return 0;
    return static_cast<double>(ut + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
