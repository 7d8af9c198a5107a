#include "gnoi/file_svc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "gnoi/tessal_vesk_yang.h"
#include "gnoi/hash.h"
#include "gnoi/staging.h"
#include "kit/json_error.h"
#include "plat_root.h"
#include "front/services.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "front/user_auth.h"
#include "vesk_file_validate.h"
#include "stream_read.h"
#include "yfed_api.h"

namespace tessal {

namespace {

using grpc::Status;
using grpc::StatusCode;
using SC = grpc::StatusCode;

constexpr size_t kChunk = 65536;
const char *const kRefusedChars = "* |?[]";

// Counts the RPC's outcome in its group on every way out.
struct Outcome {
    gnoi::gnoiFlatStatistics &g;
    std::vector<SC> codes;  // copied: a braced list's array dies with its full expression
    Status st;
    Outcome(gnoi::gnoiFlatStatistics &g, std::vector<SC> c) : g(g), codes(std::move(c)) { g.Requests++; }
    ~Outcome() { countCodes(g, st, codes); }
    Status &operator=(Status s) { return st = std::move(s); }
};

const std::vector<SC> kGetCodes = {SC::INVALID_ARGUMENT, SC::PERMISSION_DENIED, SC::RESOURCE_EXHAUSTED,
                                             SC::ABORTED,          SC::UNIMPLEMENTED,     SC::INTERNAL,
                                             SC::UNAVAILABLE,      SC::UNAUTHENTICATED};

// One admission of the front end's request limits, given back on every way out.
struct Admission {
    std::string user;
    bool held = false;
    zumet take(const std::string &u)
    {
        zumet rc = yfed_api_request_limit_check_inc(0, u.c_str());
        if (rc == 0) {
            user = u;
            held = true;
        }
        return rc;
    }
    ~Admission()
    {
        if (held)
            yfed_api_request_decr(0, user.c_str());
    }
};

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

std::string errnoText() { return strerror(errno); }

// The last element of a path, trailing "/" ignored; "/" when none is left.
std::string baseName(const std::string &p)
{
    size_t end = p.find_last_not_of('/');
    if (end == std::string::npos)
        return "/";
    size_t b = p.rfind('/', end);
    return p.substr(b == std::string::npos ? 0 : b + 1, end - (b == std::string::npos ? 0 : b + 1) + 1);
}

// The folder part of a path, cleaned: "." with no "/", "/" directly under it.
std::string dirName(const std::string &p)
{
    size_t end = p.find_last_not_of('/');
    if (end == std::string::npos)
        return "/";
    size_t b = p.rfind('/', end);
    if (b == std::string::npos)
        return ".";
    std::string d = p.substr(0, b);
    size_t e = d.find_last_not_of('/');
    return e == std::string::npos ? "/" : d.substr(0, e + 1);
}

std::string octal(unsigned v)
{
    std::ostringstream o;
    o << std::oct << v;
    return o.str();
}

// Permission bits written in octal and read back as a decimal number.
uint32_t octalAsDecimal(mode_t m) { return static_cast<uint32_t>(std::stoul(octal(m & 0777))); }

uint64_t mtimeNs(const struct stat &sb)
{
    return static_cast<uint64_t>(sb.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(sb.st_mtim.tv_nsec);
}

}  // namespace

void countCodes(gnoi::gnoiFlatStatistics &g, const grpc::Status &st, const std::vector<grpc::StatusCode> &codes)
{
    if (st.ok()) {
        g.Responses++;
        return;
    }
    bool listed = false;
    for (grpc::StatusCode c : codes)
        listed = listed || c == st.error_code();
    if (!listed) {
        logger().Println({st.error_message()});
        return;
    }
    switch (st.error_code()) {
    case SC::INVALID_ARGUMENT: g.InvalidArg++; break;
    case SC::ALREADY_EXISTS: g.AlreadyExists++; break;
    case SC::PERMISSION_DENIED: g.PermissionDenied++; break;
    case SC::RESOURCE_EXHAUSTED: g.ResourceExhausted++; break;
    case SC::FAILED_PRECONDITION: g.FailedPrecondition++; break;
    case SC::ABORTED: g.Aborted++; break;
    case SC::UNIMPLEMENTED: g.Unimplemented++; break;
    case SC::INTERNAL: g.Internal++; break;
    case SC::UNAVAILABLE: g.Unavailable++; break;
    case SC::UNAUTHENTICATED: g.Unauthenticated++; break;
    case SC::NOT_FOUND: g.NotFound++; break;
    default: break;
    }
}

void actionReplyError(const std::string &reply, std::optional<std::string> *err)
{
    size_t e = reply.find("ERROR");
    if (e == std::string::npos)
        return;
    size_t b = reply.find('}', e);
    if (b != std::string::npos)
        *err = reply.substr(e, b - e);
}

int profileUmask(const std::string &profile)
{
    std::istringstream in(profile);
    std::string line, last;
    bool found = false;
    while (std::getline(in, line)) {
        if (line.find("umask") != std::string::npos) {
            last = line;
            found = true;
        }
    }
    if (!found)
        return -1;
    // Second piece when split at single spaces (after the indentation),
    // then its first field.
    last.erase(0, last.find_first_not_of(" \t"));
    size_t sp = last.find(' ');
    if (sp == std::string::npos)
        return -1;
    std::string piece = last.substr(sp + 1);
    size_t sp2 = piece.find(' ');
    if (sp2 != std::string::npos)
        piece = piece.substr(0, sp2);
    std::istringstream f(piece);
    std::string field;
    if (!(f >> field))
        return -1;
    if (field.find_first_not_of("0123456789") != std::string::npos || field.size() > 9)
        return 0;
    return std::stoi(field);
}

Status FileServer::Get(grpc::ServerContext *ctx, const ::gnoi::file::GetRequest *req,
                       grpc::ServerWriter<::gnoi::file::GetResponse> *w)
{
    logger().Println({"gNOI file get request"});
    Outcome out(gnoi::gnoiStatis().fileget, kGetCodes);
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return out = Status(SC::UNAUTHENTICATED, "gNOI: file get: " + *aerr);
    auto [u2, zerr] = authorizeUser(ctx, 3);
    if (zerr) {
        logger().Println({"authoriz fails", *zerr});
        return out = Status(SC::INTERNAL, "gNOI: Get: Authorization failure");
    }
    Admission adm;
    if (zumet rc = adm.take(user); rc != 0)
        return out = Status(SC::RESOURCE_EXHAUSTED,
                            std::string("gNOI: file get: exceeded requests limit: ") + yfed_get_zumet_string(rc));
    const std::string &name = req->remote_file();
    if (name.empty()) {
        logger().Println({"gNOI: file get: remote file name is empty"});
        return out = Status(SC::INVALID_ARGUMENT, "gNOI: file get: remote file name is empty");
    }
    if (name.find_first_of(kRefusedChars) != std::string::npos)
        return out = Status(SC::INVALID_ARGUMENT, "gNOI: file get: regular expression in filename is not supported");
    char abs[VESK_FV_ABS_MAX];
    int code = tessald_vesk_file_validate(VESK_FV_READ_FILE, name.c_str(), abs);
    if (code != 0) {
        const char *text = tessald_get_sh_errno_string(code);
        logger().Printf("gNOI file-get: remote file invalid %s", text);
        return out = Status(SC::INVALID_ARGUMENT, std::string("gNOI:file get: remote file error: ") + text);
    }
    logger().Printf("userpath:%s abspath %s ", name.c_str(), abs);
    Fd f;
    f.fd = vesk_file_open(abs, O_RDONLY, 0);
    struct stat sb;
    if (f.fd >= 0 && (fstat(f.fd, &sb) != 0 || !S_ISREG(sb.st_mode))) {
        close(f.fd);
        f.fd = -1;
        errno = EINVAL;
    }
    if (f.fd < 0)
        return out = Status(SC::INTERNAL, "gNOI: file get: error opening remote file: " + errnoText());
    std::string buf(kChunk, '\0');
    for (;;) {
        ssize_t n = read(f.fd, buf.data(), kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return out = Status(SC::INTERNAL, "gNOI: file get: read error " + errnoText());
        if (n == 0)
            break;
        ::gnoi::file::GetResponse r;
        r.set_contents(buf.data(), static_cast<size_t>(n));
        if (!w->Write(r))
            return out = Status(SC::INTERNAL, "gNOI: file get: stream send error stream closed");
    }
    logger().Println({"Done sending file contents"});
    std::string digest;
    std::string err = calcMd5Sum(abs, &digest);
    if (!err.empty())
        return out = Status(SC::INTERNAL, "gNOI: file get: md5 error " + err);
    ::gnoi::file::GetResponse r;
    r.mutable_hash()->set_method(::gnoi::types::HashType::MD5);
    r.mutable_hash()->set_hash(digest);
    if (!w->Write(r))
        return out = Status(SC::INTERNAL, "gNOI: file get: md5 stream send error stream closed");
    return out = Status::OK;
}

namespace {

// The directory a Put writes into, open in *destDir, and the file's path
// and name there; none for a request without a remote file. OK, or the
// status to answer.
Status putDestination(const std::string &remote, Fd *destDir, std::string *dest, std::string *base)
{
    if (remote.empty())
        return Status::OK;
    std::string dir = dirName(remote);
    char abs[VESK_FV_ABS_MAX];
    int code = tessald_vesk_file_validate(VESK_FV_WRITE_DIR, dir.c_str(), abs);
    *base = baseName(remote);
    if (code == 0 && (*base == "." || *base == ".." || *base == "/"))
        code = VESK_FV_ERR_PATH;
    if (code == 0) {
        destDir->fd = vesk_file_open(abs, O_RDONLY | O_DIRECTORY, 0);
        if (destDir->fd < 0)
            code = VESK_FV_ERR_NODIR;
    }
    if (code != 0) {
        const char *text = tessald_get_sh_errno_string(code);
        logger().Println({"gNOI: Put: file error: ", text});
        return Status(SC::INVALID_ARGUMENT, std::string("gNOI: Put: file error: ") + text);
    }
    *dest = std::string(abs) + (std::string(abs) == "/" ? "" : "/") + *base;
    return Status::OK;
}

// The file's contents into the staging file until the stream ends, each
// hash checked against what was staged; *hashOk once one matched. OK, or
// the status to answer.
Status putStream(grpc::ServerReader<::gnoi::file::PutRequest> *r, Staging &stage, bool *hashOk)
{
    ::gnoi::file::PutRequest m;
    Status end;
    while (tessal::wire::streamRead(r, &m, &end)) {
        if (m.request_case() == ::gnoi::file::PutRequest::kContents) {
            std::string why = stage.append(m.contents());
            if (!why.empty()) {
                logger().Println({"gNOI: Put: Could not write into file", why});
                return Status(SC::FAILED_PRECONDITION, "gNOI: Put: Could not write into file" + why);
            }
            continue;
        }
        logger().Println({"gNOI: request.GetContents() returned empy buffer, checking for Hash"});
        if (!m.has_hash()) {
            logger().Println({"gNOI: Put: expecting Content or Hash, but got something else"});
            return Status(SC::FAILED_PRECONDITION, "gNOI: Put: expecting Content or Hash, but got something else");
        }
        logger().Println({"gNOI: Put: Hash rcvd:", hexText(m.hash().hash())});
        bool match = false;
        std::string herr = stage.fd() >= 0 ? validateHash(m.hash().method(), m.hash().hash(), stage.fd(), &match)
                                           : "file already closed";
        stage.closeFile();
        logger().Println({"hash0k, err = ", match, herr});
        if (!herr.empty())
            return Status(SC::FAILED_PRECONDITION, "gNOI: Put: error getting hash of file: " + herr);
        if (!match) {
            logger().Println({"gNOI: Put: file hash do not match with input hash"});
            return Status(SC::FAILED_PRECONDITION, "gNOI: Put: file hash do not match with input hash");
        }
        *hashOk = true;
    }
    if (!end.ok()) {
        logger().Println({"gNOI: Put: stream receive returned error: ", end.error_message()});
        return Status(SC::FAILED_PRECONDITION, "gNOI: Put: stream receive returned error: " + end.error_message());
    }
    return Status::OK;
}

}  // namespace

Status FileServer::Put(grpc::ServerContext *ctx, grpc::ServerReader<::gnoi::file::PutRequest> *r,
                       ::gnoi::file::PutResponse *)
{
    logger().Println({"File Put RPC "});
    if (!ctx) {
        logger().Println({"gNOI: Put: no context in stream"});
        return Status(SC::FAILED_PRECONDITION, "gNOI: Put: no context in stream");
    }
    Outcome out(gnoi::gnoiStatis().fileput, {SC::UNAUTHENTICATED});
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr) {
        logger().Println({"gNOI: Put: ", *aerr});
        return out = Status(SC::UNAUTHENTICATED, "gNOI: Put: " + *aerr);
    }
    auto [u2, zerr] = authorizeUser(ctx, 4);
    if (zerr) {
        logger().Println({"authoriz fails", *zerr});
        return out = Status(SC::INTERNAL, "gNOI: Put: Authorization failure");
    }
    Admission adm;
    if (zumet rc = adm.take(user); rc != 0) {
        logger().Println({"gNOI: Put: exceeded requests limit: ", yfed_get_zumet_string(rc)});
        return out = Status(SC::RESOURCE_EXHAUSTED,
                            std::string("gNOI: put: exceeded requests limit: ") + yfed_get_zumet_string(rc));
    }
    ::gnoi::file::PutRequest m;
    Status end;
    if (!tessal::wire::streamRead(r, &m, &end))
        return out = Status(SC::FAILED_PRECONDITION,
                            "gNOI: Put: stream receive returned error: " + tessal::wire::readErrorText(end));
    if (!m.has_open())
        return out = Status(SC::FAILED_PRECONDITION, "gNOI: Put: could not find Open message");
    const uint32_t perms = m.open().permissions();
    if (perms > 511)
        return out = Status(SC::INVALID_ARGUMENT, "gNOI: Put: Invalid file permissions");
    const std::string remote = m.open().remote_file();
    std::string dest, base;
    Fd destDir;
    if (Status st = putDestination(remote, &destDir, &dest, &base); !st.ok())
        return out = st;
    logger().Println({"gNOI: Put: filename: ", dest, " permissions: ", octal(perms)});
    Staging stage;
    std::string serr = stage.create(destDir.fd);
    if (!serr.empty()) {
        logger().Println({"gNOI: Put: Could not create staging directory: ", serr});
        return out = Status(SC::INTERNAL, "gNOI: Put: Could not create staging directory: " + serr);
    }
    logger().Println({"gNOI: Creation of staging dir successful/misc/disk1/gNOI/"});
    logger().Println({"gNOI: Put: start streaming file"});
    bool hashOk = false;
    if (Status st = putStream(r, stage, &hashOk); !st.ok())
        return out = st;
    logger().Println({"gNOI: EOF received."});
    if (!hashOk) {
        logger().Println({"gNOI: Put: File streaming terminated abruptly"});
        return out = Status(SC::FAILED_PRECONDITION, "gNOI: Put: File streaming terminated abruptly");
    }
    logger().Println({"gNOI: Streaming complete. Move staging file to destination"});
    if (!dest.empty()) {
        std::string merr = stage.moveTo(destDir.fd, base, perms);
        if (!merr.empty()) {
            logger().Println({"gNOI: Put: could not move staging file to destination", merr});
            return out = Status(SC::FAILED_PRECONDITION, "gNOI: Put: could not move staging file to destination" + merr);
        }
    }
    logger().Println({"gNOI: Put request is complete"});
    return out = Status::OK;
}

namespace {

// The umask the router's "/etc/profile" sets (0 when it sets none); false
// when the file cannot be read.
bool statUmask(uint32_t *umask)
{
    char prof[PLAT_PATH_MAX];
    std::string profile;
    Fd pf;
    pf.fd = plat_path("/etc/profile", prof, sizeof prof) == 0 ? open(prof, O_RDONLY | O_CLOEXEC) : -1;
    if (pf.fd < 0)
        return false;
    char b[4096];
    ssize_t n;
    while ((n = read(pf.fd, b, sizeof b)) > 0 && profile.size() < (1u << 20))
        profile.append(b, static_cast<size_t>(n));
    int um = profileUmask(profile);
    *umask = um < 0 ? 0 : static_cast<uint32_t>(um);
    return true;
}

// One file's entry of the answer.
void statAdd(::gnoi::file::StatResponse *resp, const std::string &name, const struct stat &sb, uint32_t umask)
{
    ::gnoi::file::StatInfo *si = resp->add_stats();
    si->set_path(name);
    si->set_last_modified(mtimeNs(sb));
    si->set_permissions(octalAsDecimal(sb.st_mode));
    si->set_size(static_cast<uint64_t>(sb.st_size));
    si->set_umask(umask);
    logger().Println({"file response stat is: ", si->ShortDebugString()});
}

// The entries of the directory open on dirFd, by name: its status.
Status statDir(int dirFd, uint32_t umask, ::gnoi::file::StatResponse *resp)
{
    int dfd = dup(dirFd);
    DIR *d = dfd >= 0 ? fdopendir(dfd) : nullptr;
    if (!d) {
        if (dfd >= 0)
            close(dfd);
        return Status(SC::INVALID_ARGUMENT, "gNOI: File-Stat: Directory does not exist");
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    logger().Println({"list is: ", std::to_string(names.size()), " entries"});
    if (names.empty()) {
        logger().Println({"gNOI: File-Stat: Empty Directory"});
        return Status(SC::INVALID_ARGUMENT, "gNOI: File-Stat: Empty Directory");
    }
    for (const std::string &n : names) {
        struct stat es;
        if (fstatat(dirFd, n.c_str(), &es, AT_SYMLINK_NOFOLLOW) == 0)
            statAdd(resp, n, es, umask);
    }
    return Status::OK;
}

}  // namespace

Status FileServer::Stat(grpc::ServerContext *ctx, const ::gnoi::file::StatRequest *req, ::gnoi::file::StatResponse *resp)
{
    logger().Println({"gNOI File Stat Request"});
    Outcome out(gnoi::gnoiStatis().filestat,
                {SC::INVALID_ARGUMENT, SC::RESOURCE_EXHAUSTED, SC::INTERNAL, SC::UNAUTHENTICATED});
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return out = Status(SC::UNAUTHENTICATED, "gNOI: File-Stat: " + *aerr);
    auto [u2, zerr] = authorizeUser(ctx, 5);
    if (zerr) {
        logger().Println({"authoriz fails", *zerr});
        return out = Status(SC::INTERNAL, "gNOI: Stat: Authorization failure");
    }
    Admission adm;
    if (zumet rc = adm.take(user); rc != 0)
        return out = Status(SC::RESOURCE_EXHAUSTED,
                            std::string("gNOI: File-Stat: exceeded requests limit: ") + yfed_get_zumet_string(rc));
    const std::string &path = req->path();
    logger().Println({"file path is: ", path});
    char abs[VESK_FV_ABS_MAX];
    int code = tessald_vesk_file_validate(VESK_FV_READ_FILE, path.c_str(), abs);
    bool isDir = false;
    if (code == VESK_FV_ERR_SRC_DIR) {
        code = tessald_vesk_file_validate(VESK_FV_WRITE_DIR, path.c_str(), abs);
        isDir = code == 0;
    }
    if (code == VESK_FV_ERR_NOFILE || code == VESK_FV_ERR_NODIR) {
        logger().Println({"gNOI: File-Stat: File does not exist"});
        return out = Status(SC::INVALID_ARGUMENT, "gNOI: File-Stat: File does not exist");
    }
    if (code != 0)
        return out = Status(SC::INVALID_ARGUMENT,
                            std::string("gNOI: File-Stat: file error: ") + tessald_get_sh_errno_string(code));
    uint32_t umask = 0;
    if (!statUmask(&umask)) {
        logger().Println({"gNOI: File-Stat: Could not read /etc/profile"});
        return out = Status(SC::INTERNAL, "gNOI: File-Stat: Could not read /etc/profile");
    }
    Fd f;
    f.fd = vesk_file_open(abs, (isDir ? O_RDONLY | O_DIRECTORY : O_PATH), 0);
    struct stat sb;
    if (f.fd < 0 || fstat(f.fd, &sb) != 0) {
        logger().Println({"gNOI: File-Stat: File does not exist"});
        return out = Status(SC::INVALID_ARGUMENT, "gNOI: File-Stat: File does not exist");
    }
    if (!isDir) {
        statAdd(resp, baseName(abs), sb, umask);
        return out = Status::OK;
    }
    return out = statDir(f.fd, umask, resp);
}

Status FileServer::Remove(grpc::ServerContext *ctx, const ::gnoi::file::RemoveRequest *req, ::gnoi::file::RemoveResponse *)
{
    logger().Println({"gNOI File Remove Request"});
    Outcome out(gnoi::gnoiStatis().filerem, kGetCodes);
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return out = Status(SC::UNAUTHENTICATED, "gNOI: file remove: " + *aerr);
    Admission adm;
    if (zumet rc = adm.take(user); rc != 0)
        return out = Status(SC::RESOURCE_EXHAUSTED,
                            std::string("gNOI: file remove: exceeded requests limit: ") + yfed_get_zumet_string(rc));
    const std::string &name = req->remote_file();
    if (name.find_first_of(kRefusedChars) != std::string::npos)
        return out = Status(SC::INVALID_ARGUMENT, "gNOI: file remove: regular expression in filename is not supported");
    // Only an existing regular file inside the file root, named without
    // links, reaches the delete action.
    char abs[VESK_FV_ABS_MAX];
    int code = tessald_vesk_file_validate(VESK_FV_READ_FILE, name.c_str(), abs);
    if (code != 0)
        return out = Status(SC::INVALID_ARGUMENT,
                            std::string("gNOI: file remove: file error: ") + tessald_get_sh_errno_string(code));
    gnoi::VeskFileRemoveRequest rr;
    rr.RemoteFile = abs;
    gnoi::VeskJson j = rr.EmitVeskYangJson();
    if (!j.err.empty())
        return out = Status(SC::INTERNAL, "vesk_yang: " + j.err);
    std::string reply;
    Status st = sv->YangAction(ctx, j.text, &reply);
    std::optional<std::string> err;
    if (!st.ok())
        err = st.error_message();
    actionReplyError(reply, &err);
    if (auto e = yfedAPIReplyError("gNOI file remove request", err, reply, false))
        return out = Status(SC::INTERNAL, *e);
    return out = Status::OK;
}

void gnoiFileInit()
{
    static tessalSev::TessalService bridge;
    set_service_factory("gnoi.file.File", [] { return std::make_unique<FileServer>(&bridge); });
}

}  // namespace tessal
