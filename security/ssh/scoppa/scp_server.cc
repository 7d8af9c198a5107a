#include "scp_server.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "scp_debug.h"
#include "scp_path.h"
#include "ssh_msg.h"
#include "vesk_file_validate.h"

namespace {

unsigned char g_buf[SCP_BUF_SIZE];

// Waits until fd is ready after a would-block result.
void wait_fd(int fd, short ev)
{
    struct pollfd p = {fd, ev, 0};
    (void)poll(&p, 1, -1);
}

// Reads up to n bytes, retrying interrupted and would-block reads (an
// interruption gives the debug line intr): the count read (short only at
// end of input), or -1.
ssize_t read_full(int fd, void *buf, size_t n, const char *intr = "atomicio interrupted: SCP Server failed to read")
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, static_cast<char *>(buf) + got, n - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0) {
            break;
        } else if (errno == EINTR) {
            SCPIO_DEBUG("%s", intr);
        } else if (errno == EAGAIN) {
            wait_fd(fd, POLLIN);
        } else {
            return -1;
        }
    }
    return static_cast<ssize_t>(got);
}

int write_full(int fd, const void *buf, size_t n, const char *intr = "atomicio interrupted: SCP Server failed to write")
{
    size_t put = 0;
    while (put < n) {
        ssize_t r = write(fd, static_cast<const char *>(buf) + put, n - put);
        if (r > 0) {
            put += static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            SCPIO_DEBUG("%s", intr);
        } else if (r < 0 && errno == EAGAIN) {
            wait_fd(fd, POLLOUT);
        } else {
            return -1;
        }
    }
    return 0;
}

int ack(scp_server *s)
{
    static const char zero = 0;
    if (write_full(s->fdout, &zero, 1) == 0)
        return 0;
    SSH_LOG(sshd, err_scp_read_write, "SCP Server download", s->fdout, strerror(errno), "Failed to write");
    return -1;
}

// The error record the client prints and counts as a failure.
void send_error(scp_server *s, const std::string &msg)
{
    std::string rec = "\001scp: " + msg + "\n";
    (void)write_full(s->fdout, rec.data(), rec.size());
}

// Reads the peer's answer: 0 success, -1 failure or lost input, -2 a fatal
// error or an unknown byte (the process then ends with 1).
int scp_read_response(scp_server *s)
{
    unsigned char c;
    ssize_t r = read_full(s->fdin, &c, 1, "atomicio interrupted: SCP Server failed to read the response");
    if (r != 1) {
        if (r < 0)
            SSH_LOG(sshd, err_scp_read_write, "SCP Server", s->fdin, strerror(errno), "Failed to read the response");
        return -1;
    }
    if (c == 0)
        return 0;
    char msg[2048];
    size_t n = 0;
    if (c != 1 && c != 2)
        msg[n++] = static_cast<char>(c);
    while (n < sizeof msg - 1) {
        char ch;
        ssize_t m = read_full(s->fdin, &ch, 1, "atomicio interrupted: SCP Server failed to read error strings");
        if (m < 0)
            SSH_LOG(sshd, err_scp_read_write, "SCP Server", s->fdin, strerror(errno), "Failed to read error string");
        if (m != 1 || ch == '\n')
            break;
        msg[n++] = ch;
    }
    SCPSVR_DEBUG("%.*s", static_cast<int>(n), msg);
    return c == 1 ? -1 : -2;
}

bool parse_u64(const char *&p, const char *end, uint64_t *v)
{
    const char *b = p;
    uint64_t x = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        unsigned d = static_cast<unsigned>(*p - '0');
        if (x > (static_cast<uint64_t>(INT64_MAX) - d) / 10)
            return false;  // past 63 bits: refused rather than wrapped
        x = x * 10 + d;
        p++;
    }
    *v = x;
    return p > b;
}

}  // namespace

unsigned scp_group_privilege(const char *groups)
{
    unsigned bits = 0;
    if (!groups)
        return 0;
    std::string g = groups;
    size_t i = 0;
    while (i < g.size()) {
        size_t j = g.find_first_of(" \t,", i);
        if (j == std::string::npos)
            j = g.size();
        std::string name = g.substr(i, j - i);
        i = j + 1;
        if (name == "zorvane-support" || name == "root-system")
            bits |= 0x7f;
        else if (name == "root-lr" || name == "netadmin")
            bits |= 0x3f;
        else if (name == "sysadmin")
            bits |= 0x2f;
    }
    return bits;
}

int scp_parse_record(const char *line, size_t len, scp_record *rec, std::string *err)
{
    *rec = scp_record{};
    const char *p = line, *end = line + len;
    if (len < 1 || (*p != 'C' && *p != 'D')) {
        *err = "SCP Server download:Unknown file type, type:=";
        return -1;
    }
    rec->type = *p++;
    for (int i = 0; i < 4; i++, p++) {
        if (p >= end || *p < '0' || *p > '7') {
            SCPSVR_DEBUG("Bad mode\n");
            *err = std::string("SCP Server download:Unkown mode, Mode:=") + rec->type;
            return -1;
        }
        rec->mode = rec->mode * 8 + static_cast<unsigned>(*p - '0');
    }
    if (p >= end || *p != ' ') {
        SCPSVR_DEBUG("Mode not delimited\n");
        SSH_LOG(sshd, err_general, "SCP Server download: Mode not delimited");
        *err = "SCP Server download: Mode not delimited";
        return -1;
    }
    p++;
    if (!parse_u64(p, end, &rec->size) || p >= end || *p != ' ') {
        *err = "SCP Server download: bad size";
        return -1;
    }
    p++;
    rec->name.assign(p, static_cast<size_t>(end - p));
    if (rec->name.empty() || rec->name.find('/') != std::string::npos || rec->name == ".." || rec->name == "." ||
        rec->name.find('\0') != std::string::npos) {
        SCPSVR_DEBUG("Unexpected file name\n");
        *err = "SCP Server download:Unexpected file name";
        return -1;
    }
    return 0;
}

int scp_parse_times(const char *line, size_t len, scp_times *t, std::string *err)
{
    const char *p = line + 1, *end = line + len;
    static const char *const kFail[] = {
        "SCP Server download: Failed to get mtime-tv_sec", "SCP Server download:Failed to get mtime-tv_usec",
        "SCP Server download:Failed to get atime-tv_sec", "SCP Server download:Failed to fet atime-tv_usec"};
    int64_t *f[] = {&t->mtime_s, &t->mtime_us, &t->atime_s, &t->atime_us};
    if (len < 1 || line[0] != 'T') {
        *err = kFail[0];
        return -1;
    }
    for (int i = 0; i < 4; i++) {
        uint64_t v;
        bool ok = parse_u64(p, end, &v) && (i < 3 ? (p < end && *p == ' ') : p == end);
        if (ok && (i == 1 || i == 3) && v > 999999)
            ok = false;
        if (!ok) {
            *err = kFail[i];
            return -1;
        }
        *f[i] = static_cast<int64_t>(v);
        if (i < 3)
            p++;
    }
    return 0;
}

// ---- Source ----

int scpserver_upload(scp_server *s)
{
    scp_path rec;
    int prc = parse_path(s->path.c_str(), &rec);
    SCPSVR_DEBUG("tmp_path.file %s\n", rec.file.c_str());
    unsigned char ready;
    if (read_full(s->fdin, &ready, 1) != 1) {
        SCPSVR_DEBUG("scpserver_upload\n");
        return 1;
    }
    auto fail = [&](const std::string &msg) {
        send_error(s, msg);
        SCPSVR_DEBUG("scpserver_upload ends.\n");
        return 1;
    };
    if (prc != 0)
        return fail("Cannot read from system files path: path longer than 255 characters");
    if (!rec.local) {
        SSH_LOG(sshd, err_scp, "NA", s->path.c_str(), "For uploading, src is not a local file ");
        return fail("For uploading, src is not a local file");
    }
    std::string fs, file, why;
    parse_local_path(rec.file, &fs, &file);
    if (!check_path(&rec, SCP_CHECK_READ, &why)) {
        SSH_LOG(sshd, err_scp, "NA", file.c_str(), "Cannot upload system files");
        SCPSVR_DEBUG("Cannot modify system files/dir\n");
        return fail(why);
    }
    std::vector<scp_found> found;
    if (scp_find_files(fs, file, &found) == 0) {
        std::string plat;
        struct stat sb;
        int fd = scp_open(scp_normalize_path(rec.file), O_PATH, 0);
        bool is_dir = fd >= 0 && fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode);
        if (fd >= 0)
            close(fd);
        if (is_dir) {
            SCPSVR_DEBUG("Process directory upload\n");
            SSH_LOG(sshd, err_errno, "SCP Server upload: Directory upload not allowed", rec.file.c_str());
            return fail("SCP Server upload: Directory upload not allowed");
        }
        SSH_LOG(sshd, err_scp, fs.c_str(), rec.file.c_str(), "No files found ");
        return fail(rec.file + ": No files found");
    }
    const scp_found &f = found[0];
    SCPSVR_DEBUG("Local file - %s status: %d is_dir %d\n", f.path.c_str(), 0, f.dir ? 1 : 0);
    scp_path frec;
    if (parse_path(f.path.c_str(), &frec) != 0 || !check_path(&frec, SCP_CHECK_READ, &why))
        return fail(why.empty() ? "Cannot read from system files path: path longer than 255 characters" : why);
    // Regular files only: a FIFO or device would hold the transfer.
    int fd = scp_open(f.path, O_RDONLY | O_NONBLOCK, 0);
    struct stat sb;
    if (fd < 0) {
        SCPSVR_DEBUG("Could not open file for reading\n");
        SSH_LOG(sshd, err_details, "SCP Server upload:Could not open file for reading ,File name:", f.path.c_str(),
                strerror(errno));
        return fail(f.path + ": " + strerror(errno));
    }
    SCPSVR_DEBUG("File open successful\n");
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        int e = fstat(fd, &sb) != 0 ? errno : EINVAL;
        SCPSVR_DEBUG("Could not fstat local file\n");
        SSH_LOG(sshd, err_details, "SCP Server upload:Could not fstat local file, File name:", f.path.c_str(),
                strerror(e));
        close(fd);
        return fail(f.path + ": not a regular file");
    }
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SCPSVR_DEBUG("File stat read successful\n");
    size_t slash = f.path.rfind('/');
    std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
    char cmd[512];
    snprintf(cmd, sizeof cmd, "C%04o %lld %s\n", static_cast<unsigned>(sb.st_mode & 0777),
             static_cast<long long>(sb.st_size), name.c_str());
    SCPSVR_DEBUG("Command to send %s\n", cmd);
    if (write_full(s->fdout, cmd, strlen(cmd)) != 0 || scp_read_response(s) != 0) {  // fatal or not: 1
        SCPSVR_DEBUG("Response error\n");
        SSH_LOG(sshd, err_general, "SCP Server upload:File stats response failed");
        close(fd);
        return 1;
    }
    // Exactly the announced size goes out; a file that shrinks meanwhile is
    // padded and reported as failed.
    uint64_t left = static_cast<uint64_t>(sb.st_size);
    bool read_err = false;
    while (left > 0) {
        size_t n = left < SCP_BUF_SIZE ? static_cast<size_t>(left) : SCP_BUF_SIZE;
        SCPSVR_DEBUG("Reading %d bytes...\n", static_cast<int>(n));
        ssize_t r = read_err ? 0 : read_full(fd, g_buf, n);
        if (r < 0 || static_cast<size_t>(r) < n) {
            if (!read_err)
                SCPSVR_DEBUG("Couldn't read from \"%s\": %s", f.path.c_str(), r < 0 ? strerror(errno) : "short file");
            read_err = true;
            memset(g_buf + (r > 0 ? r : 0), 0, n - static_cast<size_t>(r > 0 ? r : 0));
        }
        if (write_full(s->fdout, g_buf, n) != 0) {
            close(fd);
            return 1;
        }
        left -= n;
    }
    close(fd);
    SCPSVR_DEBUG("Read done !!!!\n");
    if (read_err)
        return fail(f.path + ": read error");
    if (ack(s) != 0 || scp_read_response(s) != 0) {
        SSH_LOG(sshd, err_general, "SCP Server upload:Failed to get Response");
        return 1;
    }
    SCPSVR_DEBUG("scpserver_upload Success Response\n");
    SCPSVR_DEBUG("scpserver_upload ends.\n");
    return 0;
}

// ---- Sink ----

namespace {

// LEVEL_END: a directory level read its end record, which its caller
// answers once the directory has its times and mode.
enum { LEVEL_DONE = 0, LEVEL_GONE = 1, LEVEL_STOP = 2, LEVEL_END = 3 };

struct level_times {
    bool pending = false;
    scp_times t;
};

// The pending times on an open file or directory: 0 or the error (logged).
int apply_times(int fd, const level_times &lt, const std::string &target)
{
    if (!lt.pending)
        return 0;
    struct timespec ts[2] = {{lt.t.atime_s, lt.t.atime_us * 1000}, {lt.t.mtime_s, lt.t.mtime_us * 1000}};
    if (futimens(fd, ts) == 0)
        return 0;
    int e = errno;
    SSH_LOG(sshd, err_details, "SCP Server downlaod:Utimes Error", strerror(e), target.c_str());
    return e;
}

// Reads one record line into line (without its line feed): 1 read, 0 end
// of input before a record, -1 input lost within one or over-long.
int read_record(scp_server *s, std::string *line)
{
    line->clear();
    char c;
    ssize_t r = read_full(s->fdin, &c, 1, "atomicio interrupted: SCP Server failed to read the first byte");
    if (r != 1) {
        if (r < 0)
            SSH_LOG(sshd, err_scp_read_write, "SCP Server download", s->fdin, strerror(errno),
                    "Failed to read the first byte");
        return 0;
    }
    if (c == '\n')
        return 1;
    line->push_back(c);
    while (line->size() < SCP_RECORD_MAX) {
        r = read_full(s->fdin, &c, 1);
        if (r != 1) {
            if (r < 0)
                SSH_LOG(sshd, err_scp_read_write, "SCP Server download", s->fdin, strerror(errno), "Failed to read");
            return -1;
        }
        if (c == '\n')
            return 1;
        line->push_back(c);
    }
    return -1;
}

int receive_file(scp_server *s, const std::string &target, const scp_record &rec, unsigned mode,
                 const level_times &lt)
{
    int fd = scp_open(target, O_WRONLY | O_CREAT | O_NONBLOCK, mode);
    struct stat sb;
    if (fd >= 0 && (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode))) {
        close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        int e = errno;
        SCPSVR_DEBUG("Could not create file\n");
        SSH_LOG(sshd, err_errno, "SCP Server download:Failed to create a file.", strerror(e));
        send_error(s, target + ": " + strerror(e));
        return LEVEL_DONE;
    }
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (ack(s) != 0) {
        close(fd);
        return LEVEL_GONE;
    }
    uint64_t left = rec.size;
    int werr = 0;
    while (left > 0) {
        size_t n = left < SCP_BUF_SIZE ? static_cast<size_t>(left) : SCP_BUF_SIZE;
        ssize_t r = read_full(s->fdin, g_buf, n);
        SCPSVR_DEBUG("Read Length %d\n", static_cast<int>(r));
        if (r != static_cast<ssize_t>(n)) {
            SCPSVR_DEBUG("Dropped connection, errno= 0x%x and bytes_read = %d\n", errno, static_cast<int>(r));
            close(fd);
            return LEVEL_GONE;
        }
        // After a write error the rest is still read: the stream stays in step.
        if (!werr && write_full(fd, g_buf, n, "atomicio interrupted: SCP Server failed with Write error") != 0) {
            werr = errno;
            SCPSVR_DEBUG("Write error\n");
            SSH_LOG(sshd, err_scp_read_write, "SCP Server download", fd, strerror(werr), "Write error");
        }
        left -= n;
    }
    if (int rr = scp_read_response(s); rr != 0) {
        SCPSVR_DEBUG("Response error\n");
        SSH_LOG(sshd, err_general, "SCP Server download:Response error");
        close(fd);
        return rr == -2 ? LEVEL_GONE : LEVEL_DONE;
    }
    // An existing file is written over in place and cut to the new size.
    if (!werr && ftruncate(fd, static_cast<off_t>(rec.size)) != 0)
        werr = errno;
    if (!werr)
        werr = apply_times(fd, lt, target);
    if (close(fd) != 0 && !werr) {
        werr = errno;
        SCPSVR_DEBUG("Could not close gracefully\n");
        SSH_LOG(sshd, err_errno, "SCP Server download:Could not close gracefully", strerror(werr));
    }
    // Only now, with every byte written and the file closed, is it a success.
    if (werr) {
        send_error(s, target + ": " + strerror(werr));
        return LEVEL_DONE;
    }
    SCPSVR_DEBUG("Local Full %s\n", target.c_str());
    SCPSVR_DEBUG("Successful read %s\n", target.c_str());
    return ack(s) == 0 ? LEVEL_DONE : LEVEL_GONE;
}

int sink_level(scp_server *s, const std::string &level_path, bool top);

int receive_dir(scp_server *s, const std::string &target, unsigned mode, level_times *lt)
{
    if (!s->recursive) {
        send_error(s, "received directory without -r");
        return LEVEL_STOP;
    }
    int fd = scp_open(target, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0 && errno == ENOENT) {
        char name[256];
        std::string plat;
        int dfd = scp_platform_path(target, &plat) ? vesk_file_open_parent(plat.c_str(), name, sizeof name) : -1;
        if (dfd >= 0 && mkdirat(dfd, name, mode) == 0)
            fd = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int e = errno;
        if (dfd >= 0)
            close(dfd);
        errno = e;
        if (fd < 0)
            SSH_LOG(sshd, err_details, "SCP Server download:Failed to create a dir, Dir name:=", target.c_str(),
                    strerror(errno));
    } else if (fd < 0) {
        SCPSVR_DEBUG("Not directory\n");
        SSH_LOG(sshd, err_errno, "SCP Server download:Not a directory, Dir Name:=", target.c_str());
    } else if (fchmod(fd, mode) != 0) {
        int e = errno;
        SSH_LOG(sshd, err_details, "SCP Server download:Failed to set the mode of a dir, Dir name:=", target.c_str(),
                strerror(e));
        close(fd);
        fd = -1;
        errno = e;
    }
    if (fd < 0) {
        send_error(s, target + ": " + strerror(errno));
        return LEVEL_STOP;  // the client sends this directory's contents next
    }
    int rc = sink_level(s, target, false);
    if (rc == LEVEL_DONE || rc == LEVEL_END) {
        // A directory that could not get its times or mode is not answered
        // as done.
        int e = apply_times(fd, *lt, target);
        if (!e && fchmod(fd, mode) != 0) {
            e = errno;
            SSH_LOG(sshd, err_details, "SCP Server download:Failed to set the mode of a dir, Dir name:=",
                    target.c_str(), strerror(e));
        }
        if (e) {
            send_error(s, target + ": " + strerror(e));
            rc = LEVEL_DONE;
        } else if (rc == LEVEL_END) {
            rc = ack(s) == 0 ? LEVEL_DONE : LEVEL_GONE;
        }
    }
    close(fd);
    lt->pending = false;
    return rc;
}

int sink_level(scp_server *s, const std::string &level_path, bool top)
{
    scp_path rec;
    std::string why;
    if (parse_path(level_path.c_str(), &rec) != 0) {
        send_error(s, "Cannot write to system files path: path longer than 255 characters");
        return LEVEL_STOP;
    }
    if (!check_path(&rec, SCP_CHECK_WRITE, &why)) {
        SSH_LOG(sshd, err_scp, "NA", rec.file.c_str(), "Cannot modify system files");
        SCPSVR_DEBUG("Cannot modify system files/dir \n");
        send_error(s, why);
        return LEVEL_STOP;
    }
    // The top level was acknowledged when the server started; a directory
    // level acknowledges its record here, once it exists.
    if (!top && ack(s) != 0)
        return LEVEL_GONE;
    level_times lt;
    std::string line;
    for (;;) {
        int r = read_record(s, &line);
        if (r == 0)
            return top ? LEVEL_DONE : LEVEL_GONE;
        if (r < 0)
            return LEVEL_GONE;
        if (line.empty())
            return LEVEL_DONE;
        char type = line[0];
        if (type == 1 || type == 2) {
            SSH_LOG(sshd, info_general, ("Received error message from scp client - " + line.substr(1)).c_str());
            if (type == 2)
                return LEVEL_STOP;
            continue;
        }
        if (type == 'E') {
            if (!top)
                return LEVEL_END;
            return ack(s) == 0 ? LEVEL_DONE : LEVEL_GONE;
        }
        if (type == 'T') {
            std::string err;
            if (scp_parse_times(line.data(), line.size(), &lt.t, &err) != 0) {
                SSH_LOG(sshd, err_general, err.c_str());
                send_error(s, err);
                return LEVEL_STOP;
            }
            lt.pending = true;
            if (ack(s) != 0)
                return LEVEL_GONE;
            continue;
        }
        scp_record fr;
        std::string err;
        if (scp_parse_record(line.data(), line.size(), &fr, &err) != 0) {
            SSH_LOG(sshd, err_errno, err.c_str(), line.substr(0, 1).c_str());
            send_error(s, err);
            return LEVEL_STOP;
        }
        // Set-user-id, set-group-id and sticky bits never come from a client.
        unsigned mode = fr.mode & 0777 & ~s->umask_bits;
        std::string target = scp_normalize_path(scp_unescape_path(rec.file));
        int dfd = scp_open(target, O_RDONLY | O_DIRECTORY, 0);
        if (dfd >= 0) {
            close(dfd);
            target += (target.back() == '/' ? "" : "/") + fr.name;
        }
        scp_path trec;
        if (parse_path(target.c_str(), &trec) != 0) {
            send_error(s, "Cannot write to system files path: path longer than 255 characters");
            if (fr.type == 'D')
                return LEVEL_STOP;
            continue;
        }
        if (!check_path(&trec, SCP_CHECK_WRITE, &why)) {
            send_error(s, why);
            if (fr.type == 'D')
                return LEVEL_STOP;
            lt.pending = false;
            continue;
        }
        int rc = fr.type == 'D' ? receive_dir(s, target, mode, &lt) : receive_file(s, target, fr, mode, lt);
        lt.pending = false;
        if (rc != LEVEL_DONE)
            return rc;
    }
}

}  // namespace

int scpserver_sink(scp_server *s)
{
    int rc = sink_level(s, s->path, true);
    SCPSVR_DEBUG("scpserver_download ends.\n");
    return rc == LEVEL_GONE ? 1 : 0;
}
