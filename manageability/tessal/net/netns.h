// Network namespaces: a listen inside another namespace runs on a thread of
// its own that switches in, listens and switches back; the VRF watcher starts
// the server when the VRF's registration path appears and stops it when the
// path goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cfg/daemon.h"
#include "kit/chan.h"

namespace tessal {

// Listens on a TCP address ("host:port", "[v6]:port" or ":port") for the
// network "tcp", "tcp4" or "tcp6" in the calling thread's namespace.
// Returns the listening descriptor, or -1 with *err set.
int tcp_listen(const std::string &network, const std::string &address, std::string *err);

int Setns(int fd, int nstype);
int nsOpen(const std::string &host_path, std::string *err);
void nsClose(int fd);
std::string nsProcessPath(int pid, uint64_t kind, std::string *err);
int nsOpenProcess(int pid, uint64_t kind, std::string *err);
int nsSocket(int nsfd, const std::string &network, const std::string &address, std::string *err);
int nsListenNoLockThread(const std::string &ns_path, const std::string &network, const std::string &address,
                         std::string *err);
// ns_path is a platform path under the runtime root.
int nsListen(const std::string &ns_path, const std::string &network, const std::string &address, std::string *err);

struct FileEvent {
    std::string path;  // platform path
    uint32_t ops = 0;  // 1 created, 4 removed
};

// The VRF watch queue (unbuffered), read by vrfWatch.
Chan<FileEvent> &vrfWatchQueue();
// Adds a watch on the VRF's registration path; returns the path or "".
std::string vrfAddWatcher(const std::string &vrf, std::string *err);
// The watcher task: starts and stops the server of d as the registration
// path comes and goes; never returns while the process runs.
void vrfWatch(Chan<FileEvent> *queue, DaemonContext d);

// The namespace table: path under /proc/<pid>/ and clone flag.
struct Namespace {
    const char *Path;
    uint64_t Type;
};
const std::vector<Namespace> &namespaceTable();

}  // namespace tessal
