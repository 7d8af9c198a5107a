// Captures what the daemon's traces write to standard output during a call.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

inline std::string capture_traces(const std::function<void()> &fn)
{
    // Text still buffered from before has to reach the real standard output first, or the redirect
    // would sweep it into the capture.
    fflush(stdout);
    FILE *tmp = tmpfile();
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(tmp), STDOUT_FILENO);
    fn();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0)
        out.append(buf, n);
    fclose(tmp);
    return out;
}

inline int count_of(const std::string &hay, const std::string &needle)
{
    int n = 0;
    // Moving on by one character counts overlapping matches too: "aa" is found twice in "aaa".
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}
