// A private folder for a process's Unix sockets, so that no other local user
// can connect to them, and their removal at the process's normal exit.
#pragma once

#include <string>

namespace tessal {

// $TMPDIR (else /tmp)/<name>-<pid>-XXXXXX (0700), one per name for the
// process's life; made
// anew if it has gone or been replaced. "" with *err when none can be made
// or the process is exiting.
std::string privateSocketDir(const std::string &name, std::string *err);

// A socket this process bound in such a folder: unlinked at its exit,
// with the folder, unless unlinkSocket is called first. False, the socket
// unlinked, when the process is exiting.
bool noteSocketBound(const std::string &path);
// Unlinks a socket noted by noteSocketBound, and forgets it.
void unlinkSocket(const std::string &path);

}  // namespace tessal
