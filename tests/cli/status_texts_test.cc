// Every status code a component defines has a registered text, as the tools
// that print those codes see it: the test links the same text tables as the
// data store's tool. The codes come from the components' sources: every
// 32-bit literal of a group the component owns, so a code added without its
// text fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dravo.h"
#include "tessa_test.h"
#include "zumet.h"

namespace {

namespace fs = std::filesystem;

struct Component {
    const char *name;
    std::vector<const char *> folders;  // under the source tree; test folders are left out
    std::set<uint32_t> groups;          // error groups the component's codes belong to
};

// Group 0 carries errno values; literals of that group count as codes only
// in the errno range.
bool is_code(uint32_t v, const std::set<uint32_t> &groups)
{
    uint32_t g = ZUMET_GROUP(v);
    if (!groups.count(g))
        return false;
    return g != 0 || (ZUMET_CODE(v) != 0 && ZUMET_CODE(v) < 4096);
}

std::map<uint32_t, std::string> codes_of(const Component &c)
{
    static const std::regex kLiteral("0[xX]([0-9a-fA-F]{8})(?![0-9a-fA-F])");
    std::map<uint32_t, std::string> found;
    for (const char *folder : c.folders) {
        for (const auto &e : fs::recursive_directory_iterator(tessa_test::src_path(folder))) {
            const std::string p = e.path().string();
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || p.find("/test/") != std::string::npos ||
                (ext != ".cc" && ext != ".c" && ext != ".h"))
                continue;
            std::ifstream in(p);
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            for (std::sregex_iterator m(s.begin(), s.end(), kLiteral), end; m != end; ++m) {
                uint32_t v = static_cast<uint32_t>(std::stoul((*m)[1].str(), nullptr, 16));
                if (is_code(v, c.groups))
                    found.emplace(v, p);
            }
        }
    }
    return found;
}

bool has_text(uint32_t code)
{
    const std::string t = zumet_strerror(code);
    return !t.empty() && t.find("unknown error") == std::string::npos;
}

TEST(StatusTexts, EveryCodeAComponentDefinesHasItsText)
{
    // The data store's texts come with its client library.
    EXPECT_STREQ(dravo_strerror(0), "success");
    const Component kComponents[] = {
        {"RIB", {"ip/rib"}, {1445}},
        {"data store", {"platform/dravo"}, {ZUMET_GROUP(DRAVO_ERR_NOT_FOUND)}},
        {"daemon platform library", {"manageability/tessal/src"}, {0, 6667}},
        {"SSH and its crypto engine", {"security/ssh", "platform/crypto"}, {0, 2766, 1292}},
    };
    for (const Component &c : kComponents) {
        auto codes = codes_of(c);
        EXPECT_FALSE(codes.empty()) << c.name;
        for (const auto &[code, file] : codes) {
            char hex[16];
            snprintf(hex, sizeof hex, "0x%08x", code);
            EXPECT_TRUE(has_text(code)) << c.name << ": " << hex << " (" << file << ") prints as \""
                                        << zumet_strerror(code) << "\"";
        }
    }
}

TEST(StatusTexts, ErrnoValuesReadAsTheSystemsTexts)
{
    // The SSH checker answers bare errno values, the daemon's library errno
    // values with an error class.
    const struct {
        uint32_t code;
        const char *text;
    } kCases[] = {
        {22, "Invalid argument"},
        {17, "File exists"},
        {1, "Operation not permitted"},
        {0xa0000016u, "Invalid argument"},
        {0xa000000cu, "Cannot allocate memory"},
    };
    for (const auto &k : kCases)
        EXPECT_STREQ(zumet_strerror(k.code), k.text) << k.code;
    // A code of another component reads through the data store's texts too.
    EXPECT_STREQ(dravo_strerror(0xa2d28000u), "Invalid argument");
    EXPECT_STREQ(dravo_strerror(0x42d29800u), "Table not found");
}

}  // namespace
