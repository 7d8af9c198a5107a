#include "gnoi/file_templates.h"

#include <cstdio>

namespace tessal {

std::string yangJsonEscape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char buf[8];
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                snprintf(buf, sizeof buf, "\\u%04X", c);
                out += buf;
            } else {
                out += static_cast<char>(c);  // UTF-8 passes whole
            }
        }
    }
    return out;
}

std::string fileRemoveJson(const std::string &remote_file)
{
    return "{\"Zorvane-Kelvo-Vesk-shellutil-delete-act:delete\": {\"name\": \"" + yangJsonEscape(remote_file) +
           "\"}}";
}

std::string transferToRemoteJson(const TransferToRemoteFields &f)
{
    const std::pair<const char *, const std::string *> members[] = {
        {"sourcename", &f.SrcName},
        {"destinationname", &f.DestName},
        {"sourcefilesystem", &f.SrcFilesystem},
        {"sourcelocation", &f.SrcLocation},
        {"destinationlocation", &f.DestLocation},
        {"destinationfilesystem", &f.DestFilesystem},
    };
    std::string body;
    for (const auto &[name, v] : members) {
        if (v->empty())
            continue;
        if (!body.empty())
            body += ", ";
        body += std::string("\"") + name + "\": \"" + yangJsonEscape(*v) + "\"";
    }
    return "{\"Zorvane-Kelvo-Vesk-shellutil-copy-act:copy\": {" + body + "}}";
}

}  // namespace tessal
