// TLS cipher-suite selection: the table of fourteen named suites, the three
// modes (default list, enabled list, default without disabled list) and the
// effective list a server start uses. TLSCiphers has no lock of its own; it
// lives inside CfgMgmt and runs under that record's lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessal {

struct CipherRow {
    const char *name;
    uint16_t id;
};

// The table in default order (the default list).
const std::vector<CipherRow> &tlsCipherTable();
const std::vector<uint16_t> &tlsCipherDefaultList();
const std::map<std::string, uint16_t> &tlsCipherNameToID();
const std::map<uint16_t, std::string> &tlsCipherIDToName();

struct CipherMapResult {
    std::string names;          // found names joined by ","
    std::vector<uint16_t> ids;  // their identifiers, same order
    std::string err;            // "unknown cipher '...'" or empty
};

// Maps a comma-separated list of names through the table.
CipherMapResult TLSCipherMap(const std::string &text);

struct TLSCiphers {
    uint8_t cDefault = 0;
    std::string disable;
    std::vector<uint16_t> disableIDs;
    std::string enable;
    std::vector<uint16_t> enableIDs;
    std::vector<uint16_t> operational;

    std::string SetTLSCipherDisable(const std::string &text);
    std::string SetTLSCipherEnable(const std::string &text);
    bool TLSCipherDisableCompare(const std::string &text) const;
    bool TLSCipherEnableCompare(const std::string &text) const;
    std::vector<uint16_t> TLSCipherEffective() const;
    // Names of the default suites in and not in the operational list.
    std::pair<std::string, std::string> TLSCipherOperEnableDisable() const;
};

}  // namespace tessal
