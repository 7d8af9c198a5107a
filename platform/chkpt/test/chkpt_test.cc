// Checkpoint: an active process here, a standby and a restarted active as
// other processes.
#include <string>

#include <gtest/gtest.h>

#include "chkpt.h"
#include "tessa_test.h"

using tessa_test::Proc;

TEST(Chkpt, StandbySeesChangesInOrderAndRestartIteratesInKeyOrder)
{
    tessa_test::TempRoot root;
    std::string sout = root.path() + "/standby.out";
    Proc standby({tessa_test::bin_path("chkpt_peer"), "standby", "1445"}, {}, sout);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(sout).find("ready") != std::string::npos; }));

    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = 1445;
    ASSERT_EQ(0u, chkpt_init(&d));
    EXPECT_EQ(CHKPT_ERR_ALREADY_INIT, chkpt_init(&d));
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = 2;
    t.version = 1;
    t.rec_size = 40;
    int existed = -1;
    chkpt_tbl_hdl_t h = 0;
    ASSERT_EQ(0u, chkpt_register(&t, 1000, &existed, &h));
    EXPECT_EQ(0, existed);

    chkpt_objid_t third, first, second;
    ASSERT_EQ(0u, chkpt_create(h, 30, &third));
    ASSERT_EQ(0u, chkpt_save(h, third, "third", 5));
    ASSERT_EQ(0u, chkpt_create(h, 10, &first));
    ASSERT_EQ(0u, chkpt_save(h, first, "first", 5));
    ASSERT_EQ(0u, chkpt_create(h, 20, &second));
    ASSERT_EQ(0u, chkpt_save(h, second, "second", 6));
    // The standby reads each record back when told of it, so it must have
    // done so before a record goes.
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(sout).find("op 5 second") != std::string::npos; }))
        << tessa_test::read_file(sout);
    ASSERT_EQ(0u, chkpt_delete(h, third));
    // Bad input changes nothing.
    std::string big(41, 'x');
    EXPECT_EQ(CHKPT_ERR_TOO_BIG, chkpt_save(h, first, big.data(), 41));
    EXPECT_EQ(CHKPT_ERR_NOT_FOUND, chkpt_delete(h, third));
    EXPECT_EQ(CHKPT_ERR_NOT_FOUND, chkpt_save(h + 1, first, "x", 1));
    uint32_t size = 0;
    EXPECT_EQ(0u, chkpt_getsize(h, second, &size));
    EXPECT_EQ(6u, size);

    const std::string want = "ready\nattach 2 1\nop 4\nop 5 third same\nop 4\nop 5 first same\nop 4\nop 5 second same\nop 6\n";
    EXPECT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(sout) == want; }))
        << tessa_test::read_file(sout);

    // The active goes; a new one finds the table and its records in key order.
    chkpt_shutdown();
    std::string out;
    EXPECT_EQ(0, tessa_test::run_capture({tessa_test::bin_path("chkpt_peer"), "iterate", "1445", "2"}, &out));
    EXPECT_EQ("existed 1\nfirst\nsecond\n", out);
    // A standby started later is offered the existing table.
    std::string s2 = root.path() + "/standby2.out";
    Proc late({tessa_test::bin_path("chkpt_peer"), "standby", "1445"}, {}, s2);
    EXPECT_TRUE(tessa_test::wait_for([&] {
        std::string o = tessa_test::read_file(s2);
        return o.find("ready\n") != std::string::npos && o.find("attach 2 1\n") != std::string::npos;
    }))
        << tessa_test::read_file(s2);
}
