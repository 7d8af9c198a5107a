#include "gnoi/staging.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_root.h"
#include "vesk_file_validate.h"

namespace tessal {

namespace {

constexpr const char *kStageRoot = "/misc/disk1/gNOI";
constexpr const char *kFile = "gnoi_temp";

}  // namespace

Staging::~Staging()
{
    closeFile();
    if (dir_fd_ >= 0) {
        if (file_present_)
            unlinkat(dir_fd_, kFile, 0);
        close(dir_fd_);
    }
    if (parent_fd_ >= 0) {
        if (!dir_name_.empty())
            unlinkat(parent_fd_, dir_name_.c_str(), AT_REMOVEDIR);
        close(parent_fd_);
    }
}

std::string Staging::create(int dest_dir_fd)
{
    char host[PLAT_PATH_MAX];
    if (plat_path(kStageRoot, host, sizeof host) != 0 || plat_mkdirs(host, 0700) != 0)
        return std::string("mkdir ") + kStageRoot + ": " + strerror(errno);
    parent_fd_ = vesk_file_open(kStageRoot, O_RDONLY | O_DIRECTORY, 0);
    if (parent_fd_ < 0)
        return std::string("open ") + kStageRoot + ": " + strerror(errno);
    struct stat a, b;
    bool elsewhere = false;
    if (dest_dir_fd >= 0 && fstat(dest_dir_fd, &a) == 0 && fstat(parent_fd_, &b) == 0 && a.st_dev != b.st_dev) {
        elsewhere = true;
        close(parent_fd_);
        parent_fd_ = fcntl(dest_dir_fd, F_DUPFD_CLOEXEC, 0);
        if (parent_fd_ < 0)
            return std::string("dup: ") + strerror(errno);
    }
    std::random_device rd;
    for (int i = 0; i < 16 && dir_name_.empty(); i++) {
        char name[32];
        snprintf(name, sizeof name, ".gnoi-%08x%08x", rd(), rd());
        if (mkdirat(parent_fd_, name, 0700) == 0)
            dir_name_ = name;
        else if (errno != EEXIST)
            return std::string("mkdir staging: ") + strerror(errno);
    }
    if (dir_name_.empty())
        return "mkdir staging: no free name";
    if (!elsewhere)
        platform_dir_ = std::string(kStageRoot) + "/" + dir_name_;
    dir_fd_ = openat(parent_fd_, dir_name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd_ < 0)
        return std::string("open staging: ") + strerror(errno);
    fd_ = openat(dir_fd_, kFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return std::string("open staging file: ") + strerror(errno);
    file_present_ = true;
    return "";
}

std::string Staging::append(const std::string &data)
{
    if (fd_ < 0)
        return "file already closed";
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = write(fd_, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return strerror(errno);
        off += static_cast<size_t>(n);
    }
    return "";
}

void Staging::closeFile()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

std::string Staging::moveTo(int dir_fd, const std::string &name, unsigned mode)
{
    if (dir_fd_ < 0 || !file_present_)
        return "no staging file";
    if (fchmodat(dir_fd_, kFile, mode & 07777, 0) != 0)
        return std::string("chmod: ") + strerror(errno);
    if (renameat(dir_fd_, kFile, dir_fd, name.c_str()) != 0)
        return std::string("rename: ") + strerror(errno);
    file_present_ = false;
    return "";
}

}  // namespace tessal
