// printf-style formatting into a string, for the service's texts.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace p4rt {

inline std::string vfmt(const char *f, va_list ap)
{
    va_list cp;
    va_copy(cp, ap);
    int n = vsnprintf(nullptr, 0, f, cp);
    va_end(cp);
    if (n <= 0)
        return std::string();
    std::string s(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(s.data(), s.size(), f, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

__attribute__((format(printf, 1, 2))) inline std::string fmt(const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    std::string s = vfmt(f, ap);
    va_end(ap);
    return s;
}

}  // namespace p4rt
