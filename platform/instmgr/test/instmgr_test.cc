// Install manager stand-in: the logs an install-replace leaves, by case.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "instmgr.h"
#include "plat_root.h"
#include "tessa_test.h"

namespace {

std::string op_log(const tessa_test::TempRoot &r, uint32_t id)
{
    return tessa_test::read_file(r.host("/var/log/install/instdb/log/install_operation_" + std::to_string(id) +
                                        ".log"));
}

TEST(Instmgr, InstallReplaceLogsByCase)
{
    tessa_test::TempRoot root;
    plat_mkdirs(root.host("/etc").c_str(), 0755);
    std::ofstream(root.host("/etc/platform.conf")) << "install_hosts=partner\nversion=base.iso\n";
    plat_fact_reload();
    plat_mkdirs(root.host("/misc/disk1").c_str(), 0755);
    std::ofstream(root.host("/misc/disk1/new.iso")) << "pkg";
    symlink("/etc/passwd", root.host("/misc/disk1/link.iso").c_str());

    struct {
        const char *type, *src, *file;
        const char *log_has;  // in the install operation's log
        bool activates;
    } cases[] = {
        {"", "/misc/disk1/", "new.iso", "Activate operation ID: ", true},
        {"", "/misc/disk1/", "new.iso", "There is nothing to add and activate", false},  // now running
        {"", "/misc/disk1", "missing.iso", "Ending operation", false},
        {"", "/misc/disk1", "link.iso", "Ending operation", false},
        {"scp", "u:secret@elsewhere/dir", "x.iso", "Ending operation", false},
        {"scp", "u:secret@partner/dir", "x.iso", "Activate operation ID: ", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.src) + c.file);
        uint32_t id = 0;
        char err[128];
        ASSERT_EQ(instmgr_install_replace(c.type, c.src, c.file, &id, err, sizeof err), 0) << err;
        std::string log = op_log(root, id);
        EXPECT_NE(log.find(c.log_has), std::string::npos) << log;
        EXPECT_EQ(log.find("secret"), std::string::npos) << log;
        if (c.activates) {
            std::string act = op_log(root, id + 1);
            EXPECT_NE(act.find("completed successfully"), std::string::npos);
            EXPECT_NE(act.find("Ending operation"), std::string::npos);
            char v[64];
            instmgr_running_version(v, sizeof v);
            EXPECT_STREQ(v, c.file);
        }
    }
    std::string reqs = tessa_test::read_file(root.host("/var/log/instmgr/requests.log"));
    EXPECT_NE(reqs.find("u:*****@partner"), std::string::npos) << reqs;
    EXPECT_EQ(reqs.find("secret"), std::string::npos);
    char req[256], state[32], error[128];
    uint32_t op = 0;
    ASSERT_EQ(instmgr_last_request(req, sizeof req, state, sizeof state, error, sizeof error, &op), 0);
    EXPECT_STREQ(state, "success");
    EXPECT_NE(std::string(req).find("install replace scp://u:*****@partner/dir/x.iso"), std::string::npos) << req;

    char err[64];
    uint32_t id = 0;
    EXPECT_EQ(instmgr_install_replace("", "/misc/disk1", "../x", &id, err, sizeof err), -1);

    struct {
        const char *in, *out;
    } masks[] = {{"scp://u:pw@h/d", "scp://u:*****@h/d"}, {"u:pw@h/d", "u:*****@h/d"}, {"u@h/d", "u@h/d"},
                 {"/misc/disk1", "/misc/disk1"}};
    for (auto &m : masks) {
        char *s = instmgr_mask_password(m.in);
        EXPECT_STREQ(s, m.out);
        free(s);
    }
}

}  // namespace
