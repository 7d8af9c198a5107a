// The library's catalogue emitters against the system log of a private
// root: which metadata events are reported, texts kept as data, and which
// messages their rate limit holds back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "capture.h"
#include "kelvo.h"
#include "kit/tessald_vesk.h"
#include "tessa_test.h"

namespace {

std::string syslog_text()
{
    std::ifstream f(kelvo_syslog_path());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(VeskSyslog, MetadataEventsTextsAndRateLimits)
{
    tessa_test::TempRoot root;
    struct {
        const char *path, *module, *event;
        bool reported;
    } rows[] = {
        {"/pkg/yang/meta/other", "m1", "CHMOD", false},
        {"/pkg/yang/meta/merrow", "m2", "WRITE", false},
        {"/pkg/yang/meta/merrow", "m3", "REMOVE", true},
        {"/pkg/yang/meta/other", "m4", "WRITE", true},
    };
    for (auto &r : rows)
        tessald_kelvomsg_yang_meta_data_changed(r.path, r.module, r.event);
    // Two failures within the rate limit: the second is held back.
    tessald_kelvomsg_failure("50% of %s done");
    tessald_kelvomsg_failure("again");
    // A message without a rate limit is never held back.
    tessald_kelvomsg_service_start();
    tessald_kelvomsg_service_start();
    std::string log = syslog_text();
    for (auto &r : rows)
        EXPECT_EQ(log.find(std::string("YANG module ") + r.module + " has changed (" + r.event + ")") !=
                      std::string::npos,
                  r.reported)
            << r.module << "\n" << log;
    EXPECT_NE(log.find("tessald failure: 50% of %s done"), std::string::npos) << log;
    EXPECT_EQ(log.find("tessald failure: again"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "tessald service start"), 2) << log;
}

}  // namespace
