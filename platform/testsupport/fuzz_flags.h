// For a fuzzer's LLVMFuzzerInitialize: libFuzzer flags the fuzzer runs
// with unless its command line gives them (a flag given there wins).
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

namespace tessa_fuzz {

// Adds each "-name=value" of flags whose "-name=" no argument starts with.
inline void default_flags(int *argc, char ***argv, std::initializer_list<const char *> flags)
{
    static std::vector<char *> args;
    args.assign(*argv, *argv + *argc);
    for (const char *f : flags) {
        size_t name = strchr(f, '=') ? static_cast<size_t>(strchr(f, '=') - f) + 1 : strlen(f);
        bool given = false;
        for (int i = 1; i < *argc; i++)
            given = given || strncmp((*argv)[i], f, name) == 0;
        if (!given)
            args.push_back(const_cast<char *>(f));
    }
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
}

// The rare-feature bookkeeping of libFuzzer's entropic schedule grows with
// the features an input hits. Fuzzers that drive a whole server or tables
// kept across inputs hit many, and it took most of their time (a fifth
// to a half of their inputs a second with it): they run without it.
constexpr const char *kNoEntropic = "-entropic=0";

// The target's stdout and stderr go to /dev/null: libFuzzer keeps a copy of
// stderr for its own lines and hands it to the sanitizers for their
// reports, so only what the code under test prints is dropped.
constexpr const char *kNoTargetOutput = "-close_fd_mask=3";

}  // namespace tessa_fuzz
