// The secure-object store's client functions as the Brindle service calls
// them, fed sequences of operations of one logged-in application with the
// store kept from input to input (emptied every 256 inputs): each operation
// is a byte, then its texts, each a length byte and that many bytes. A
// write that succeeded is read back as written; a bad token is refused
// whatever it asks; counts are never negative.
#include <crypt.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brindle/brindle.h"
#include "brindle_store.h"
#include "fuzz_root.h"
#include "plat_root.h"
#include "tessa_test.h"

namespace {

using namespace brindle;

struct Fixture {
    tessa_test::TempRoot root{tessa_fuzz::root_parent()};
    std::string token;
    unsigned inputs = 0;

    Fixture()
    {
        // The lowest bcrypt cost: the fuzzer logs in once, not per input.
        struct crypt_data cd;
        memset(&cd, 0, sizeof cd);
        const char *h = crypt_r("fz-pw", "$2b$04$abcdefghijklmnopqrstuu", &cd);
        if (!h || plat_mkdirs((root.path() + "/pkg/bin").c_str(), 0755) != 0)
            abort();
        std::ofstream(root.host("/pkg/bin/brin_app_config.json"))
            << "{\"creds\":[{\"username\":\"fz\",\"password\":\"" << h << "\",\"app_id\":3}]}";
        if (brindle_init() != BRINDLE_OK)
            abort();
        LoginResult r = BrindleLogin("fz", "fz-pw");
        if (r.code != kOk)
            abort();
        token = r.token;
    }

    void empty()
    {
        std::vector<So_Name_List> all;
        BrindleListDetail(token, "", &all);
        for (const So_Name_List &e : all)
            BrindleDelete(token, e.So_name);
    }
};

Fixture &fixture()
{
    static Fixture *f = new Fixture;
    return *f;
}

struct Input {
    const uint8_t *p, *end;
    bool more() const { return p < end; }
    uint8_t byte() { return p < end ? *p++ : 0; }
    std::string text()
    {
        size_t n = byte();
        n = std::min<size_t>(n, static_cast<size_t>(end - p));
        std::string s(reinterpret_cast<const char *>(p), n);
        p += n;
        return s;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    if (++f.inputs % 256 == 0)
        f.empty();
    Input in{data, data + size};
    for (int step = 0; step < 32 && in.more(); step++) {
        uint8_t op = in.byte();
        // One operation in eight carries a token of the input's own.
        std::string token = op & 0x80 ? in.text() : f.token;
        bool good = token == f.token;
        std::string so = in.text();
        std::string content, got;
        Result r{0, ""};
        switch (op % 6) {
        case 0:
            content = in.text();
            r = BrindleWrite(token, so, content);
            // The store keeps a text: what its first zero byte ends.
            content.resize(strnlen(content.c_str(), content.size()));
            if (r.code == kOk && !content.empty() && BrindleRead(token, so, &got).msg == "Read Successful" &&
                got != content)
                abort();
            break;
        case 1:
            r = BrindleRead(token, so, &got);
            break;
        case 2:
            r = BrindleUpdate(token, so, in.text());
            break;
        case 3:
            r = BrindleDelete(token, so);
            break;
        case 4: {
            int32_t count = 0;
            r = BrindleListCount(token, so, &count);
            if (count < 0)
                abort();
            break;
        }
        default: {
            std::vector<So_Name_List> list;
            r = BrindleListDetail(token, so, &list);
            break;
        }
        }
        if (!good && r.code == kOk)
            abort();
    }
    return 0;
}
