// The password hash of the request fuzzers' AAA user.
#pragma once

#include <crypt.h>
#include <cstring>
#include <string>

namespace tessal::fuzz {

// Every call with credentials checks the password, and the hash is most of
// that check's cost: SHA-512 at its fewest rounds took about 1 ms a call,
// more than the call itself. One round of the SHA-1 scheme takes a few
// microseconds and goes through the same check; where the crypt library
// lacks that scheme, the SHA-512 one is used.
inline std::string user_hash(const char *pw)
{
    const char *h = crypt(pw, "$sha1$1$abcdefgh$");
    if (h && strncmp(h, "$sha1$", 6) == 0)
        return h;
    return crypt(pw, "$6$rounds=1000$abcdefgh$");
}

}  // namespace tessal::fuzz
