// User and system CPU seconds a process has used so far, from its stat
// file (0 when it cannot be read), and how often its threads went to sleep,
// by thread name. Benches take differences of two reads.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <stdio.h>

#include <fstream>
#include <iterator>
#include <map>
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

// Voluntary context switches of the process's threads so far, summed by
// thread name: each is a thread that went to sleep, so each counts a
// wake-up to come. Threads gone between two reads drop out of the second.
inline std::map<std::string, unsigned long long> proc_sleeps(pid_t pid)
{
    std::map<std::string, unsigned long long> out;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string t = dir + "/" + e->d_name;
        std::ifstream cf(t + "/comm");
        std::string name;
        std::getline(cf, name);
        std::ifstream sf(t + "/status");
        std::string line;
        while (std::getline(sf, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                out[name] += std::stoull(line.substr(line.find(':') + 1));
    }
    closedir(d);
    return out;
}

}  // namespace bench
