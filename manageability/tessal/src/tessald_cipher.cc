// The check of a configured TLS cipher list: known names, no duplicates, no
// leading or trailing comma, at most 369 bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "tessald_cfg.h"

namespace {

// Decides whether a comma-separated cipher list can be accepted: 1 accepts it, 0 refuses it, with
// a heap text in *msg for most refusals. The name table is sorted once before first use because
// known searches it by bisection. Length and outer commas are checked first, then each piece in
// turn, and the first unknown or repeated name ends the check.
const char *g_names[] = {
    "aes128-gcm-sha256",           "aes128-sha",
    "aes256-gcm-sha384",           "aes256-sha",
    "ecdhe-ecdsa-aes128-gcm-sha256", "ecdhe-ecdsa-aes128-sha",
    "ecdhe-ecdsa-aes256-gcm-sha384", "ecdhe-ecdsa-aes256-sha",
    "ecdhe-ecdsa-chacha20-poly1305", "ecdhe-rsa-aes128-gcm-sha256",
    "ecdhe-rsa-aes128-sha",        "ecdhe-rsa-aes256-gcm-sha384",
    "ecdhe-rsa-aes256-sha",        "ecdhe-rsa-chacha20-poly1305",
};
constexpr size_t kNames = sizeof g_names / sizeof g_names[0];
std::once_flag g_sorted;

bool known(const std::string &s)
{
    return std::binary_search(g_names, g_names + kNames, s.c_str(),
                              [](const char *a, const char *b) { return strcmp(a, b) < 0; });
}

// The refusal's text into *msg (the caller frees it), kept to a 64-byte
// message as the verifier's messages are; 0, the refusal.
int fail(char **msg, const std::string &text)
{
    if (msg)
        *msg = strndup(text.c_str(), 63);
    return 0;
}

}  // namespace

extern "C" int tls_cipher_verify(const char *list, char **msg)
{
    std::call_once(g_sorted, [] {
        std::sort(g_names, g_names + kNames, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    });
    // A null list is refused without setting *msg.
    if (!list)
        return 0;
    // Scanning stops at 370 bytes, so 370 stands for any longer list while 369 still passes.
    size_t len = strnlen(list, 370);
    if (len < 1 || len > 369)
        return fail(msg, "Exceeded length: " + std::to_string(len));
    if (list[0] == ',' || list[len - 1] == ',')
        return fail(msg, "Contains a leading or trailing ','");
    std::string copy(list, len);
    // There are 14 known names and repeats are refused, so 15 places cannot fill up.
    std::string seen[15];
    size_t nseen = 0;
    size_t b = 0;
    while (b <= copy.size() && nseen < 15) {
        size_t e = copy.find(',', b);
        std::string piece = copy.substr(b, e == std::string::npos ? std::string::npos : e - b);
        b = e == std::string::npos ? copy.size() + 1 : e + 1;
        // Empty pieces inside the list are skipped, so two commas in a row are accepted.
        if (piece.empty())
            continue;
        if (!known(piece))
            return fail(msg, "Invalid cipher: '" + piece + "'");
        for (size_t i = 0; i < nseen; i++)
            if (seen[i] == piece)
                return fail(msg, "Duplicate cipher: '" + piece + "'");
        seen[nseen++] = piece;
    }
    return 1;
}
