/*
 * Turns a type text of the schema table into a YType, then checks or converts values against it.
 * ytype_parse sets the base, bits and fraction digits before it reads ranges, since min, max and
 * decimal bounds are worked out from them. ytype_text_ok switches on the base and calls the small
 * checkers; ytype_json_ok tests the JSON kind first and hands numbers and strings on to that text
 * check. ytype_json_of goes the other way and uses the text check to pick a union's member before
 * it builds the JSON. Integers, lengths and decimals share one form, an __int128 compared with the
 * pairs in ranges.
 */
#include "yfed_types.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace yfe {

namespace {

// Keeps empty parts, so there is at least one element: "" gives one empty part and "a||b" gives
// "a", "" and "b". The callers then refuse an empty range bound or an empty domain label
// themselves.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return out;
        from = at + 1;
    }
}

// Splits at sep outside braces: a facet's pattern may hold the separator.
std::vector<std::string> split_outside(const std::string &s, char sep)
{
    // One empty part to begin with, so back() is valid from the first character on.
    std::vector<std::string> out(1);
    int depth = 0;
    for (char c : s) {
        if (c == sep && depth == 0) {
            out.emplace_back();
            continue;
        }
        // The depth does not go below zero: a stray '}' is kept as text and the separators after
        // it still split.
        depth += c == '{' ? 1 : c == '}' && depth > 0 ? -1 : 0;
        out.back() += c;
    }
    return out;
}

// The index of the '}' that closes the '{' at open, or npos.
size_t closing(const std::string &s, size_t open)
{
    // Counts nesting, so in "{pattern=[0-9]{3}}" the inner pair is passed over and the last brace
    // is returned. s[open] has to be the '{' itself, otherwise the depth is not positive from the
    // start.
    int depth = 0;
    for (size_t i = open; i < s.size(); i++) {
        depth += s[i] == '{' ? 1 : s[i] == '}' ? -1 : 0;
        if (depth == 0)
            return i;
    }
    return std::string::npos;
}

// A YANG pattern (an XSD regular expression, anchored) as ECMAScript: the
// Unicode classes the published patterns use become their ASCII ranges.
bool read_pattern(const std::string &xsd, YType *t)
{
    // The ranges go in without brackets of their own, so the class has to stand inside a bracket
    // expression: "[\p{L}\p{N}]+" becomes "[a-zA-Z0-9]+".
    std::string re;
    for (size_t i = 0; i < xsd.size(); i++) {
        if (xsd.compare(i, 5, "\\p{N}") == 0) {
            re += "0-9";
            i += 4;
        } else if (xsd.compare(i, 5, "\\p{L}") == 0) {
            re += "a-zA-Z";
            i += 4;
        } else {
            re += xsd[i];
        }
    }
    try {
        // The group makes the anchors hold for the whole pattern; without it "a|b" would read as
        // "^a" or "b$". Copies of a YType share the compiled expression through the pointer.
        t->regexes.push_back(std::make_shared<const std::regex>("^(?:" + re + ")$", std::regex::ECMAScript));
    } catch (const std::regex_error &) {
        return false;
    }
    // Added only once the expression has compiled, so patterns[i] and regexes[i] stay a pair. The
    // mismatch message in ytype_text_ok relies on that.
    t->patterns.push_back(xsd);
    return true;
}

// A pattern's match costs stack by the text's length: longer texts are
// refused for a type with a pattern (no published patterned type is meant
// for texts this long).
constexpr size_t kMaxPatterned = 4096;

// A decimal64 text ("-1.25", "+3", "7.") in units of 10^-fd: false when it
// does not read, *extra when it has more fraction digits than fd.
bool read_decimal(const std::string &s, int fd, __int128 *v, bool *extra)
{
    *extra = false;
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    size_t dot = s.find('.', i);
    std::string whole = s.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    // Digits are needed before the dot, and after it when there is one, so ".5" is refused. With
    // 19 whole digits and a fraction of at most 18 the number has 37 digits, which an __int128
    // still holds.
    if (whole.empty() || (dot != std::string::npos && frac.empty()) || whole.size() > 19)
        return false;
    for (char c : whole + frac)
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
    // Trailing zeros beyond fd carry no value and are dropped: with fd 2, "1.2500" reads as 1.25
    // while "1.255" keeps a third digit and counts as extra.
    while (frac.size() > static_cast<size_t>(fd) && frac.back() == '0')
        frac.pop_back();
    // The text reads but cannot be held exactly. *v is left unwritten here, so a caller has to
    // look at *extra before it uses the value.
    if (frac.size() > static_cast<size_t>(fd)) {
        *extra = true;
        return true;
    }
    __int128 n = 0;
    // The fraction is padded with zeros to fd digits so that all values share one scale: "-1.5"
    // with fd 2 runs through "150" and gives -150.
    for (char c : whole + frac + std::string(static_cast<size_t>(fd) - frac.size(), '0'))
        n = n * 10 + (c - '0');
    *v = s[0] == '-' ? -n : n;
    return true;
}


bool has_length(const YType &t) { return t.base == YType::String || t.base == YType::Hex; }

// The lowest value of the base itself, in the units ranges uses: characters or digits for a
// length, 10^-fraction_digits for a decimal64. An Int needs bits set first; int8 gives -(1 << 7),
// which is -128.
__int128 type_min(const YType &t)
{
    if (has_length(t))
        return 0;
    if (t.base == YType::Decimal64)
        return -(static_cast<__int128>(1) << 63);
    if (!t.is_signed)
        return 0;
    return -(static_cast<__int128>(1) << (t.bits - 1));
}

// The counterpart of type_min. One bit goes to the sign: int8 ends at 127 and uint8 at 255. The
// shift is done in 128 bits because uint64 needs 1 << 64, which a 64-bit type cannot form. A
// length has no limit of its own, so 1 << 62 stands for "max".
__int128 type_max(const YType &t)
{
    if (has_length(t))
        return static_cast<__int128>(1) << 62;
    if (t.base == YType::Decimal64)
        return (static_cast<__int128>(1) << 63) - 1;
    return (static_cast<__int128>(1) << (t.is_signed ? t.bits - 1 : t.bits)) - 1;
}

// A decimal integer of at most 20 digits, with an optional sign.
bool read_int(const std::string &s, __int128 *v)
{
    // An empty text and a sign alone are refused. Twenty digits are enough for the largest uint64,
    // 18446744073709551615, and leave the sum far from overflow; leading zeros count towards the
    // twenty.
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == s.size() || s.size() - i > 20)
        return false;
    __int128 n = 0;
    for (size_t k = i; k < s.size(); k++) {
        if (!isdigit(static_cast<unsigned char>(s[k])))
            return false;
        n = n * 10 + (s[k] - '0');
    }
    *v = s[0] == '-' ? -n : n;
    return true;
}

// Reads one end of a range. "min" and "max" depend on the type, so t has to have its base and its
// bits or fraction digits by now.
bool read_bound(const std::string &s, const YType &t, __int128 *v)
{
    if (s == "min") {
        *v = type_min(t);
        return true;
    }
    if (s == "max") {
        *v = type_max(t);
        return true;
    }
    bool extra;
    // A bound with more fraction digits than the type has is refused, not rounded: "0.005" does
    // not fit two digits.
    if (t.base == YType::Decimal64)
        return read_decimal(s, t.fraction_digits, v, &extra) && !extra;
    return read_int(s, v);
}

// "lo..hi|v|..." into t->ranges.
bool read_ranges(const std::string &s, YType *t)
{
    for (const std::string &part : split(s, '|')) {
        size_t dots = part.find("..");
        __int128 lo, hi;
        // A part without ".." is a single value and is stored as a range of one: "1..4|10" gives
        // {1, 4} and {10, 10}.
        if (dots == std::string::npos) {
            if (!read_bound(part, *t, &lo))
                return false;
            hi = lo;
        } else if (!read_bound(part.substr(0, dots), *t, &lo) || !read_bound(part.substr(dots + 2), *t, &hi)) {
            return false;
        }
        if (lo > hi)
            return false;
        // Ranges are added as they are read, so a later part that fails leaves the earlier ones in
        // t. The parse as a whole fails then.
        t->ranges.push_back({lo, hi});
    }
    return !t->ranges.empty();
}

std::string int_text(__int128 v)
{
    bool neg = v < 0;
    unsigned __int128 u = neg ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
    std::string s;
    // Runs at least once, so zero gives "0" and not an empty text. Digits come out lowest first,
    // hence the insertion at the front.
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    } while (u);
    return neg ? "-" + s : s;
}

}  // namespace

// Writes a value held in units of 10^-fd back as a decimal, the reverse of read_decimal. The sign
// is taken off first so that padding and the dot only deal with digits: -125 with fd 2 gives
// "-1.25".
std::string decimal_text(__int128 v, int fd)
{
    std::string s = int_text(v < 0 ? -v : v);
    if (fd > 0) {
        // Zeros are put in front until one digit is left before the dot: 5 with fd 2 becomes "005"
        // and then "0.05".
        if (s.size() <= static_cast<size_t>(fd))
            s.insert(0, static_cast<size_t>(fd) + 1 - s.size(), '0');
        s.insert(s.size() - static_cast<size_t>(fd), ".");
    }
    return v < 0 ? "-" + s : s;
}

namespace {

// The ranges as the type text writes them, for the error messages. Decimal bounds are scaled back,
// so a stored 150 with two fraction digits shows as 1.50.
std::string ranges_text(const YType &t)
{
    auto text = [&t](__int128 v) {
        return t.base == YType::Decimal64 ? decimal_text(v, t.fraction_digits) : int_text(v);
    };
    std::string s;
    for (const auto &[lo, hi] : t.ranges)
        s += (s.empty() ? "" : "|") + (lo == hi ? text(lo) : text(lo) + ".." + text(hi));
    return s;
}

bool in_ranges(const YType &t, __int128 v)
{
    // Without ranges the limits of the base apply. Once there are ranges they alone decide, and
    // one that holds v is enough.
    if (t.ranges.empty())
        return v >= type_min(t) && v <= type_max(t);
    for (const auto &[lo, hi] : t.ranges)
        if (v >= lo && v <= hi)
            return true;
    return false;
}

// family is 4 or 6, or 0 for either. The buffer has the 16 bytes an IPv6 address needs, and only
// the return value of inet_pton is used.
bool addr_ok(const std::string &text, int family)
{
    unsigned char buf[16];
    // A zone ("%eth0") may follow the address.
    std::string a = text.substr(0, text.find('%'));
    // inet_pton does not take a zone, so it gets the part before the '%': "fe80::1%eth0" is
    // checked as "fe80::1".
    return ((family == 0 || family == 4) && inet_pton(AF_INET, a.c_str(), buf) == 1) ||
           ((family == 0 || family == 6) && inet_pton(AF_INET6, a.c_str(), buf) == 1);
}

// Takes "address/length", with family as in addr_ok. The slash is required, and a zone is refused.
bool prefix_ok(const std::string &text, int family)
{
    size_t slash = text.find('/');
    if (slash == std::string::npos || text.find('%') != std::string::npos)
        return false;
    std::string a = text.substr(0, slash), len = text.substr(slash + 1);
    __int128 n;
    // read_int would take a sign, so "/+8" has to be turned away here. Three digits are enough for
    // 128.
    if (len.empty() || len.size() > 3 || len[0] == '+' || len[0] == '-' || !read_int(len, &n))
        return false;
    unsigned char buf[16];
    if ((family == 0 || family == 4) && inet_pton(AF_INET, a.c_str(), buf) == 1)
        return n <= 32;
    if ((family == 0 || family == 6) && inet_pton(AF_INET6, a.c_str(), buf) == 1)
        return n <= 128;
    return false;
}

// A domain name of the OpenConfig inet types: labels of letters, digits,
// '-' and '_' (not last, '-' not first), at most 63 each, an optional final
// dot, 253 in all; or "." alone.
bool domain_ok(const std::string &t)
{
    if (t.empty() || t.size() > 253)
        return false;
    if (t == ".")
        return true;
    // The final dot is taken off before the split, or "example.com." would end in an empty label
    // and be refused. An empty label elsewhere, as in "a..b", still is.
    std::string body = t.back() == '.' ? t.substr(0, t.size() - 1) : t;
    for (const std::string &label : split(body, '.')) {
        if (label.empty() || label.size() > 63)
            return false;
        for (size_t i = 0; i < label.size(); i++) {
            unsigned char c = static_cast<unsigned char>(label[i]);
            bool last = i + 1 == label.size();
            // A label of one character is first and last at once, so it has to be a letter or a
            // digit. '_' may start a label, '-' may not.
            if (!(isalnum(c) || (!last && (c == '_' || (c == '-' && i > 0)))))
                return false;
        }
    }
    return true;
}

bool mac_ok(const std::string &t)
{
    if (t.size() != 17)
        return false;
    // Six pairs of digits and five colons make the 17 characters; the colons are at 2, 5, 8, 11
    // and 14, the positions with remainder 2.
    for (size_t i = 0; i < t.size(); i++)
        if (i % 3 == 2 ? t[i] != ':' : !isxdigit(static_cast<unsigned char>(t[i])))
            return false;
    return true;
}

// An empty text passes; a minimum length is left to the "len=" facet.
bool hex_ok(const std::string &t)
{
    for (unsigned char c : t)
        if (!isxdigit(c))
            return false;
    return true;
}

// "2026-12-31T10:30:00Z", "...T10:30:00.5+01:00": the date-and-time of the
// OpenConfig types, its pattern's fields in their ranges.
bool date_time_ok(const std::string &t)
{
    // Reads exactly n digits at a fixed position and checks the range. A text that ends too early
    // gives false, so the tests below need no length check of their own.
    auto num = [&t](size_t at, size_t n, int lo, int hi) {
        if (at + n > t.size())
            return false;
        int v = 0;
        for (size_t i = at; i < at + n; i++) {
            if (!isdigit(static_cast<unsigned char>(t[i])))
                return false;
            v = v * 10 + (t[i] - '0');
        }
        return v >= lo && v <= hi;
    };
    auto at = [&t](size_t i, const char *any) { return i < t.size() && strchr(any, t[i]) != nullptr; };
    // The first 19 characters have a fixed layout, "2026-12-31T10:30:00". Seconds go up to 60 to
    // allow for a leap second.
    if (!num(0, 4, 0, 9999) || !at(4, "-") || !num(5, 2, 1, 12) || !at(7, "-") || !num(8, 2, 1, 31) ||
        !at(10, "Tt") || !num(11, 2, 0, 23) || !at(13, ":") || !num(14, 2, 0, 59) || !at(16, ":") ||
        !num(17, 2, 0, 60))
        return false;
    size_t i = 19;
    if (at(i, ".")) {
        // A fraction may have any number of digits but needs at least one, so "00.Z" is refused.
        size_t from = ++i;
        while (i < t.size() && isdigit(static_cast<unsigned char>(t[i])))
            i++;
        if (i == from)
            return false;
    }
    if (at(i, "Zz"))
        return i + 1 == t.size();
    // An offset is six characters, as "+01:00": the sign at i, hours at i + 1, the colon at i + 3
    // and minutes at i + 4. The text has to end right after it.
    return at(i, "+-") && num(i + 1, 2, 0, 23) && at(i + 3, ":") && num(i + 4, 2, 0, 59) && i + 6 == t.size();
}

// Whether a UTF-8 text's length in characters is within the ranges.
size_t chars(const std::string &t)
{
    // Counts the bytes that do not continue a character (those not of the form 10xxxxxx), so a
    // two-byte letter counts once. A string's "len=" is in characters, not bytes.
    size_t n = 0;
    for (unsigned char c : t)
        n += (c & 0xc0) != 0x80;
    return n;
}

const char *base_name(const YType &t)
{
    switch (t.base) {
    case YType::String: return "a string";
    case YType::Boolean: return "true or false";
    case YType::Empty: return "empty";
    case YType::Int: return "an integer";
    case YType::Decimal64: return "a decimal number";
    case YType::Enum: return "an enumeration";
    case YType::Identity: return "an identity";
    case YType::Ip: return "an IP address";
    case YType::Ipv4: return "an IPv4 address";
    case YType::Ipv6: return "an IPv6 address";
    case YType::IpPrefix: return "an IP prefix";
    case YType::Ipv4Prefix: return "an IPv4 prefix";
    case YType::Ipv6Prefix: return "an IPv6 prefix";
    case YType::Domain: return "a domain name";
    case YType::Host: return "an address or a domain name";
    case YType::Mac: return "a MAC address";
    case YType::Hex: return "hexadecimal digits";
    case YType::DateTime: return "a date and time";
    case YType::Union: return "a value of the union";
    }
    return "a value";
}

}  // namespace

// Starts from a fresh YType, so t can be used again for another text. On false t may be partly
// filled and is not to be used.
bool ytype_parse(const std::string &text, YType *t, std::string *why)
{
    *t = YType();
    if (text.rfind("leafref{", 0) == 0) {
        // Index 7 is the '{', so a brace closed at 8 means an empty path. "leafref{/a/b}:uint8"
        // closes at 12, which gives the path "/a/b" and the target type "uint8".
        size_t close = closing(text, 7);
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':' || close == 8) {
            *why = "a leafref without its path and target type: " + text;
            return false;
        }
        if (!ytype_parse(text.substr(close + 2), t, why))
            return false;
        // Set after the recursive call, because that call resets *t and would wipe the path.
        t->leafref = text.substr(8, close - 8);
        return true;
    }
    if (text.rfind("union:", 0) == 0) {
        t->base = YType::Union;
        // A '+' inside a facet does not split: "union:uint8+string{pattern=a+}" has two members.
        // Each member is parsed as a full type text, facet or leafref included.
        for (const std::string &m : split_outside(text.substr(6), '+')) {
            YType mt;
            if (!ytype_parse(m, &mt, why))
                return false;
            t->members.push_back(std::move(mt));
        }
        if (t->members.size() < 2) {
            *why = "a union of fewer than two types: " + text;
            return false;
        }
        return true;
    }
    std::string base = text, facet;
    size_t brace = text.find('{');
    if (brace != std::string::npos) {
        // The first '{' has to be closed by the very last character. Text after the facet and a
        // brace without its partner both fail here, so braces in a pattern have to balance.
        if (closing(text, brace) != text.size() - 1) {
            *why = "facet not closed: " + text;
            return false;
        }
        base = text.substr(0, brace);
        facet = text.substr(brace + 1, text.size() - brace - 2);
    }
    static const struct {
        const char *name;
        YType::Base base;
    } plain[] = {{"string", YType::String},         {"boolean", YType::Boolean},     {"empty", YType::Empty},
                 {"decimal64", YType::Decimal64},   {"ip", YType::Ip},               {"ipv4", YType::Ipv4},
                 {"ipv6", YType::Ipv6},             {"ip-prefix", YType::IpPrefix},  {"ipv4-prefix", YType::Ipv4Prefix},
                 {"ipv6-prefix", YType::Ipv6Prefix}, {"domain", YType::Domain},      {"host", YType::Host},
                 {"mac", YType::Mac},               {"hex", YType::Hex},             {"date-time", YType::DateTime}};
    bool known = false;
    for (const auto &p : plain)
        if (base == p.name) {
            t->base = p.base;
            known = true;
        }
    if (!known && base.rfind("enum:", 0) == 0) {
        t->base = YType::Enum;
        t->names = split(base.substr(5), '|');
        known = true;
    } else if (!known && base.rfind("identity:", 0) == 0) {
        t->base = YType::Identity;
        std::string rest = base.substr(9);
        size_t eq = rest.find('=');
        t->module = rest.substr(0, eq);
        if (eq != std::string::npos)
            t->names = split(rest.substr(eq + 1), ',');
        known = !t->module.empty();
    } else if (!known) {
        // The width is read as a number and the name built again from it; the comparison turns
        // away "int08" and "int8x", which atoi alone would let through.
        bool sg = base.rfind("int", 0) == 0;
        size_t at = sg ? 3 : base.rfind("uint", 0) == 0 ? 4 : 0;
        int bits = at ? atoi(base.c_str() + at) : 0;
        if (at && (bits == 8 || bits == 16 || bits == 32 || bits == 64) && base == base.substr(0, at) + std::to_string(bits)) {
            t->base = YType::Int;
            t->is_signed = sg;
            t->bits = bits;
            known = true;
        }
    }
    if (!known) {
        *why = "unknown type: " + text;
        return false;
    }
    // A bare base is complete, but empty braces are refused. decimal64 goes on even without a
    // facet, to fail below, since its fraction digits are required.
    if (facet.empty() && t->base != YType::Decimal64)
        return brace == std::string::npos;
    if (t->base == YType::Int && read_ranges(facet, t))
        return true;
    // fraction_digits has to be set before read_ranges, which scales the bounds by it:
    // "2;0.00..max" gives two digits and a range from 0 to the largest 64-bit value. A digit count
    // outside 1 to 18 fails.
    if (t->base == YType::Decimal64) {
        size_t semi = facet.find(';');
        std::string fd = facet.substr(0, semi);
        __int128 n = 0;
        if (!fd.empty() && fd.size() <= 2 && isdigit(static_cast<unsigned char>(fd[0])) && read_int(fd, &n))
            t->fraction_digits = static_cast<int>(n);
        if (t->fraction_digits >= 1 && t->fraction_digits <= 18 &&
            (semi == std::string::npos || read_ranges(facet.substr(semi + 1), t)))
            return true;
    } else if (has_length(*t)) {
        // "len=..;pattern=..;pattern=..": a pattern may hold ';', so a facet
        // starts only where a facet's name follows one.
        std::vector<std::string> parts(1);
        for (size_t i = 0; i < facet.size(); i++) {
            // When ';' is the last character, i + 1 equals the size; compare allows that position
            // and finds no facet name there.
            if (facet[i] == ';' && (facet.compare(i + 1, 4, "len=") == 0 || facet.compare(i + 1, 8, "pattern=") == 0)) {
                parts.emplace_back();
                continue;
            }
            parts.back() += facet[i];
        }
        bool ok = true;
        for (const std::string &p : parts) {
            // A second "len=" finds ranges already filled and falls through to the refusal.
            // Patterns may repeat, but only for a string, not for hex.
            if (p.rfind("len=", 0) == 0 && t->ranges.empty())
                ok = ok && read_ranges(p.substr(4), t);
            else if (p.rfind("pattern=", 0) == 0 && t->base == YType::String)
                ok = ok && read_pattern(p.substr(8), t);
            else
                ok = false;
        }
        if (ok)
            return true;
    }
    *why = "facet that does not fit its type: " + text;
    return false;
}

// *why has a meaning only when the result is false: several cases write it before they check, and
// a value that passes leaves that text behind.
bool ytype_text_ok(const YType &t, const std::string &v, const std::string &leaf_module, std::string *why)
{
    switch (t.base) {
    case YType::Union: {
        std::string whys;
        // Members are tried in their order and the first that takes the value ends the search. If
        // none does, the reasons are joined so the message shows why each one refused.
        for (const YType &m : t.members) {
            std::string w;
            if (ytype_text_ok(m, v, leaf_module, &w))
                return true;
            whys += (whys.empty() ? "" : "; ") + w;
        }
        *why = "none of the union's types takes it (" + whys + ")";
        return false;
    }
    case YType::Int: {
        __int128 n;
        // v[0] can be read because read_int has refused an empty text by then. An unsigned type
        // takes no minus at all, not even "-0".
        if (!read_int(v, &n) || (!t.is_signed && v[0] == '-')) {
            *why = std::string("not ") + (t.is_signed ? "a number" : "an unsigned number");
            return false;
        }
        if (!in_ranges(t, n)) {
            *why = "out of range" + (t.ranges.empty() ? std::string() : " " + ranges_text(t));
            return false;
        }
        return true;
    }
    case YType::String:
        if (!t.ranges.empty() && !in_ranges(t, static_cast<__int128>(chars(v)))) {
            *why = "length out of range " + ranges_text(t);
            return false;
        }
        // A value has to match all the patterns. The size is tested before the match, so an
        // overlong text does not reach the regex; it is reported like a mismatch.
        for (size_t i = 0; i < t.regexes.size(); i++)
            if (v.size() > kMaxPatterned || !std::regex_match(v, *t.regexes[i])) {
                *why = "does not match its pattern " + t.patterns[i];
                return false;
            }
        return true;
    case YType::Boolean:
        *why = "not true or false";
        return v == "true" || v == "false";
    case YType::Empty:
        *why = "a leaf of type empty takes no value";
        return v.empty() || v == "[null]";
    case YType::Decimal64: {
        __int128 n = 0;
        bool extra = false;
        if (!read_decimal(v, t.fraction_digits, &n, &extra)) {
            *why = "not a decimal number (digits, an optional sign and fraction)";
            return false;
        }
        // Tested before the range, because n has not been set from the text when there are extra
        // digits.
        if (extra) {
            *why = "more fraction digits than its fraction-digits " + std::to_string(t.fraction_digits);
            return false;
        }
        if (!in_ranges(t, n)) {
            *why = "out of range " + (t.ranges.empty() ? std::string("of decimal64") : ranges_text(t));
            return false;
        }
        return true;
    }
    case YType::Enum:
        for (const std::string &e : t.names)
            if (e == v)
                return true;
        *why = "not one of ";
        for (size_t i = 0; i < t.names.size(); i++)
            *why += (i ? "|" : "") + t.names[i];
        return false;
    case YType::Identity: {
        size_t colon = v.find(':');
        std::string module = colon == std::string::npos ? "" : v.substr(0, colon);
        std::string name = colon == std::string::npos ? v : v.substr(colon + 1);
        // The module may be left out only when the leaf's own module defines the identity. In a
        // leaf of another module the bare name is refused, and the message gives the qualified
        // form.
        if (module.empty() && t.module != leaf_module) {
            *why = "an identity of " + t.module + " is named with its module (" + t.module + ":" + name + ")";
            return false;
        }
        if (!module.empty() && module != t.module) {
            *why = "the identity is not one of " + module + ": it is defined in " + t.module;
            return false;
        }
        bool known = t.names.empty();
        for (const std::string &n : t.names)
            known = known || n == name;
        // With no list of names this is the only check on the name. It also refuses a second
        // colon, since only the first one was split off.
        bool word = !name.empty() && name.size() <= 128;
        for (unsigned char c : name)
            word = word && (isalnum(c) || c == '_' || c == '-' || c == '.');
        if (!known || !word) {
            *why = "not an identity of " + t.module;
            return false;
        }
        return true;
    }
    case YType::Ip:
    case YType::Ipv4:
    case YType::Ipv6:
        *why = std::string("not ") + base_name(t);
        return addr_ok(v, t.base == YType::Ipv4 ? 4 : t.base == YType::Ipv6 ? 6 : 0);
    case YType::IpPrefix:
    case YType::Ipv4Prefix:
    case YType::Ipv6Prefix:
        *why = std::string("not ") + base_name(t);
        return prefix_ok(v, t.base == YType::Ipv4Prefix ? 4 : t.base == YType::Ipv6Prefix ? 6 : 0);
    case YType::Domain:
        *why = "not a domain name";
        return domain_ok(v);
    case YType::Host:
        *why = "not an address or a domain name";
        return addr_ok(v, 0) || domain_ok(v);
    case YType::Mac:
        *why = "not a MAC address";
        return mac_ok(v);
    case YType::Hex:
        if (!hex_ok(v)) {
            *why = "not hexadecimal digits";
            return false;
        }
        if (!t.ranges.empty() && !in_ranges(t, static_cast<__int128>(v.size()))) {
            *why = "length out of range " + ranges_text(t);
            return false;
        }
        return true;
    case YType::DateTime:
        *why = "not a date and time (YYYY-MM-DDTHH:MM:SSZ or with an offset)";
        return date_time_ok(v);
    }
    return false;
}

namespace {

// The JSON kind RFC 7951 gives a value of a type that is not a union.
enum class Kind { Number, String, Boolean, Empty };

// 64-bit integers and decimal64 are strings in JSON because many readers keep numbers as doubles,
// which are exact only up to 2^53. A union has no kind of its own; callers resolve its members
// first.
Kind kind_of(const YType &t)
{
    if (t.base == YType::Int && t.bits <= 32)
        return Kind::Number;
    if (t.base == YType::Boolean)
        return Kind::Boolean;
    if (t.base == YType::Empty)
        return Kind::Empty;
    return Kind::String;
}

const char *kind_text(Kind k)
{
    switch (k) {
    case Kind::Number: return "a JSON number";
    case Kind::Boolean: return "a JSON boolean";
    case Kind::Empty: return "[null]";
    case Kind::String: return "a JSON string";
    }
    return "";
}

const char *json_kind(const Json &v)
{
    if (v.is_string())
        return "a string";
    if (v.is_boolean())
        return "a boolean";
    if (v.is_number())
        return "a number";
    if (v.is_array())
        return "an array";
    if (v.is_object())
        return "an object";
    return "null";
}

}  // namespace

bool ytype_json_ok(const YType &t, const Json &v, const std::string &leaf_module, std::string *why)
{
    if (t.base == YType::Union) {
        std::string whys;
        // Each member is tested with its own JSON form, so the kind can decide: for
        // "union:uint8+string" the number 5 fits uint8, while the string "5" is refused there and
        // taken as a string.
        for (const YType &m : t.members) {
            std::string w;
            if (ytype_json_ok(m, v, leaf_module, &w))
                return true;
            whys += (whys.empty() ? "" : "; ") + w;
        }
        *why = "none of the union's types takes it (" + whys + ")";
        return false;
    }
    Kind k = kind_of(t);
    switch (k) {
    case Kind::Number:
        // A number with a fraction part in its text, such as 5.0, is not an integer to the JSON
        // library and is refused. An integer is written out again so that the text check can apply
        // sign and range.
        if (!v.is_number_integer()) {
            *why = std::string(json_kind(v)) + ", not " + kind_text(k);
            return false;
        }
        return ytype_text_ok(t, v.dump(), leaf_module, why);
    case Kind::Boolean:
        if (!v.is_boolean()) {
            *why = std::string(json_kind(v)) + ", not " + kind_text(k);
            return false;
        }
        return true;
    case Kind::Empty:
        *why = std::string(json_kind(v)) + ", not [null]";
        return v.is_array() && v.size() == 1 && v[0].is_null();
    case Kind::String:
        if (!v.is_string()) {
            *why = std::string(json_kind(v)) + ", not " + kind_text(k);
            return false;
        }
        return ytype_text_ok(t, v.get_ref<const std::string &>(), leaf_module, why);
    }
    return false;
}

// Without a colon there is no module to check, so the answer is "" even for a known name. For
// "identity:m=a" the text "m:a" gives "a". Types other than identities and unions have no members
// and also end in "".
std::string ytype_identity_name(const YType &t, const std::string &text)
{
    std::string why;
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return "";
    if (t.base == YType::Identity)
        return ytype_text_ok(t, text, t.module, &why) ? text.substr(colon + 1) : "";
    for (const YType &m : t.members) {
        std::string n = ytype_identity_name(m, text);
        if (!n.empty())
            return n;
    }
    return "";
}

Json ytype_json_of(const YType &t, const Json &v)
{
    std::string text = v.is_string() ? v.get<std::string>() : v.is_number() || v.is_boolean() ? v.dump() : "";
    // null, arrays and objects are not scalar texts and go back unchanged, so a [null] that is
    // already typed survives.
    if (!v.is_string() && !v.is_number() && !v.is_boolean())
        return v;
    std::string why;
    if (t.base == YType::Union) {
        // The member's own module is passed as the leaf's, so an identity without its prefix is
        // accepted here and gets it in the recursive call. Order matters: "5" becomes the number 5
        // for "union:uint8+string" but stays a string when string comes first.
        for (const YType &m : t.members)
            if (ytype_text_ok(m, text, m.module, &why))
                return ytype_json_of(m, v);
        return v;
    }
    switch (kind_of(t)) {
    case Kind::Number:
        // The check comes before the conversion, so strtoll and strtoull only see numbers within
        // the type's range. A text that fails is returned as it came.
        if (!ytype_text_ok(t, text, "", &why))
            return v;
        return t.is_signed ? Json(strtoll(text.c_str(), nullptr, 10)) : Json(strtoull(text.c_str(), nullptr, 10));
    case Kind::Boolean:
        return text == "true" ? Json(true) : text == "false" ? Json(false) : v;
    case Kind::Empty:
        return Json::array({nullptr});
    case Kind::String:
        break;
    }
    if (t.base == YType::Identity && !text.empty() && text.find(':') == std::string::npos)
        return t.module + ":" + text;
    // A number or boolean for a type of the string kind is turned into text here: 5 for a uint64
    // becomes "5".
    return text;
}

}  // namespace yfe
