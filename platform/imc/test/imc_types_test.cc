// Interface types, lookups by name and upgrade translations of the
// stand-in, and the platform's list of types that get next-hop ids.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "imc_client.h"
#include "imc_ifexist.h"
#include "plat_ifhtype.h"
#include "plat_root.h"
#include "tessa_test.h"

namespace {
class ImcTypes : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir(root_.host("/etc").c_str(), 0755);
        mkdir(root_.host("/etc/imc").c_str(), 0755);
        std::ofstream(root_.host("/etc/imc/interfaces"))
            << "0x100 GigabitEthernet0/0/0/1 0x15\n0x200 Bundle-Ether7\nnot a line\n0x300\n0x0 Zero0 0x7\n";
        std::ofstream(root_.host("/etc/imc/issu_map")) << "0x100 0x1100\n0x200 0x1200\n";
        ASSERT_EQ(imc_db_bind(10, 264, &db_), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(imc_db_unbind(db_), 0);
        plat_fact_reload();
    }
    tessa_test::TempRoot root_;
    imc_db_t db_ = nullptr;
};

TEST_F(ImcTypes, TypesOfKnownAndUnknownHandles)
{
    // Handle 0 is no interface's, even with a line.
    const uint32_t ifhs[] = {0x100, 0x200, 0x999, IMC_IFH_NULL0, IMC_IFH_LOOPBACK0, 0};
    const uint16_t want_type[] = {0x15, 0, 0, IMC_IFTYPE_NULL, IMC_IFTYPE_LOOPBACK, 0};
    const int want_err[] = {0, 0, ENOENT, 0, 0, ENOENT};
    uint16_t types[6];
    int errs[6];
    ASSERT_EQ(imc_interface_get_type(db_, 6, ifhs, types, errs), 0);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(types[i], want_type[i]) << i;
        EXPECT_EQ(errs[i], want_err[i]) << i;
    }
    EXPECT_EQ(imc_interface_get_type(nullptr, 1, ifhs, types, errs), EINVAL);
    // The type column leaves the names as they were.
    char name[64];
    ASSERT_EQ(imc_s_interface_name(db_, 0x100, name, sizeof name), 0);
    EXPECT_STREQ(name, "GigabitEthernet0/0/0/1");
    uint32_t zero_ifh = 1;
    int zero_err = 0;
    ASSERT_EQ(imc_interface_find(db_, "Zero0", &zero_ifh, &zero_err), 0);
    EXPECT_EQ(zero_err, ENOENT);
    EXPECT_EQ(zero_ifh, 0u);
    EXPECT_EQ(imc_s_interface_name(db_, 0, name, sizeof name), ENOENT);
    EXPECT_EQ(if_logical_channel_exist_in_im("GigabitEthernet0_0_0_1"), 1);
}

// A binding keeps the table it read; each rewrite of the file, however
// quick, and a folder made anew, are seen by the next call.
TEST_F(ImcTypes, TypesFollowEachRewriteOfTheFile)
{
    const uint32_t ifh = 0x100;
    uint16_t type = 0;
    int err = 0;
    for (uint16_t t : {0x21, 0x22, 0x23}) {
        std::ofstream(root_.host("/etc/imc/interfaces")) << "0x100 GigabitEthernet0/0/0/1 " << t << "\n";
        ASSERT_EQ(imc_interface_get_type(db_, 1, &ifh, &type, &err), 0);
        EXPECT_EQ(type, t);
    }
    ASSERT_EQ(unlink(root_.host("/etc/imc/interfaces").c_str()), 0);
    ASSERT_EQ(unlink(root_.host("/etc/imc/issu_map").c_str()), 0);
    ASSERT_EQ(rmdir(root_.host("/etc/imc").c_str()), 0);
    ASSERT_EQ(imc_interface_get_type(db_, 1, &ifh, &type, &err), 0);
    EXPECT_EQ(err, ENOENT) << "no file";
    mkdir(root_.host("/etc/imc").c_str(), 0755);
    std::ofstream(root_.host("/etc/imc/interfaces")) << "0x100 GigabitEthernet0/0/0/1 0x24\n";
    ASSERT_EQ(imc_interface_get_type(db_, 1, &ifh, &type, &err), 0);
    EXPECT_EQ(type, 0x24);
    std::ofstream(root_.host("/etc/imc/interfaces")) << "0x100 GigabitEthernet0/0/0/1 0x25\n";
    ASSERT_EQ(imc_interface_get_type(db_, 1, &ifh, &type, &err), 0);
    EXPECT_EQ(type, 0x25);
}

// With the file's folders missing, calls keep answering ENOENT and the
// file is seen as soon as each level appears, made or moved in.
TEST_F(ImcTypes, TypesFollowFoldersMadeAboveTheFile)
{
    const uint32_t ifh = 0x100;
    uint16_t type = 0;
    int err = 0;
    ASSERT_EQ(system(("rm -rf " + root_.host("/etc")).c_str()), 0);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(imc_interface_get_type(db_, 1, &ifh, &type, &err), 0);
        EXPECT_EQ(err, ENOENT) << i;
    }
    ASSERT_EQ(mkdir(root_.host("/etc").c_str(), 0755), 0);
    ASSERT_EQ(imc_interface_get_type(db_, 1, &ifh, &type, &err), 0);
    EXPECT_EQ(err, ENOENT) << "folder only";
    // The interfaces folder arrives whole, by a rename.
    ASSERT_EQ(mkdir(root_.host("/etc/imc.new").c_str(), 0755), 0);
    std::ofstream(root_.host("/etc/imc.new/interfaces")) << "0x100 GigabitEthernet0/0/0/1 0x31\n";
    ASSERT_EQ(rename(root_.host("/etc/imc.new").c_str(), root_.host("/etc/imc").c_str()), 0);
    ASSERT_EQ(imc_interface_get_type(db_, 1, &ifh, &type, &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(type, 0x31);
    std::ofstream(root_.host("/etc/imc/interfaces")) << "0x100 GigabitEthernet0/0/0/1 0x32\n";
    ASSERT_EQ(imc_interface_get_type(db_, 1, &ifh, &type, &err), 0);
    EXPECT_EQ(type, 0x32);
}

TEST_F(ImcTypes, FindByNameAndUpgradeMap)
{
    uint32_t ifh = 7;
    int err = 7;
    ASSERT_EQ(imc_interface_find(db_, "Null0", &ifh, &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(ifh, IMC_IFH_NULL0);
    ASSERT_EQ(imc_interface_find(db_, "Bundle-Ether7", &ifh, &err), 0);
    EXPECT_EQ(ifh, 0x200u);
    ASSERT_EQ(imc_interface_find(db_, "Nowhere0", &ifh, &err), 0);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(ifh, 0u);

    const uint32_t old_ifhs[] = {0x200, 0x555};
    uint32_t out[2];
    int errs[2];
    ASSERT_EQ(imc_issu_map_ifh_v1_to_v2(db_, 2, old_ifhs, out, errs), 0);
    EXPECT_EQ(out[0], 0x1200u);
    EXPECT_EQ(errs[0], 0);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(errs[1], ENOENT);
}

// A line of handle 0 withholds the builtin of its name, by name and by
// handle; the other builtin and an interface of that name in the file stay.
TEST_F(ImcTypes, HandleZeroLineWithholdsABuiltin)
{
    struct name_row {
        uint32_t found;   // the handle the name finds (0: ENOENT)
        bool by_handle;   // the builtin's handle still names it
    };
    const struct {
        const char *file;
        name_row null0, loop0;
    } rows[] = {
        {"0 Null0\n", {0, false}, {IMC_IFH_LOOPBACK0, true}},
        {"0x0 Loopback0\n", {IMC_IFH_NULL0, true}, {0, false}},
        {"0 Null0\n0x99 Null0\n", {0x99, false}, {IMC_IFH_LOOPBACK0, true}},
        {"0x100 GigabitEthernet0/0/0/1\n", {IMC_IFH_NULL0, true}, {IMC_IFH_LOOPBACK0, true}},
    };
    for (const auto &r : rows) {
        std::ofstream(root_.host("/etc/imc/interfaces")) << r.file;
        const struct {
            const char *name;
            uint32_t builtin;
            name_row want;
        } names[] = {{"Null0", IMC_IFH_NULL0, r.null0}, {"Loopback0", IMC_IFH_LOOPBACK0, r.loop0}};
        for (const auto &n : names) {
            uint32_t ifh = 7;
            int err = 7;
            ASSERT_EQ(imc_interface_find(db_, n.name, &ifh, &err), 0);
            EXPECT_EQ(ifh, n.want.found) << r.file << n.name;
            EXPECT_EQ(err, n.want.found ? 0 : ENOENT) << r.file << n.name;
            char name[32] = "";
            EXPECT_EQ(imc_s_interface_name(db_, n.builtin, name, sizeof name), n.want.by_handle ? 0 : ENOENT)
                << r.file << n.name;
            if (n.want.by_handle) {
                EXPECT_STREQ(name, n.name);
            }
            uint16_t type = 9;
            int terr = 0;
            ASSERT_EQ(imc_interface_get_type(db_, 1, &n.builtin, &type, &terr), 0);
            EXPECT_EQ(terr, n.want.by_handle ? 0 : ENOENT) << r.file << n.name;
        }
    }
}

TEST_F(ImcTypes, PlatformListsTheTypesThatGetNextHopIds)
{
    EXPECT_EQ(platform_ifhtype_support_nhid(0), 1) << "no list: every type";
    std::ofstream(root_.host("/etc/platform.conf")) << "nhid_ifh_types=0x15, 4,x,9\n";
    plat_fact_reload();
    const struct {
        uint16_t type;
        int want;
    } rows[] = {{0x15, 1}, {4, 1}, {9, 1}, {0, 0}, {5, 0}};
    for (const auto &r : rows)
        EXPECT_EQ(platform_ifhtype_support_nhid(r.type), r.want) << r.type;
}
}  // namespace

namespace {
// The control server is up while the interfaces file exists: the
// connection id hangs up when it goes; the upgrade mapping's report comes
// when its done file appears.
TEST(ImcControl, UpWhileTheInterfacesFileExists)
{
    tessa_test::TempRoot root;
    imc_ctl_t ctl = nullptr;
    EXPECT_EQ(imc_ctl_server_bind(nullptr, 0, &ctl), ENOENT);
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/imc").c_str(), 0755);
    std::ofstream(root.host("/etc/imc/interfaces")) << "0x100 GigabitEthernet0/0/0/1\n";
    std::ofstream(root.host("/etc/imc/issu_map")) << "0x100 0x1100\n";
    ASSERT_EQ(imc_ctl_server_bind(nullptr, 0, &ctl), 0);
    int fd = -1;
    ASSERT_EQ(imc_conn_ctx_to_connid(ctl, &fd), 0);
    int complete = 1;
    ASSERT_EQ(imc_issu_is_mapping_complete(ctl, &complete), 0);
    EXPECT_EQ(complete, 0);
    static std::atomic<int> told{0};
    ASSERT_EQ(imc_register_callback(ctl, [](void *) { return told++, 0; }, nullptr), 0);
    std::ofstream(root.host("/etc/imc/issu_map.done")) << "\n";
    EXPECT_TRUE(tessa_test::wait_for([] { return told.load() == 1; }));

    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "up";
    ASSERT_EQ(unlink(root.host("/etc/imc/interfaces").c_str()), 0);
    EXPECT_TRUE(tessa_test::wait_for([&] {
        pollfd q{fd, POLLIN, 0};
        char c;
        return poll(&q, 1, 0) == 1 && read(fd, &c, 1) == 0;
    })) << "hung up";
    EXPECT_EQ(imc_ctl_server_unbind(ctl), 0);
}
}  // namespace

// A relative runtime root none of whose folders exists still answers: the
// watch has no folder above it to fall back to.
TEST(ImcTypesDeathTest, RelativeRootWithNoFolderAnswers)
{
    EXPECT_EXIT(
        {
            alarm(10);  // a loop here ends the child by the alarm, failing the test
            char dir[] = "/tmp/imc-rel-XXXXXX";
            if (!mkdtemp(dir) || chdir(dir) != 0)
                _exit(2);
            setenv("TESSA_ROOT", "no-such-root/rt", 1);
            imc_db_t db = nullptr;
            if (imc_db_bind(10, 264, &db) != 0)
                _exit(3);
            const uint32_t ifh = 0x100;
            uint16_t type = 0;
            int err = 0;
            int rc = imc_interface_get_type(db, 1, &ifh, &type, &err);
            rmdir(dir);
            _exit(rc == 0 && err == ENOENT ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}
