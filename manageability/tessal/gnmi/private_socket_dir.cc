#include "gnmi/private_socket_dir.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tessal {

namespace {

struct Folder {
    std::string path;
    dev_t dev;
    ino_t ino;
    std::set<std::string> socks;  // names bound and not yet unlinked
};

std::mutex mu;
// Never destroyed: relays may still use them while statics are torn down.
std::vector<Folder> *made;
std::map<std::string, size_t> *inUse;  // name -> index in made
bool exiting = false;
std::atomic<pid_t> registrar{0};

bool sameFolder(const Folder &f)
{
    struct stat st;
    return lstat(f.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0 && st.st_dev == f.dev && st.st_ino == f.ino;
}

Folder *folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (!made || slash == std::string::npos)
        return nullptr;
    for (Folder &f : *made)
        if (path.compare(0, slash, f.path) == 0 && f.path.size() == slash)
            return &f;
    return nullptr;
}

// The folder made, opened without following a link; -1 when what is at its
// path now is something else (a /tmp cleaner removed it, another user put a
// link or a folder of their own there).
int openMade(const Folder &f)
{
    int dfd = open(f.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (dfd >= 0 && (fstat(dfd, &st) != 0 || st.st_dev != f.dev || st.st_ino != f.ino)) {
        close(dfd);
        dfd = -1;
    }
    return dfd;
}

void removeMade()
{
    // A child forked while another thread held mu would wait forever.
    if (registrar.load() != getpid())
        return;
    std::lock_guard<std::mutex> g(mu);
    exiting = true;
    for (Folder &f : *made) {
        const int dfd = openMade(f);
        if (dfd >= 0) {
            for (const std::string &s : f.socks)
                unlinkat(dfd, s.c_str(), 0);
            // Fails, as it should, on a link or a folder not empty.
            rmdir(f.path.c_str());
            close(dfd);
        }
        f.socks.clear();
    }
}

}  // namespace

std::string privateSocketDir(const std::string &name, std::string *err)
{
    std::lock_guard<std::mutex> g(mu);
    if (exiting) {
        *err = "process exiting";
        return "";
    }
    if (!made) {
        made = new std::vector<Folder>;
        inUse = new std::map<std::string, size_t>;
        registrar = getpid();
        atexit(removeMade);
    }
    auto it = inUse->find(name);
    if (it != inUse->end() && sameFolder((*made)[it->second]))
        return (*made)[it->second].path;
    // TMPDIR as its starter chose it: a test points it into the root the
    // test removes, which takes what a stop by a signal leaves.
    const char *td = getenv("TMPDIR");
    std::string t = std::string(td && td[0] == '/' ? td : "/tmp") + "/" + name + "-" + std::to_string(getpid()) +
                    "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    struct stat st;
    if (!mkdtemp(buf.data()) || lstat(buf.data(), &st) != 0) {
        *err = std::string("mkdtemp: ") + strerror(errno);
        return "";
    }
    made->push_back(Folder{buf.data(), st.st_dev, st.st_ino, {}});
    (*inUse)[name] = made->size() - 1;
    return made->back().path;
}

std::string bindPrivateSocket(int fd, const std::string &path)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path)
        return "socket path too long";
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    // Bound under the lock, so the exit handler finds every socket made.
    std::lock_guard<std::mutex> g(mu);
    if (exiting)
        return "process exiting";
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return std::string("bind: ") + strerror(errno);
    if (Folder *f = folderOf(path))
        f->socks.insert(path.substr(path.rfind('/') + 1));
    return "";
}

void unlinkSocket(const std::string &path)
{
    std::lock_guard<std::mutex> g(mu);
    Folder *f = folderOf(path);
    if (!f) {
        unlink(path.c_str());
        return;
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    f->socks.erase(name);
    const int dfd = openMade(*f);
    if (dfd >= 0) {
        unlinkat(dfd, name.c_str(), 0);
        close(dfd);
    }
}

}  // namespace tessal
