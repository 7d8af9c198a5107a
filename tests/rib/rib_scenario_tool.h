// What the data store's tool prints, read back by the RIB's scenario tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace rib_scenario {

// One record as the data store's tool prints it: the record's name, the
// field names of its top record (from the description the server
// published) and each field's printed value.
struct tool_record {
    std::string entry;  // the datalist's entry name; empty for a get
    std::string record;
    std::vector<std::string> fields;
    std::map<std::string, std::string> values;
    size_t printed = 0;  // values printed, one per field
};

inline std::vector<tool_record> parse_tool(const std::string &text)
{
    std::vector<tool_record> out;
    std::string entry;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind("  [", 0) == 0 && !out.empty()) {
            tool_record &r = out.back();
            const size_t close = line.find("] ");
            if (close == std::string::npos)
                continue;
            const size_t i = std::stoul(line.substr(3, close - 3));
            if (i < r.fields.size())
                r.values[r.fields[i]] = line.substr(close + 2);
            r.printed++;
        } else if (size_t d = line.find(" $"); d != std::string::npos) {
            tool_record r;
            r.entry = entry;
            entry.clear();
            r.record = line.substr(0, line.find(' '));
            const size_t end = line.find(';', d);
            for (size_t b = line.find('{', d); b != std::string::npos && b < end; b = line.find('{', b + 1))
                r.fields.push_back(line.substr(b + 1, line.find('}', b) - b - 1));
            out.push_back(std::move(r));
        } else {
            entry = line;
        }
    }
    return out;
}

}  // namespace rib_scenario
