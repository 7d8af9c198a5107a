// Key encoding of path components and the path rules.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dravo.h"
#include "dravo_path.h"

// Turns text into path components and back with %XX escapes, and decides which paths are well
// formed. One reserved-character test serves both halves: encoding escapes what it reports, and
// the path check refuses it apart from a few characters that path_char_ok lets through. Strings
// returned by encode and decode are allocated with malloc's family and belong to the caller.
extern "C" int dravo_is_char_reserved(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    // Covers control characters, space, DEL and all bytes above it. It also catches NUL before
    // strchr, which would match its string's terminator.
    if (u < 0x21 || u >= 0x7f)
        return 1;
    return strchr("/*?[]{}()|^$+%,\\\"'`<>;&!#~=", c) != nullptr ? 1 : 0;
}

extern "C" zumet dravo_string_encode(const char *text, char **out, uint32_t *out_len)
{
    if (!text || !out)
        return DRAVO_ERR_BAD_REQUEST;
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (const char *p = text; *p; p++) {
        // '%' is itself reserved and becomes "%25", so decoding gives back the original text. A
        // space becomes "%20".
        if (dravo_is_char_reserved(*p)) {
            unsigned char u = static_cast<unsigned char>(*p);
            s += '%';
            s += hex[u >> 4];
            s += hex[u & 15];
        } else {
            s += *p;
        }
    }
    // The limit applies to the encoded length, where an escaped character counts as three.
    if (s.size() >= DRAVO_NAME_MAX)
        return DRAVO_ERR_BAD_PATH;
    *out = strdup(s.c_str());
    if (!*out)
        return DRAVO_ERR_NO_MEMORY;
    if (out_len)
        *out_len = static_cast<uint32_t>(s.size());
    return 0;
}

static int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

extern "C" zumet dravo_string_decode(const char *enc, char **out, int32_t *out_len)
{
    if (!enc || !out)
        return DRAVO_ERR_BAD_REQUEST;
    std::string s;
    // Decodes one component only: "a%2Fb/c" stops at the real slash and gives "a/b".
    for (const char *p = enc; *p && *p != '/'; p++) {
        if (*p == '%') {
            int h = hexval(p[1]);
            // The second digit is read only if the first was valid, so a '%' at the end of the
            // text never reads past the terminator.
            int l = h < 0 ? -1 : hexval(p[2]);
            if (h < 0 || l < 0)
                return DRAVO_ERR_BAD_PATH;
            s += static_cast<char>(h * 16 + l);
            p += 2;
        } else {
            s += *p;
        }
    }
    *out = static_cast<char *>(malloc(s.size() + 1));
    if (!*out)
        return DRAVO_ERR_NO_MEMORY;
    memcpy(*out, s.c_str(), s.size() + 1);
    // "%00" puts a NUL inside the result, so only this length tells its full size.
    if (out_len)
        *out_len = static_cast<int32_t>(s.size());
    return 0;
}

namespace dravo_path {

bool path_char_ok(char c)
{
    return !dravo_is_char_reserved(c) || c == '%' || c == ',' || c == '=' || c == '#' ||
           c == '~' || c == '!' || c == '&' || c == ';' || c == '<' || c == '>';
}

// Checks the components between the leading "/" and the end; dir: the last
// character is "/"; wild: "*" allowed as a whole component.
static bool check(const std::string &p, bool dir, bool wild)
{
    if (p.empty() || p.size() > DRAVO_PATH_MAX || p[0] != '/')
        return false;
    if (dir != (p.back() == '/'))
        return false;
    size_t i = 1;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        std::string c = p.substr(i, j - i);
        // An empty component means a doubled slash, as in "/a//b".
        if (c.empty() || c.size() >= DRAVO_NAME_MAX || c == "." || c == "..")
            return false;
        // Only a whole "*" is a wildcard; "a*" fails the character test even where wildcards are
        // allowed.
        if (c == "*") {
            if (!wild)
                return false;
        } else {
            for (char ch : c)
                if (!path_char_ok(ch))
                    return false;
        }
        // Steps over the slash. For "/a/b/" i goes 1, 3, 5 and stops at the size, so the final
        // slash yields no empty component.
        i = j + 1;
    }
    return true;
}

bool valid_root(const std::string &root) { return root == "/" || check(root, true, false); }
bool valid_item(const std::string &path) { return check(path, false, false); }
bool valid_dir(const std::string &path) { return path == "/" || check(path, true, true); }

}  // namespace dravo_path
