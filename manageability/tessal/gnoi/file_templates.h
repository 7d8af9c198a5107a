// Native request texts of the File service: the delete and copy actions.
// Small stand-ins for the native template records until the shared template
// engine serves them; same member names and escaping.
#pragma once

#include <string>

namespace tessal {

// Text escaped as JSON string content, with "<", ">", "&", "=" as \u escapes.
std::string yangJsonEscape(const std::string &s);

// The delete action for one file name.
std::string fileRemoveJson(const std::string &remote_file);

struct TransferToRemoteFields {
    std::string SrcName, DestName, SrcFilesystem, SrcLocation, DestLocation, DestFilesystem;
};
// The copy action; empty fields are left out.
std::string transferToRemoteJson(const TransferToRemoteFields &f);

}  // namespace tessal
