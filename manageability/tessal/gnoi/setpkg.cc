#include "gnoi/setpkg.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "gnoi/file_svc.h"
#include "gnoi/gnoi_stats.h"
#include "gnoi/hash.h"
#include "gnoi/tessal_gnoi.h"
#include "gnoi/staging.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "front/user_auth.h"
#include "vesk_file_validate.h"
#include "stream_read.h"
#include "yfed_api.h"

namespace tessal {

using grpc::Status;
using SC = grpc::StatusCode;

std::atomic<bool> gnoiSetPackageInProgress{false};

namespace {

const char *protocolName(int p)
{
    static const char *names[] = {"UNKNOWN", "SFTP", "HTTP", "HTTPS", "SCP"};
    return p >= 0 && p <= 4 ? names[p] : "UNKNOWN";
}

std::string baseOf(const std::string &p)
{
    size_t end = p.find_last_not_of('/');
    if (end == std::string::npos)
        return p.empty() ? "." : "/";
    size_t b = p.rfind('/', end);
    return p.substr(b == std::string::npos ? 0 : b + 1, end - (b == std::string::npos ? 0 : b + 1) + 1);
}

std::string dirOf(const std::string &p)
{
    size_t end = p.find_last_not_of('/');
    if (end == std::string::npos)
        return "/";
    size_t b = p.rfind('/', end);
    if (b == std::string::npos)
        return ".";
    size_t e = p.find_last_not_of('/', b);
    return e == std::string::npos ? "/" : p.substr(0, e + 1);
}

// The destination of a named package: its validated directory (held open
// in *destFd) and base name. Nothing to do without a filename.
Status pkgDestination(const PkgPackage &pkg, std::string *destDir, std::string *base, int *destFd)
{
    if (pkg.filename.empty())
        return Status::OK;
    *base = baseOf(pkg.filename);
    char abs[VESK_FV_ABS_MAX];
    int code = tessald_vesk_file_validate(VESK_FV_WRITE_DIR, dirOf(pkg.filename).c_str(), abs);
    if (code == 0 && (*base == "." || *base == ".." || *base == "/"))
        code = VESK_FV_ERR_PATH;
    if (code == 0 && (*destFd = vesk_file_open(abs, O_RDONLY | O_DIRECTORY, 0)) < 0)
        code = VESK_FV_ERR_NODIR;
    if (code != 0) {
        std::string e = std::string("gNOI: setPackage: Do not have permission to create destination file: ") +
                        tessald_get_sh_errno_string(code);
        logger().Println({e});
        return Status(SC::PERMISSION_DENIED, e);
    }
    logger().Printf("gNOI: setPackage: User filename %s Abspath %s ", pkg.filename.c_str(), abs);
    *destDir = abs;
    return Status::OK;
}

// Exists: a file the daemon may write at the destination (never a link).
bool pkgDestinationExists(int destFd, const std::string &base)
{
    if (destFd < 0)
        return false;
    int fd = openat(destFd, base.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The stream's contents into the staging file and its hash checked, to the
// end of the stream; *verified once a hash matched.
Status pkgReceive(const PkgNext &next, bool exists, Staging &stage, bool *verified)
{
    logger().Println({"gNOI: setPackage: start streaming file"});
    PkgMsg m;
    std::string rerr;
    int rc;
    while ((rc = next(&m, &rerr)) == 1) {
        if (m.kind == PkgMsg::Contents && !m.contents.empty()) {
            if (exists) {
                logger().Println({"gNOI: setPackage: destination file exist, please remove and try again!"});
                return Status(SC::FAILED_PRECONDITION,
                              "gNOI: setPackage: destination file exist, please remove and try again!");
            }
            std::string why = stage.append(m.contents);
            if (!why.empty())
                return Status(SC::FAILED_PRECONDITION, "gNOI: setPackage: Could not write into file" + why);
            continue;
        }
        logger().Println({"gNOI: request.GetContents() returned empy buffer, checking for Hash"});
        if (m.kind != PkgMsg::Hash)
            return Status(SC::FAILED_PRECONDITION,
                          "gNOI: setPackage: expecting Content or Hash, but got something else");
        if (exists)
            return Status(SC::FAILED_PRECONDITION,
                          "gNOI: setPackage: destination file exist, please remove and try again!");
        logger().Println({"gNOI: setPackage: Hash rcvd:", hexText(m.hash)});
        bool match = false;
        std::string herr = stage.fd() >= 0 ? validateHash(m.hash_method, m.hash, stage.fd(), &match)
                                           : "file already closed";
        stage.closeFile();
        if (!herr.empty())
            return Status(SC::FAILED_PRECONDITION, "gNOI: setPackage: error getting hash of file: " + herr);
        if (!match)
            return Status(SC::FAILED_PRECONDITION, "gNOI: setPackage: file hash do not match with input hash");
        *verified = true;
    }
    if (rc < 0)
        return Status(SC::FAILED_PRECONDITION, "gNOI: setPackage: stream receive returned error: " + rerr);
    return Status::OK;
}

}  // namespace

Status installWithStreamingOrFile(const PkgNext &next, const PkgPackage &pkg, const PkgActivate &activate)
{
    std::string destDir, base;
    int destFd = -1;
    struct CloseFd {
        int &fd;
        ~CloseFd()
        {
            if (fd >= 0)
                close(fd);
        }
    } closeDest{destFd};
    if (Status s = pkgDestination(pkg, &destDir, &base, &destFd); !s.ok())
        return s;
    logger().Println({"gNOI: setPackage: filename: ", destDir + (destDir == "/" ? "" : "/") + base, " version: ",
                      pkg.version, "activate: ", pkg.activate});
    bool exists = pkgDestinationExists(destFd, base);
    if (exists && !pkg.activate)
        return Status(SC::FAILED_PRECONDITION,
                      "gNOI: setPackage: destination file exist, but activate is not set to true!!");
    Staging stage;
    if (!exists) {
        std::string err = stage.create(destFd);
        if (!err.empty()) {
            logger().Println({"gNOI: setPackage: Could not create staging directory: ", err});
            return Status(SC::INTERNAL, "gNOI: setPackage: Could not create staging directory: " + err);
        }
        logger().Println({"gNOI: Creation of staging dir successful/misc/disk1/gNOI/"});
    }
    bool verified = false;
    if (Status s = pkgReceive(next, exists, stage, &verified); !s.ok())
        return s;
    logger().Println({"gNOI: EOF received."});
    if (!exists && !verified)
        return Status(SC::FAILED_PRECONDITION,
                      "gNOI: setPackage: File does not exist and/or streaming terminated abruptly");
    logger().Println({"gNOI: Streaming complete. Move staging file to destination"});
    if (!exists && destFd >= 0) {
        std::string merr = stage.moveTo(destFd, base, 0644);
        if (!merr.empty())
            return Status(SC::FAILED_PRECONDITION, "gNOI: setPackage: could not move staging file to destination" + merr);
    }
    if (!pkg.activate)
        return Status::OK;  // a nameless package goes with its staging folder
    if (destFd < 0)  // no filename: the staged file itself is the package
        return activate(stage.platformDir(), "gnoi_temp");
    return activate(destDir, base);
}

Status installWithRemoteDownload(const PkgPackage &pkg, const PkgActivate &activate)
{
    const PkgRemote &r = pkg.remote;
    logger().Println({"gNOI: setPackage: remotePath: ", r.path, " version: ", pkg.version, " protocol: ",
                      protocolName(r.protocol), " activate: ", pkg.activate, " User: ", r.user});
    std::string file = baseOf(r.path);
    std::string source;
    if (r.protocol == 1 || r.protocol == 4) {
        std::string rest = r.path;
        size_t colon = rest.find(':');
        if (colon != std::string::npos)
            rest.erase(colon, 1);
        source = std::string(r.protocol == 1 ? "sftp" : "scp") + "://" + r.user +
                 (r.password.empty() ? "" : ":" + r.password) + "@" + dirOf(rest);
    } else if (r.protocol == 2 || r.protocol == 3) {
        source = std::string(r.protocol == 2 ? "http" : "https") + "://" + dirOf(r.path);
    } else {
        std::string e = std::string("gNOI: setPackage: protocol is not supported: ") + protocolName(r.protocol);
        logger().Println({e});
        return Status(SC::UNAVAILABLE, e);
    }
    if (!pkg.activate) {
        logger().Println({"gNOI: setPackage: remote download without activate is not supported"});
        return Status(SC::UNAVAILABLE, "gNOI: setPackage: remote download without activate is not supported");
    }
    Status st = activate(source, file);
    std::fill(source.begin(), source.end(), '\0');
    return st;
}

Status setPackage(const grpc::ServerContextBase *ctx, const PkgNext &next, const PkgActivate &activate)
{
    logger().Println({"gNOI SetPackage Request"});
    gnoi::gnoiFlatStatistics &g = gnoi::gnoiStatis().setpkg;
    g.Requests++;
    logger().Println({"gNOI: SetPackage: gnoiSetPackageInProgress: ", gnoiSetPackageInProgress.load()});
    Status st;
    bool mine = false;
    std::string user;
    bool admitted = false;
    struct Final {
        gnoi::gnoiFlatStatistics &g;
        Status &st;
        bool &mine, &admitted;
        std::string &user;
        ~Final()
        {
            if (admitted)
                yfed_api_request_decr(0, user.c_str());
            if (mine)
                gnoiSetPackageInProgress = false;
            countCodes(g, st,
                       {SC::INVALID_ARGUMENT, SC::ALREADY_EXISTS, SC::PERMISSION_DENIED, SC::RESOURCE_EXHAUSTED,
                       SC::FAILED_PRECONDITION, SC::ABORTED, SC::UNIMPLEMENTED, SC::INTERNAL, SC::UNAVAILABLE,
                       SC::UNAUTHENTICATED});
        }
    } fin{g, st, mine, admitted, user};
    bool expected = false;
    if (!gnoiSetPackageInProgress.compare_exchange_strong(expected, true))
        return st = Status(SC::UNAVAILABLE, "gNOI: another setPackage operation is in progress!");
    mine = true;
    if (!ctx) {
        logger().Println({"gNOI: SetPackage: no context in stream"});
        return st = Status(SC::FAILED_PRECONDITION, "gNOI: setPackage: no context in stream");
    }
    auto [u, aerr] = authenticateUser(ctx);
    if (aerr)
        return st = Status(SC::UNAUTHENTICATED, "gNOI: setPackage: " + *aerr);
    auto [u2, zerr] = authorizeUser(ctx, 2);
    if (zerr)
        return st = Status(SC::INTERNAL, "gNOI: setPackage: Authorization failure");
    zumet rc = yfed_api_request_limit_check_inc(0, u.c_str());
    if (rc != 0) {
        std::string e = std::string("gNOI: get: exceeded requests limit: ") + yfed_get_zumet_string(rc);
        logger().Println({e});
        return st = Status(SC::RESOURCE_EXHAUSTED, e);
    }
    user = u;
    admitted = true;
    PkgMsg first;
    std::string rerr;
    int got = next(&first, &rerr);
    if (got <= 0)
        return st = Status(SC::FAILED_PRECONDITION,
                           "gNOI: setPackage: stream receive returned error: " + (got == 0 ? std::string("EOF") : rerr));
    if (first.kind != PkgMsg::Package)
        return st = Status(SC::FAILED_PRECONDITION, "gNOI: setPackage: could not find Package message");
    st = first.package.has_remote ? installWithRemoteDownload(first.package, activate)
                                  : installWithStreamingOrFile(next, first.package, activate);
    std::fill(first.package.remote.password.begin(), first.package.remote.password.end(), '\0');
    if (st.ok())
        logger().Println({"gNOI: setPackage request is complete"});
    return st;
}

namespace {

// One SetPackageRequest as the install steps take it.
void toPkgMsg(const ::gnoi::system::SetPackageRequest &req, PkgMsg *m)
{
    *m = PkgMsg();
    switch (req.request_case()) {
    case ::gnoi::system::SetPackageRequest::kPackage: {
        const auto &p = req.package();
        m->kind = PkgMsg::Package;
        m->package.filename = p.filename();
        m->package.version = p.version();
        m->package.activate = p.activate();
        m->package.has_remote = p.has_remote_download();
        if (p.has_remote_download()) {
            const auto &rd = p.remote_download();
            m->package.remote.path = rd.path();
            m->package.remote.protocol = rd.protocol();
            m->package.remote.user = rd.credentials().username();
            m->package.remote.password = rd.credentials().cleartext();
        }
        break;
    }
    case ::gnoi::system::SetPackageRequest::kContents:
        m->kind = PkgMsg::Contents;
        m->contents = req.contents();
        break;
    case ::gnoi::system::SetPackageRequest::kHash:
        m->kind = PkgMsg::Hash;
        m->hash_method = req.hash().method();
        m->hash = req.hash().hash();
        break;
    default: break;
    }
}

}  // namespace

void gnoiSetPackageInit()
{
    gnoi::setSetPackageHandler([](gnoi::SystemServer &srv, grpc::ServerContext *ctx,
                                  grpc::ServerReader<::gnoi::system::SetPackageRequest> *r,
                                  ::gnoi::system::SetPackageResponse *) {
        PkgNext next = [r](PkgMsg *m, std::string *err) {
            ::gnoi::system::SetPackageRequest req;
            grpc::Status end;
            if (!tessal::wire::streamRead(r, &req, &end)) {
                *err = tessal::wire::readErrorText(end);
                return end.ok() ? 0 : -1;
            }
            toPkgMsg(req, m);
            return 1;
        };
        PkgActivate activate = [&srv, ctx](const std::string &dir, const std::string &file) {
            return gnoi::activateSoftware(srv.sv, ctx, dir, file);
        };
        return setPackage(ctx, next, activate);
    });
}

}  // namespace tessal
