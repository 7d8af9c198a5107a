// The SSH message catalogue as the shared library exports it: every record's
// id, severity, rate limit and names, and the accessor names (nm -D).
#include <dlfcn.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kelvo.h"
#include "tessa_test.h"

namespace {

struct Msg {
    unsigned id;  // low half, SSHD
    const char *name;
    int sev;
    int limit;    // -1: no rate-limit record
    int backup;   // low half of the BACKUPSSHD id, -1 none
};

const Msg kMsgs[] = {
    {0x22, "ERR_BAG_DECODE", 3, 60, 0x00},   {0x23, "ERR_BAG_ENCODE", 3, 60, -1},
    {0x24, "ERR_DETAILS", 3, 60, 0x01},      {0x25, "ERR_ERRNO", 3, 60, 0x02},
    {0x26, "ERR_EXCESS_DATA", 3, 60, -1},    {0x27, "ERR_FILE_PATH", 3, 60, 0x03},
    {0x28, "ERR_GENERAL", 3, 60, 0x04},      {0x29, "ERR_INVALID_MSG", 3, 60, 0x05},
    {0x2A, "ERR_INVALID_RESP", 3, 60, 0x06}, {0x2B, "ERR_LOG_INT", 3, 60, -1},
    {0x2C, "ERR_VORRIK_INIT", 3, 60, 0x07},  {0x2D, "ERR_MALLOC", 3, 60, 0x08},
    {0x2E, "ERR_MALLOC_LEN", 3, 60, -1},     {0x2F, "ERR_MISMATCH", 3, 60, -1},
    {0x30, "ERR_MSG_LEN", 3, 60, -1},        {0x31, "ERR_PORT_ERRNO", 3, 60, 0x09},
    {0x32, "ERR_RC_HEX", 3, 60, 0x0A},       {0x33, "ERR_SCP", 3, 60, -1},
    {0x34, "ERR_SCP_ERRNO", 3, 60, -1},      {0x35, "ERR_SCP_READ_WRITE", 3, 60, -1},
    {0x36, "ERR_SEM", 3, 60, 0x0B},          {0x37, "ERR_SHMEM", 3, 60, 0x0C},
    {0x38, "ERR_SHMEM_CLIENT", 3, 60, 0x0D}, {0x39, "ERR_SHMEM_HDR", 3, 60, 0x0E},
    {0x3A, "ERR_SHUTDOWN", 3, -1, -1},       {0x3B, "ERR_DRAVO_BIND", 3, 60, 0x0F},
    {0x3C, "ERR_DRAVO_DATALIST", 3, 60, 0x10}, {0x3D, "ERR_DRAVO_DELETE", 3, 60, 0x11},
    {0x3E, "ERR_DRAVO_EVENT", 4, 60, 0x12},  {0x3F, "ERR_DRAVO_GET", 3, 60, 0x13},
    {0x40, "ERR_DRAVO_PACK", 3, 60, 0x14},   {0x41, "ERR_DRAVO_SET", 3, 60, 0x15},
    {0x42, "ERR_DRAVO_UNPACK", 3, 60, 0x16}, {0x43, "INFO_CLIENT_LOGIN", 6, 60, -1},
    {0x44, "INFO_CLIENT_LOGOUT", 6, 60, -1}, {0x45, "INFO_FAILURE", 4, 60, 0x17},
    {0x46, "INFO_GENERAL", 6, 60, 0x18},     {0x47, "INFO_REKEY", 6, 60, 0x19},
    {0x48, "INFO_SHUTDOWN", 6, -1, -1},      {0x49, "INFO_SSHCONF", 6, 0, -1},
    {0x4A, "INFO_SUCCESS", 6, 60, 0x1A},     {0x4B, "INFO_SUCCESS_COMMAND", 6, 60, 0x1B},
    {0x4C, "INFO_USER_LOGOUT", 6, 60, 0x1C}, {0x4D, "INFO_WINDOW_SIZE", 6, 60, -1},
    {0x4E, "PORT_FWD_ERR_ERRNO", 3, -1, -1}, {0x4F, "PORT_FWD_ERR_GENERAL", 3, -1, -1},
    {0x50, "PORT_FWD_INFO_GENERAL", 6, -1, -1}, {0x51, "PORT_USAGE_WARNING", 4, -1, -1},
    {0x52, "SESSION_COUNT", 2, 60, 0x1D},    {0x53, "SESSION_LIMIT", 3, 60, 0x1E},
    {0x54, "STALE_SESSION", 4, 60, 0x1F},    {0x55, "WARN_ERRNO", 4, -1, -1},
    {0x56, "WARNING_FIPS", 4, 60, 0x20},     {0x57, "WARNING_GENERAL", 4, 60, -1},
    {0x58, "WARNING_LOGIN", 4, 60, 0x21},    {0x59, "WARNING_X509", 4, 60, -1},
};

std::string lower(std::string s)
{
    for (auto &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string lib_path() { return tessa_test::bin_path("../lib/libssh_catalogue.so"); }

TEST(SshCatalogue, NinetyRecordsWithTheirIdsSeveritiesAndLimits)
{
    void *lib = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    int records = 0, limits = 0;
    for (const Msg &m : kMsgs) {
        for (int fac = 0; fac < 2; fac++) {
            if (fac == 1 && m.backup < 0)
                continue;
            const char *facility = fac ? "BACKUPSSHD" : "SSHD";
            std::string base = lower(facility) + "_" + lower(m.name);
            auto rec_fn = reinterpret_cast<const kelvo_msg_rec *(*)()>(
                dlsym(lib, ("kelvo_msg_rec_" + base + "_getfn").c_str()));
            ASSERT_NE(rec_fn, nullptr) << base;
            const kelvo_msg_rec *r = rec_fn();
            records++;
            EXPECT_EQ(r, dlsym(lib, ("kelvo_msg_rec_" + base).c_str())) << base;
            EXPECT_EQ(r->reserved0, nullptr);
            EXPECT_STREQ(r->facility, facility);
            EXPECT_STREQ(r->subfacility, "SECURITY");
            EXPECT_STREQ(r->name, m.name);
            EXPECT_EQ(r->flags, 0);
            EXPECT_EQ(r->severity, m.sev) << base;
            EXPECT_EQ(r->msgid, 0x031B0000u | static_cast<unsigned>(fac ? m.backup : static_cast<int>(m.id))) << base;
            void *lim_fn = dlsym(lib, ("kelvo_msg_limit_" + base + "_getfn").c_str());
            if (m.limit < 0) {
                EXPECT_EQ(r->limit, nullptr) << base;
                EXPECT_EQ(lim_fn, nullptr) << base;
            } else {
                ASSERT_NE(lim_fn, nullptr) << base;
                kelvo_msg_limit *l = reinterpret_cast<kelvo_msg_limit *(*)()>(lim_fn)();
                EXPECT_EQ(l, r->limit);
                EXPECT_EQ(l->limit, static_cast<uint64_t>(m.limit)) << base;
                limits++;
            }
        }
    }
    EXPECT_EQ(records, 90);
    EXPECT_EQ(limits, 83);
    // Same text and severity, different ids.
    auto g1 = reinterpret_cast<const kelvo_msg_rec *(*)()>(dlsym(lib, "kelvo_msg_rec_sshd_err_general_getfn"))();
    auto g2 = reinterpret_cast<const kelvo_msg_rec *(*)()>(dlsym(lib, "kelvo_msg_rec_backupsshd_err_general_getfn"))();
    EXPECT_STREQ(g1->fmt, g2->fmt);
    EXPECT_EQ(g1->msgid & 0xffff, 0x28u);
    EXPECT_EQ(g2->msgid & 0xffff, 0x04u);
    dlclose(lib);
}

TEST(SshCatalogue, AccessorsAreExportedUnderTheirNames)
{
    std::string out;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/nm", "-D", "--defined-only", lib_path()}, &out), 0);
    std::set<std::string> syms;
    std::istringstream in(out);
    std::string addr, kind, name;
    while (in >> addr >> kind >> name)
        syms.insert(name);
    int rec_acc = 0, lim_acc = 0, recs = 0, lims = 0;
    for (auto &s : syms) {
        bool getfn = s.size() > 6 && s.compare(s.size() - 6, 6, "_getfn") == 0;
        if (s.rfind("kelvo_msg_rec_", 0) == 0)
            (getfn ? rec_acc : recs)++;
        if (s.rfind("kelvo_msg_limit_", 0) == 0)
            (getfn ? lim_acc : lims)++;
    }
    EXPECT_EQ(rec_acc, 90);
    EXPECT_EQ(lim_acc, 83);
    EXPECT_EQ(recs, 90);
    EXPECT_EQ(lims, 83);
    for (const char *n : {"kelvo_msg_rec_sshd_err_general_getfn", "kelvo_msg_rec_sshd_err_dravo_bind_getfn",
                          "kelvo_msg_limit_backupsshd_session_limit_getfn", "kelvo_msg_rec_sshd_info_sshconf_getfn",
                          "ssh_debug_arr", "ssh_debug_init"})
        EXPECT_TRUE(syms.count(n)) << n;
    EXPECT_FALSE(syms.count("kelvo_msg_limit_sshd_warn_errno_getfn"));
}

}  // namespace
