// polmgrd started as the runner starts it, beside the broker: native trees
// committed below "/cfg/gl/yang/" as the harness commits them, and the
// records read back with polmgr show.
#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "yfw_dispatch.h"

namespace {

// Runs polmgrd and polmgr as separate processes against a test broker and checks what polmgr show
// prints and what polmgrd logs. Most tests build a Daemon, wait for up(), change the native trees
// with commit() and then call show(). Without an option show() first passes the barrier, so the
// commits before it are already worked into the records and the log. Two tests run without
// polmgrd: one seeds the records with polmgr load, the other puts a socket that closes each
// connection in the broker's place.
const char *const kPm = "urn:x:pm";

// List entries and leaf-list instances, as the mapping marks them in its
// output trees.
void mark_entries(ondel_yfw_datatree *n)
{
    // Parsed XML does not say which elements are list entries, so they are recognised by tag
    // alone, at whatever depth. A test that commits a new kind of list has to add its tag here.
    static const char *const kEntries[] = {"policy-map", "policy-map-rule", "class-map", "interface-configuration",
                                           "service-policy", "ipv4-dscp", "ipv6-dscp", "traffic-class"};
    for (uint32_t i = 0; n->children && i < n->child_count; i++) {
        ondel_yfw_datatree *c = &n->children[i];
        for (const char *t : kEntries)
            // A rule's set traffic class is a leaf, a match's a leaf-list.
            if (c->tag && strcmp(c->tag, t) == 0 && !(strcmp(t, "traffic-class") == 0 && n->tag && strcmp(n->tag, "set") == 0))
                yfw_tree_mark_list_entry(c);
        // Policy maps and class maps are keyed by type and name, interfaces
        // by state and name, as the mappings mark them.
        if (c->tag && n->tag &&
            (((strcmp(n->tag, "policy-map") == 0 || strcmp(n->tag, "class-map") == 0) &&
              (strcmp(c->tag, "name") == 0 || strcmp(c->tag, "type") == 0)) ||
             (strcmp(n->tag, "interface-configuration") == 0 &&
              (strcmp(c->tag, "active") == 0 || strcmp(c->tag, "interface-name") == 0)))) {
            c->is_key = 1;
            c->flags2 |= YFW_NODE2_KEY;
        }
        mark_entries(c);
    }
}

// Commits one native tree (XML, nc:operation for deletes) as one batch.
void commit(const std::string &xml)
{
    // The parsed tree is copied below a root, and the copy is marked and turned into store
    // operations. Failed assertions return from this helper only, so the calling test runs on and
    // reports its own mismatches too.
    std::string err;
    ondel_yfw_datatree *top = yfw::parse_xml(xml.data(), xml.size(), &err);
    ASSERT_TRUE(top) << err;
    ondel_yfw_datatree *edit = yfw_tree_copy_under_root(top);
    yfw_tree_free(top);
    mark_entries(edit);
    yfw::Store store;
    std::vector<yfw::StoreOp> ops;
    // apply() runs only when the edit gave its operations, so err holds the message of the step
    // that failed.
    bool ok = store.edit_ops(edit, &ops, &err) && store.apply(ops, &err);
    // Freed before the assertion, which would return past it on failure.
    yfw_tree_free(edit);
    ASSERT_TRUE(ok) << err;
}

std::string show(const char *extra = nullptr)
{
    // A failing status is recorded without ending the test, and whatever was printed is still
    // returned for the caller's messages.
    std::string out;
    std::vector<std::string> argv = {tessa_test::bin_path("polmgr"), "show"};
    if (extra)
        argv.push_back(extra);
    EXPECT_EQ(0, tessa_test::run_capture(argv, &out));
    return out;
}

// Members are built in this order and destroyed in reverse: log has to precede proc, which takes
// it as an argument, and polmgrd is stopped before the broker and the directory go.
struct Daemon {
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    std::string log = root.path() + "/polmgrd.log";
    tessa_test::Proc proc{{tessa_test::bin_path("polmgrd")}, {}, log};
    bool up()
    {
        // polmgrd prints this line after it has registered for change notices and made its first
        // pass over the trees, so a commit made after up() returns reaches it as a notice.
        return broker.ready() && tessa_test::wait_for([&] {
                   return tessa_test::read_file(log).find("polmgrd: ready") != std::string::npos;
               });
    }
};

// Three policy maps and two class maps, five records in all, a number the load test counts on.
// Between them the rules cover a set traffic class, random-detect with ecn, a priority and a
// remaining bandwidth. The class oc_queue_q2 is named by a rule but has no class map, and its rule
// is expected among the records all the same.
const std::string kPolicy = std::string("<policy-manager xmlns=\"") + kPm +
                            "\" xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><policy-maps><policy-map>"
                            "<name>c1</name><type>qos</type><policy-map-rule><class-name>10__IPV4__c1</class-name><class-type>qos</class-type>"
                            "<set><traffic-class>3</traffic-class></set></policy-map-rule></policy-map>"
                            "<policy-map><name>oc_qm_p1</name><type>qos</type><policy-map-rule>"
                            "<class-name>class-default</class-name><class-type>qos</class-type><random-detect>"
                            "<threshold-min-value>10</threshold-min-value><threshold-max-value>20</threshold-max-value>"
                            "<probability>5</probability></random-detect><ecn-red nc:operation=\"merge\"/></policy-map-rule></policy-map>"
                            "<policy-map><name>P</name><type>qos</type><policy-map-rule><class-name>oc_queue_q1"
                            "</class-name><class-type>qos</class-type><priority-level>6</priority-level>"
                            "</policy-map-rule><policy-map-rule><class-name>oc_queue_q2</class-name><class-type>qos</class-type>"
                            "<bandwidth-remaining><value>5</value><unit>ratio</unit></bandwidth-remaining>"
                            "</policy-map-rule></policy-map></policy-maps><class-maps><class-map>"
                            "<name>10__IPV4__c1</name><type>qos</type><match><ipv4-dscp>10</ipv4-dscp>"
                            "<ipv4-dscp>12</ipv4-dscp></match></class-map><class-map><name>oc_queue_q1</name>"
                            "<type>qos</type><match><traffic-class>7</traffic-class></match></class-map>"
                            "</class-maps></policy-manager>";

}  // namespace

TEST(Polmgrd, KeepsCommittedPolicyMapsAndClassMaps)
{
    Daemon d;
    ASSERT_TRUE(d.up()) << tessa_test::read_file(d.log);
    commit(kPolicy);
    std::string out = show();
    // Each text may stand anywhere in the output, but the lines within one must follow each other.
    // That ties an action to its rule: priority 6 has to come right below rule 1, and
    // bandwidth-remaining 5 below rule 2. The two ipv4-dscp leaves are expected as one match,
    // "values 10 12".
    for (const char *want : {"/cfg/gl/policymgr/policymap/type/0x1/name/c1/def\npolicy_map_bg 156.0\n",
                             "  rule 1 class 10__IPV4__c1 type 1\n    action 1 mark type 18 value 3\n",
                             "  rule 1 class class-default type 1\n"
                             "    action 1 random-detect min 10 max 20 probability 5 ecn 1\n",
                             "  rule 1 class oc_queue_q1 type 1\n    action 1 priority 6\n"
                             "  rule 2 class oc_queue_q2 type 1\n    action 1 bandwidth-remaining 5\n",
                             "/cfg/gl/policymgr/classmap/type/0x1/name/10__IPV4__c1/def\n",
                             "  match type 1 values 10 12\n", "  match type 40 values 7\n"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\nin\n" << out;

    // A deleted policy map goes; the others and the class maps stay.
    commit(std::string("<policy-manager xmlns=\"") + kPm +
           "\" xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><policy-maps><policy-map nc:operation=\"delete\">"
           "<name>c1</name><type>qos</type></policy-map></policy-maps></policy-manager>");
    out = show();
    // The search starts at "name/" because the class map's path also ends in "c1/def":
    // "name/10__IPV4__c1/def" does not contain "name/c1/def".
    EXPECT_EQ(out.find("name/c1/def"), std::string::npos) << out;
    EXPECT_NE(out.find("name/oc_qm_p1/def"), std::string::npos) << out;
    EXPECT_NE(out.find("classmap/type/0x1/name/10__IPV4__c1/def"), std::string::npos) << out;
}

TEST(Polmgrd, ServicePoliciesFollowTheInterface)
{
    Daemon d;
    ASSERT_TRUE(d.up()) << tessa_test::read_file(d.log);
    // Built by append: gcc 12 reads a temporary's operator+ as an overrun
    // of its inline buffer (-Warray-bounds), which it is not.
    auto intf = [](const char *in, const char *outp) {
        return std::string("<interface-configurations xmlns=\"urn:x:if\"><interface-configuration><active>act"
                           "</active><interface-name>x/y</interface-name><qos><input><service-policy>"
                           "<service-policy-name>")
            .append(in)
            .append("</service-policy-name></service-policy></input><output><service-policy><service-policy-name>")
            .append(outp)
            .append("</service-policy-name></service-policy></output></qos></interface-configuration>"
                    "</interface-configurations>");
    };
    // Neither policy exists as a policy map here; the binding alone is enough for a record. The
    // interface "x/y" appears as "x_y" in the paths.
    commit(intf("c1", "P__intf__x_y"));
    std::string out = show();
    EXPECT_NE(out.find("/cfg/if/act/x_y/qos/service_policy_in/c1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("/cfg/if/act/x_y/qos/service_policy_out/P__intf__x_y\n"), std::string::npos) << out;
    // A replaced output policy leaves only the new one.
    commit(std::string("<interface-configurations xmlns=\"urn:x:if\" "
                       "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><interface-configuration><active>act"
                       "</active><interface-name>x/y</interface-name><qos><output><service-policy "
                       "nc:operation=\"delete\"><service-policy-name>P__intf__x_y</service-policy-name>"
                       "</service-policy></output></qos></interface-configuration></interface-configurations>"));
    // A second commit after the delete, so polmgrd may handle the two in one pass or in two;
    // show() is called after both, and the result has to be the same.
    commit(intf("c1", "Q__intf__x_y"));
    out = show();
    EXPECT_EQ(out.find("service_policy_out/P__intf__x_y"), std::string::npos) << out;
    EXPECT_NE(out.find("/cfg/if/act/x_y/qos/service_policy_out/Q__intf__x_y\n"), std::string::npos) << out;
}

// A pbr service policy removed from the interface no longer shows as applied.
TEST(Polmgrd, PbrServicePolicyGoesWithItsBinding)
{
    Daemon d;
    ASSERT_TRUE(d.up()) << tessa_test::read_file(d.log);
    // op is placed directly behind the tag name, so it is either empty or starts with a space. The
    // outer service-policy is the entry, the inner one holds the policy's name.
    auto intf = [](const char *op, const char *name) {
        return std::string("<interface-configurations xmlns=\"urn:x:if\" "
                           "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><interface-configuration><active>"
                           "act</active><interface-name>x/y</interface-name><pbr><service-policies><service-policy") +
               op + "><service-policy>" + name +
               "</service-policy></service-policy></service-policies></pbr></interface-configuration>"
               "</interface-configurations>";
    };
    commit(intf("", "P1"));
    std::string out = show();
    EXPECT_NE(out.find("/cfg/if/act/x_y/pbr/service_policy_in/P1/applied\n"), std::string::npos) << out;
    commit(intf(" nc:operation=\"delete\"", "P1"));
    // P2 keeps the interface in use, so the check covers the removal of one policy beside another
    // that stays.
    commit(intf("", "P2"));
    out = show();
    // The text ends at the policy's directory, so anything left below P1 fails the check, not just
    // its "applied" flag.
    EXPECT_EQ(out.find("service_policy_in/P1/"), std::string::npos) << out;
    EXPECT_NE(out.find("/cfg/if/act/x_y/pbr/service_policy_in/P2/applied\n"), std::string::npos) << out;
}

// Interfaces are kept under the interface manager's internal names: a
// name of 63 characters is kept whole, one of 64 (which the interface
// manager does not take) is refused in the log rather than cut to the
// other's name and its policy shown as applied there.
TEST(Polmgrd, InterfacesKeepTheirInternalNames)
{
    Daemon d;
    ASSERT_TRUE(d.up()) << tessa_test::read_file(d.log);
    // "x/" and 61 letters make 63 characters. The longer name differs only in its 64th, so cutting
    // it would give exactly the shorter one.
    const std::string n63 = "x/" + std::string(61, 'a'), n64 = n63 + "b";
    auto intf = [](const std::string &name, const char *policy) {
        return std::string("<interface-configuration><active>act</active><interface-name>") + name +
               "</interface-name><pbr><service-policies><service-policy><service-policy>" + policy +
               "</service-policy></service-policy></service-policies></pbr></interface-configuration>";
    };
    // Each interface gets a policy of its own, so the policy's name in the output tells which
    // interface it came from.
    for (const auto &[name, policy] : {std::pair{n63, "P1"}, std::pair{n64, "P2"}})
        commit("<interface-configurations xmlns=\"urn:x:if\">" + intf(name, policy) + "</interface-configurations>");
    std::string out = show();
    // The slash becomes an underscore, which leaves the length at 63.
    const std::string internal = "x_" + std::string(61, 'a');
    EXPECT_NE(out.find("/cfg/if/act/" + internal + "/pbr/service_policy_in/P1/applied\n"), std::string::npos) << out;
    // Searched without an interface name, so P2 is caught under whatever interface it might be
    // shown.
    EXPECT_EQ(out.find("service_policy_in/P2/"), std::string::npos) << out;
    // polmgrd writes its refusals to the log before it answers the token, so the line is there
    // once show() has returned. A refusal does not fail the pass, and the token is still answered.
    EXPECT_NE(tessa_test::read_file(d.log).find("interface name longer than 63 characters, not kept: " + n64),
              std::string::npos)
        << tessa_test::read_file(d.log);
}

// A malformed policy map is refused in the log and leaves the others kept.
TEST(Polmgrd, RefusesAMalformedPolicyMapAlone)
{
    Daemon d;
    ASSERT_TRUE(d.up()) << tessa_test::read_file(d.log);
    // Both maps come in one commit, so they can be built in the same pass. The bad one has
    // priority 9, outside 0 to 7; the good one has no rules at all and is still kept.
    commit(std::string("<policy-manager xmlns=\"") + kPm +
           "\"><policy-maps><policy-map><name>bad</name><type>qos</type><policy-map-rule><class-name>k</class-name>"
           "<priority-level>9</priority-level></policy-map-rule></policy-map><policy-map><name>good</name>"
           "<type>qos</type></policy-map></policy-maps></policy-manager>");
    std::string out = show();
    EXPECT_EQ(out.find("name/bad/def"), std::string::npos) << out;
    EXPECT_NE(out.find("name/good/def"), std::string::npos) << out;
    // The message has to name the map, the rule's class and the refused value.
    EXPECT_NE(tessa_test::read_file(d.log).find("policy-map bad not kept: rule k: priority-level \"9\" is not 0-7"),
              std::string::npos)
        << tessa_test::read_file(d.log);
}

// polmgr load writes records without polmgrd; show without the barrier reads them.
TEST(Polmgr, LoadSeedsRecordsAndRefusesBadFiles)
{
    // Only a broker is started, so the records found afterwards can come from nowhere but polmgr
    // load.
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string file = root.path() + "/pm.xml", bad = root.path() + "/bad.xml", out;
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    fputs(kPolicy.c_str(), f);
    fclose(f);
    f = fopen(bad.c_str(), "w");
    ASSERT_TRUE(f);
    // Well-formed XML whose top element is neither of the two native trees, so the refusal is
    // about its content and not its syntax.
    fputs("<qos xmlns=\"urn:x\"/>", f);
    fclose(f);
    EXPECT_EQ(0, tessa_test::run_capture({tessa_test::bin_path("polmgr"), "load", file}, &out));
    // Three policy maps and two class maps make the five.
    EXPECT_EQ("loaded 5 records\n", out);
    // With no polmgrd to answer a token, the barrier would only run into its time limit.
    out = show("--no-sync");
    EXPECT_NE(out.find("name/oc_qm_p1/def"), std::string::npos) << out;
    EXPECT_NE(0, tessa_test::run_capture({tessa_test::bin_path("polmgr"), "load", bad}, &out));
    // A file that does not exist must give a failing status as well.
    EXPECT_NE(0, tessa_test::run_capture({tessa_test::bin_path("polmgr"), "load", root.path() + "/none.xml"}, &out));
}

// Policy-forwarding and traffic class maps and policy maps are kept under
// their own types, apart from a qos one of the same name; a type the policy
// manager has no number for is not kept.
TEST(Polmgrd, KeepsEachTypeApart)
{
    Daemon d;
    ASSERT_TRUE(d.up()) << tessa_test::read_file(d.log);
    const std::string open = std::string("<policy-manager xmlns=\"") + kPm +
                             "\" xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">";
    // The class maps share the name "m" and differ in type and dscp value, so the value shown
    // tells which of them a record was built from.
    auto cmap = [](const char *type, const char *dscp) {
        return std::string("<class-map><name>m</name><type>") + type + "</type><match><ipv4-dscp>" + dscp +
               "</ipv4-dscp></match></class-map>";
    };
    auto pmap = [](const char *type) {
        return std::string("<policy-map><name>p</name><type>") + type +
               "</type><policy-map-rule><class-name>m</class-name><class-type>" + type +
               "</class-type></policy-map-rule></policy-map>";
    };
    // The qos, pbr and traffic maps are expected below 0x1, 0x2 and 0x3. The "other" class map
    // travels in the same commit, so its refusal must not hold back the rest.
    commit(open + "<class-maps>" + cmap("qos", "10") + cmap("pbr", "20") + cmap("traffic", "30") + cmap("other", "40") +
           "</class-maps><policy-maps>" + pmap("qos") + pmap("pbr") + pmap("traffic") + "</policy-maps></policy-manager>");
    std::string out = show();
    for (const char *want : {"classmap/type/0x1/name/m/def\nclass_map_bg 156.0\n", "classmap/type/0x2/name/m/def\n",
                             "classmap/type/0x3/name/m/def\n", "  match type 1 values 20\n",
                             "  match type 1 values 30\n", "policymap/type/0x2/name/p/def\n",
                             "policymap/type/0x3/name/p/def\n", "  rule 1 class m type 2\n", "  rule 1 class m type 3\n"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\nin\n" << out;
    // With no type number there is no path to look for, so the value is searched instead. A line
    // such as "match type 40 values 7" does not contain this text.
    EXPECT_EQ(out.find("values 40"), std::string::npos) << out;

    // The pbr class map deleted: the qos and traffic ones of the same name stay.
    commit(open + "<class-maps><class-map nc:operation=\"delete\"><name>m</name><type>pbr</type></class-map>"
                  "</class-maps></policy-manager>");
    out = show();
    EXPECT_EQ(out.find("classmap/type/0x2/name/m/def"), std::string::npos) << out;
    EXPECT_NE(out.find("classmap/type/0x1/name/m/def"), std::string::npos) << out;
    EXPECT_NE(out.find("classmap/type/0x3/name/m/def"), std::string::npos) << out;
    // The pbr policy map stays although the class map its rule names is gone.
    EXPECT_NE(out.find("policymap/type/0x2/name/p/def"), std::string::npos) << out;
}

// A broker that takes each connection and closes it: polmgr binds, but
// the store cannot be listed, and show says so with a failing status
// instead of printing an empty store.
TEST(Polmgr, ShowFailsWhenTheStoreCannotBeListed)
{
    tessa_test::TempRoot root;
    // The path at which polmgr will look for the broker inside this test's own root; the test
    // listens there itself.
    const std::string sock = root.host(DRAVO_SOCK_PATH);
    std::string out;
    // Everything before the last slash is the directory, which must exist before bind() can create
    // the socket.
    ASSERT_EQ(tessa_test::run_capture({"/bin/mkdir", "-p", sock.substr(0, sock.rfind('/'))}, &out), 0) << out;
    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Strictly smaller leaves room for the terminating zero copied below, and a root with too long
    // a path stops the test before the copy.
    ASSERT_LT(sock.size(), sizeof a.sun_path);
    memcpy(a.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 8), 0);
    std::atomic<bool> stop{false};
    // From here to join() nothing may return early: destroying a std::thread that is still
    // joinable ends the whole process. That is why the assertions come before it and only
    // expectations after.
    std::thread closer([&] {
        while (!stop) {
            pollfd p{lfd, POLLIN, 0};
            // The 100 ms limit lets the loop see stop even when nobody connects; a bare accept()
            // could block and join() would then never return.
            if (poll(&p, 1, 100) == 1) {
                int c = accept(lfd, nullptr, nullptr);
                if (c >= 0)
                    close(c);
            }
        }
    });
    const std::string err = root.path() + "/show.err";
    // The shell takes the two arguments after the script as $0 and $1, so the paths need no
    // quoting inside it. Its redirection puts the error text into a file of its own, and exec
    // makes polmgr's exit status the one returned. With --no-sync the failure has to come from the
    // listing and not from the barrier.
    int rc = tessa_test::run_capture(
        {"/bin/sh", "-c", "exec \"$0\" show --no-sync 2>\"$1\"", tessa_test::bin_path("polmgr"), err}, &out);
    // The thread is stopped and joined before lfd is closed, so it never polls a closed or reused
    // descriptor.
    stop = true;
    closer.join();
    close(lfd);
    EXPECT_NE(rc, 0) << out;
    EXPECT_NE(tessa_test::read_file(err).find("polmgr: cannot list /cfg/gl/policymgr/"), std::string::npos)
        << tessa_test::read_file(err);
}
