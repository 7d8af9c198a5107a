// Where a fuzzer keeps its runtime root. The stores under it sync their
// files on every write, which on a disk costs milliseconds an input (most
// of the time of a fuzzer that writes); a memory file system with room to
// spare is used when the host has one.
#pragma once

#include <cstdint>
#include <string>

#include <sys/statvfs.h>
#include <unistd.h>

namespace tessa_fuzz {

inline std::string root_parent()
{
    struct statvfs s;
    if (access("/dev/shm", W_OK) == 0 && statvfs("/dev/shm", &s) == 0 &&
        static_cast<uint64_t>(s.f_bavail) * s.f_frsize >= (uint64_t{1} << 30))
        return "/dev/shm";
    return "/tmp";
}

}  // namespace tessa_fuzz
