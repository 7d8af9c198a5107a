#include "cfg/tls_ciphers.h"

#include <set>

namespace tessal {

const std::vector<CipherRow> &tlsCipherTable()
{
    static const std::vector<CipherRow> t = {
        {"ecdhe-rsa-chacha20-poly1305", 0xCCA8}, {"ecdhe-ecdsa-chacha20-poly1305", 0xCCA9},
        {"ecdhe-rsa-aes128-gcm-sha256", 0xC02F}, {"ecdhe-ecdsa-aes128-gcm-sha256", 0xC02B},
        {"ecdhe-rsa-aes256-gcm-sha384", 0xC030}, {"ecdhe-ecdsa-aes256-gcm-sha384", 0xC02C},
        {"ecdhe-rsa-aes128-sha", 0xC013},        {"ecdhe-ecdsa-aes128-sha", 0xC009},
        {"ecdhe-rsa-aes256-sha", 0xC014},        {"ecdhe-ecdsa-aes256-sha", 0xC00A},
        {"aes128-gcm-sha256", 0x009C},           {"aes256-gcm-sha384", 0x009D},
        {"aes128-sha", 0x002F},                  {"aes256-sha", 0x0035},
    };
    return t;
}

const std::vector<uint16_t> &tlsCipherDefaultList()
{
    static const std::vector<uint16_t> l = [] {
        std::vector<uint16_t> v;
        for (auto &r : tlsCipherTable())
            v.push_back(r.id);
        return v;
    }();
    return l;
}

const std::map<std::string, uint16_t> &tlsCipherNameToID()
{
    static const std::map<std::string, uint16_t> m = [] {
        std::map<std::string, uint16_t> v;
        for (auto &r : tlsCipherTable())
            v[r.name] = r.id;
        return v;
    }();
    return m;
}

const std::map<uint16_t, std::string> &tlsCipherIDToName()
{
    static const std::map<uint16_t, std::string> m = [] {
        std::map<uint16_t, std::string> v;
        for (auto &r : tlsCipherTable())
            v[r.id] = r.name;
        return v;
    }();
    return m;
}

CipherMapResult TLSCipherMap(const std::string &text)
{
    CipherMapResult r;
    std::string unlisted;
    size_t b = 0;
    for (;;) {
        size_t e = text.find(',', b);
        std::string part = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
        auto it = tlsCipherNameToID().find(part);
        if (it != tlsCipherNameToID().end()) {
            r.ids.push_back(it->second);
            if (!r.names.empty())
                r.names += ",";
            r.names += part;
        } else {
            if (!unlisted.empty())
                unlisted += ",";
            unlisted += part;
            r.err = "unknown cipher '" + unlisted + "'";
        }
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    return r;
}

namespace {

bool same_set(const std::string &text, const std::vector<uint16_t> &stored)
{
    CipherMapResult r = TLSCipherMap(text);
    std::set<uint16_t> a(r.ids.begin(), r.ids.end());
    std::set<uint16_t> b(stored.begin(), stored.end());
    if (a.size() != b.size())
        return false;
    for (uint16_t id : stored)
        if (!a.count(id))
            return false;
    return true;
}

}  // namespace

std::string TLSCiphers::SetTLSCipherDisable(const std::string &text)
{
    CipherMapResult r = TLSCipherMap(text);
    disable = r.names;
    disableIDs = r.ids;
    return r.err;
}

std::string TLSCiphers::SetTLSCipherEnable(const std::string &text)
{
    CipherMapResult r = TLSCipherMap(text);
    enable = r.names;
    enableIDs = r.ids;
    return r.err;
}

bool TLSCiphers::TLSCipherDisableCompare(const std::string &text) const
{
    return same_set(text, disableIDs);
}

bool TLSCiphers::TLSCipherEnableCompare(const std::string &text) const
{
    return same_set(text, enableIDs);
}

std::vector<uint16_t> TLSCiphers::TLSCipherEffective() const
{
    if (cDefault == 0)
        return tlsCipherDefaultList();
    if (cDefault == 1)
        return enableIDs.empty() ? tlsCipherDefaultList() : enableIDs;
    std::set<uint16_t> off(disableIDs.begin(), disableIDs.end());
    std::vector<uint16_t> out;
    for (uint16_t id : tlsCipherDefaultList())
        if (!off.count(id))
            out.push_back(id);
    return out.empty() ? tlsCipherDefaultList() : out;
}

std::pair<std::string, std::string> TLSCiphers::TLSCipherOperEnableDisable() const
{
    std::set<uint16_t> on(operational.begin(), operational.end());
    std::string in, out;
    for (uint16_t id : tlsCipherDefaultList()) {
        std::string &dst = on.count(id) ? in : out;
        if (!dst.empty())
            dst += ",";
        dst += tlsCipherIDToName().at(id);
    }
    return {in, out};
}

}  // namespace tessal
