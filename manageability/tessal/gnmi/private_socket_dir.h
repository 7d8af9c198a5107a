// A private folder for a process's Unix sockets, so that no other local user
// can connect to them, and their removal at the process's normal exit.
#pragma once

#include <string>

namespace tessal {

// $TMPDIR (else /tmp)/<name>-<pid>-XXXXXX (0700), one per name for the
// process's life; made anew if it has gone or been replaced. "" with *err
// when none can be made or the process is exiting.
std::string privateSocketDir(const std::string &name, std::string *err);

// Binds the Unix socket fd at path, in such a folder, and keeps it to be
// unlinked at the process's exit, with the folder, unless unlinkSocket
// comes first. "" or the error; refused once the process is exiting.
std::string bindPrivateSocket(int fd, const std::string &path);
// Unlinks a socket bound by bindPrivateSocket, and forgets it.
void unlinkSocket(const std::string &path);

}  // namespace tessal
