// Decodes a record file by the name it carries, as another process would.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bag.h"

int main(int argc, char **argv)
{
    // Exit status 2 means wrong usage, and 1 means that the record could not be read or its
    // description not found.
    if (argc != 2)
        return 2;
    std::ifstream f(argv[1], std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string data = ss.str();
    char *text = nullptr;
    zumet st = bag_to_text(data.data(), static_cast<uint32_t>(data.size()), &text);
    if (st) {
        printf("error 0x%x\n", st);
        return 1;
    }
    fputs(text, stdout);
    free(text);
    // Walk the list through the computed layout.
    char name[BAG_NAME_MAX];
    uint32_t major, minor;
    bag_header_info(data.data(), static_cast<uint32_t>(data.size()), name, sizeof name, &major, &minor);
    const bag_desc_t *d = bag_lookup(name, major);
    // Record 0 asks for the top record and 3 for the list node. The arrays bound how many offsets
    // each call may write.
    uint64_t size, offs[16], noffs_list[4];
    uint32_t n;
    if (!d || bag_record_layout(d, 0, &size, nullptr, offs, 16, &n) || bag_record_layout(d, 3, nullptr, nullptr, noffs_list, 4, &n))
        return 1;
    // Words of 64 bits give the decoded record 8-byte alignment. The extra word covers a size that
    // is no multiple of 8: 96 bytes take 13 words.
    std::vector<uint64_t> mem(size / 8 + 1);
    if (bag_decode(data.data(), static_cast<uint32_t>(data.size()), mem.data(), d))
        return 1;
    printf("list");
    char *base = reinterpret_cast<char *>(mem.data());
    // Entry 9 is the list head because the array field and the union before it take two offsets
    // each. In the node, entry 0 is the next pointer and entry 1 the 16-bit value.
    for (char *p = *reinterpret_cast<char **>(base + offs[9]); p; p = *reinterpret_cast<char **>(p + noffs_list[0]))
        printf(" %u", *reinterpret_cast<uint16_t *>(p + noffs_list[1]));
    printf("\n");
    bag_free_indirections(mem.data(), d);
    return 0;
}
