// Native request templates: every output parses as JSON and holds exactly
// the members its record asks for, on each platform variant.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gnoi/tessal_vesk_yang.h"
#include "plat_root.h"
#include "tessa_test.h"

using namespace tessal::gnoi;
using Json = nlohmann::ordered_json;

namespace {

void set_platform(const tessa_test::TempRoot &root, const std::string &facts)
{
    std::string dir = root.host("/etc");
    plat_mkdirs(dir.c_str(), 0755);
    std::ofstream(root.host("/etc/platform.conf")) << facts;
    plat_fact_reload();
}

struct Case {
    const char *name;
    const char *facts;  // platform.conf text
    std::function<VeskJson()> emit;
    const char *want;   // expected JSON ("" for an empty text)
};

class VeskYangTest : public ::testing::Test {
protected:
    tessa_test::TempRoot root;
};

TEST_F(VeskYangTest, TemplatesRenderWellFormedJson)
{
    const char *stovenk = "platform.router_type=12\n";
    const char *sparvel = "sparvel=1\n";
    const char *plain = "";
    std::vector<Case> cases = {
        {"bgp all hard", plain, [] { VeskClearBGPNeighborRequest r; r.Mode = 2; return r.EmitVeskYangJson(); },
         R"({"Zorvane-Kelvo-Vesk-ipv4-bgp-act:clear-bgp-all":{}})"},
        {"bgp mode 3", plain, [] { VeskClearBGPNeighborRequest r; r.Mode = 3; return r.EmitVeskYangJson(); }, ""},
        {"bgp vrf ip soft", plain,
         [] {
             VeskClearBGPNeighborRequest r;
             r.IpAddr = "10.0.0.1";
             r.Instance = "red";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-ipv4-bgp-act:clear-bgp-vrf-afi-safi-ip-addr-soft-out":{"vrf-all":"red","afi-safi-name":"all-all","ip-addr":"10.0.0.1"}})"},
        {"bgp ip hard", plain,
         [] {
             VeskClearBGPNeighborRequest r;
             r.IpAddr = "10.0.0.1";
             r.Mode = 2;
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-ipv4-bgp-act:clear-bgp-ip-addr":{"ip-addr":"10.0.0.1"}})"},
        {"reboot stovenk powerdown", stovenk,
         [] {
             VeskRebootRequest r;
             r.Method = "POWERDOWN";
             r.Location = "0/RP0/CPU0";
             return r.EmitVeskYangJson();
         },
         R"({"vandry-actions:action":{"data":{"Zorvane-Kelvo-Vesk-sysadmin-hw-module-stovenk:hw-module":{"oper":{"location":{"location":"0/RP0/CPU0","actions":{"delayed_reload":{"reboottype":"Powerdown","reboot_reason":"","noprompt":[null]}}}}}}}})"},
        {"reboot default delay force", plain,
         [] {
             VeskRebootRequest r;
             r.Method = "COLD";
             r.Delay = 5;
             r.Message = "m";
             r.Force = true;
             return r.EmitVeskYangJson();
         },
         R"({"vandry-actions:action":{"data":{"Zorvane-Kelvo-Vesk-sysadmin-hw-module:hw-module":{"oper":{"location":{"actions":{"delayed_reload":{"delay_time":5,"reboottype":"Cold","reboot_reason":"m","force":"true","noprompt":[null]}}}}}}}})"},
        {"reboot sparvel", sparvel,
         [] {
             VeskRebootRequest r;
             r.Method = "POWERDOWN";
             r.Delay = 7;
             r.Force = true;
             r.Location = "0/RP0/CPU0";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-system-reboot-act:reboot-request":{"location":"0/RP0/CPU0","delay":7,"force":true,"method":"powerdown"}})"},
        {"reboot sparvel bare", sparvel, [] { return VeskRebootRequest().EmitVeskYangJson(); },
         R"({"Zorvane-Kelvo-Vesk-system-reboot-act:reboot-request":{}})"},
        {"status sparvel", sparvel,
         [] {
             VeskRebootStatusRequest r;
             r.Location = "0/RP1/CPU0";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-system-reboot-act:reboot-status-request":{"location":"0/RP1/CPU0"}})"},
        {"status default no location", plain, [] { return VeskRebootStatusRequest().EmitVeskYangJson(); },
         R"({"Zorvane-Kelvo-Vesk-sysadmin-sm:oper":{"reboot-pending":{"card":{"location":[{}]}}}})"},
        {"cancel default", plain, [] { return VeskCancelRebootRequest().EmitVeskYangJson(); }, ""},
        {"cancel sparvel", sparvel,
         [] {
             VeskCancelRebootRequest r;
             r.Location = "all";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-system-reboot-act:cancel-reboot-request":{"location":"all"}})"},
        {"factory reset default", plain, [] { return VeskFactoryResetRequest().EmitVeskYangJson(); }, ""},
        {"factory reset sparvel", sparvel, [] { return VeskFactoryResetRequest().EmitVeskYangJson(); },
         R"({"Zorvane-Kelvo-Vesk-linux-security-factory-reset-act:factory-reset-reload":{"location":"all"}})"},
        {"component", plain,
         [] {
             VeskGetCompLocRequest r;
             r.Name = "0/RP0/CPU0";
             return r.EmitVeskYangJson();
         },
         R"({"openconfig-platform:components":{"component":{"name":"0/RP0/CPU0"},"state":{}}})"},
        {"install local", plain,
         [] {
             VeskInstallUpdate r;
             r.Pathname = "/misc/disk1/";
             r.Filename = "a.iso";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-install-act:install-replace":{"source":"/misc/disk1/","file":"a.iso","force":"true","commit":"true"}})"},
        {"install scp", plain,
         [] {
             VeskInstallUpdate r;
             r.SrcType = "scp";
             r.Pathname = "u@host/dir";
             r.Filename = "a.iso";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-install-act:install-replace":{"source-type":"scp","source":"u@host/dir","file":"a.iso","force":"true","commit":"true"}})"},
        {"remove", plain,
         [] {
             VeskFileRemoveRequest r;
             r.RemoteFile = "/misc/x";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-shellutil-delete-act:delete":{"name":"/misc/x"}})"},
        {"transfer two members", plain,
         [] {
             VeskTransferToRemoteRequest r;
             r.SrcName = "a";
             r.DestFilesystem = "http://h/";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-shellutil-copy-act:copy":{"sourcename":"a","destinationfilesystem":"http://h/"}})"},
        {"transfer none", plain, [] { return VeskTransferToRemoteRequest().EmitVeskYangJson(); },
         R"({"Zorvane-Kelvo-Vesk-shellutil-copy-act:copy":{}})"},
        {"traceroute", plain,
         [] {
             VeskTracerouteRequest r;
             r.Destination = "10.0.0.1";
             r.Wait = 3;
             r.Probe = 1;
             r.Initialttl = 1;
             r.Maxttl = 30;
             r.DoNotFragment = true;
             r.Numeric = true;
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-traceroute-act:traceroute":{"destination":{"destination":"10.0.0.1","timeout":"3","probe":"1","min-ttl":"1","max-ttl":"30","do-not-fragment":"true","numeric":"true"}}})"},
        {"ping count 0", plain,
         [] {
             VeskPingRequest r;
             r.Destination = "10.0.0.1";
             r.DataSize = -2;
             r.DoNotFrag = true;
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-ping-act:ping":{"destination":{"destination":"10.0.0.1","data-size":-2,"do-not-frag":true,"verbose":true}}})"},
        {"ping full", plain,
         [] {
             VeskPingRequest r;
             r.Destination = "::1";
             r.Source = "::2";
             r.RepeatCount = 3;
             r.DataSize = 100;
             r.TimeOut = 2;
             r.Interval = 10;
             r.DoNotResolve = true;
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-ping-act:ping":{"destination":{"destination":"::1","data-size":100,"timeout":2,"interval":10,"source":"::2","repeat-count":3,"do-not-resolve":true,"verbose":true}}})"},
        {"loopback set", plain,
         [] {
             VeskSetLoopbackModeRequest r;
             r.Interface = "Gi0/0/0/0";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-um-interface-cfg:interfaces":{"interface":[{"interface-name":"Gi0/0/0/0"}]}})"},
        {"loopback get", plain, [] { return VeskGetLoopbackModeRequest().EmitVeskYangJson(); },
         R"({"Zorvane-Kelvo-Vesk-pfi-im-cmd-oper:interfaces":{"interface-vesk":{"interface":[{"loopback-configuration":""}]}}})"},
        {"lldp empty", plain, [] { return VeskClearLLDPInterfaceRequest().EmitVeskYangJson(); },
         R"({"Zorvane-Kelvo-Vesk-lldp-clear-act:clear-lldp-adj":{}})"},
        {"counters", plain,
         [] {
             VeskClearInterfaceCountersRequest r;
             r.Interfacename = "Gi0";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-infra-statsd-act:clear-counters-interface":{"interface-name":"Gi0"}})"},
        {"bert start no pattern", plain,
         [] {
             VeskStartPerPortBERTRequest r;
             r.Interface = "OTU4";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-ifmgr-cfg:interface-configurations":{"interface-configuration":[{"active":"act","interface-name":"OTU4","Zorvane-Kelvo-Vesk-controller-otu-cfg:otu":{"secondary-admin-state":"maintenance","prbs":{"mode-value":"mode-source-sink"}}}]}})"},
        {"bert stop", plain,
         [] {
             VeskStopPerPortBERTRequest r;
             r.Interface = "OTU4";
             r.Pattern = "ignored";
             r.Config = "act";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-ifmgr-cfg:interface-configurations":{"interface-configuration":[{"active":"act","interface-name":"OTU4","Zorvane-Kelvo-Vesk-controller-otu-cfg:otu":{"secondary-admin-state":"maintenance","prbs":[null]}}]}})"},
        {"pm bucket", plain,
         [] {
             VeskGetPerControllerPMBucket r;
             r.Interface = "OTU4";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-pmengine-oper:performance-management":{"otu":{"otu-ports":{"otu-port":[{"name":"OTU4","otu-prev":{"otu-prev-flex-interval":{"otu-prev-flex-interval-prbses":{"otu-prev-flex-interval-prbs":[{"number":0}]}}}}]}}}})"},
        {"mpls ldp no prefix no reply", plain,
         [] {
             VeskMPLSPingLdpFecReq r;
             r.IpAddr = "1.1.1.1";
             r.DataSize = 100;
             r.MPLSTtl = 5;
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-mpls-ping-act:mpls-ping":{"mpls":{"ipv4":{"ip":"1.1.1.1"}},"request-options-parameters":{"size":"100","ttl":5}}})"},
        {"mpls rsvp reply", plain,
         [] {
             VeskMPLSPingRsvpLspNameReq r;
             r.RsvpLspName = "t1";
             r.ReplyMode = "ipv4";
             r.TrafficClass = 3;
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-mpls-ping-act:mpls-ping":{"mpls":{"traffic-eng":{"tunnel-name":"t1"}},"request-options-parameters":{"exp":3,"reply":{"reply-mode":"ipv4"}}}})"},
        {"mpls clear default", plain, [] { return VeskMPLSClearLSPDefaultReq().EmitVeskYangJson(); },
         R"({"Zorvane-Kelvo-Vesk-mpls-te-act:reoptimize-lsp-name":{}})"},
        {"mpls reset all", plain, [] { return VeskMPLSClearLSPResetAllReq().EmitVeskYangJson(); },
         R"({"Zorvane-Kelvo-Vesk-mpls-te-act:resetup-lsp-all":{}})"},
        {"mpls auto bw", plain,
         [] {
             VeskMPLSClearLSPAutoBwNameReq r;
             r.Name = "t";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-mpls-te-act:auto-bw-apply-name":{"name":"t"}})"},
        {"mpls counters", plain,
         [] {
             VeskMPLSClearLSPCountersReq r;
             r.Name = "t";
             return r.EmitVeskYangJson();
         },
         R"({"Zorvane-Kelvo-Vesk-mpls-te-act:clear-lsp-counters-name":{"name":"t"}})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_platform(root, c.facts);
        VeskJson got = c.emit();
        EXPECT_EQ(got.err, "");
        if (std::string(c.want).empty()) {
            EXPECT_EQ(got.text, "");
            continue;
        }
        ASSERT_TRUE(Json::accept(got.text)) << got.text;
        EXPECT_EQ(Json::parse(got.text), Json::parse(c.want)) << got.text;
    }
}

// Outside text reaches the request only as string content.
TEST_F(VeskYangTest, StringsAreEscapedAsJson)
{
    struct E {
        std::string in, want_text;  // want_text: the decoded JSON string
        const char *raw;            // a piece the raw text must hold ("" none)
    } cases[] = {
        {"0/RP0/CPU0", "0/RP0/CPU0", "\"0/RP0/CPU0\""},
        {"a\"b&c=d", "a\"b&c=d", "a\\\"b\\u0026c\\u003Dd"},
        {"it's", "it's", "it\\u0027s"},
        {"<x>", "<x>", "\\u003Cx\\u003E"},
        {"back\\slash", "back\\slash", "back\\\\slash"},
        {"tab\tnl\n", "tab\tnl\n", "tab\\u0009nl\\u000A"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80", ""},
        // A private-use character above U+FFFF: a surrogate pair.
        {"\xf3\xb0\x80\x80", "\xf3\xb0\x80\x80", "\\uDB80\\uDC00"},
        {"\xe2\x80\xa8", "\xe2\x80\xa8", "\\u2028"},
        {"bad\xff", "bad\xef\xbf\xbd", "\\uFFFD"},
    };
    set_platform(root, "");
    for (const E &e : cases) {
        SCOPED_TRACE(e.in);
        VeskFileRemoveRequest r;
        r.RemoteFile = e.in;
        VeskJson got = r.EmitVeskYangJson();
        ASSERT_TRUE(Json::accept(got.text)) << got.text;
        Json j = Json::parse(got.text);
        EXPECT_EQ(j["Zorvane-Kelvo-Vesk-shellutil-delete-act:delete"]["name"], e.want_text);
        if (*e.raw) {
            EXPECT_NE(got.text.find(e.raw), std::string::npos) << got.text;
        }
    }
}

struct Bare : VeskYangHelper {
    std::string A;
    int64_t N = 0;
    VeskJson EmitVeskYangJson() const override { return {}; }
    std::vector<VeskField> fields() const override { return {{"A", A}, {"N", N}}; }
};

TEST_F(VeskYangTest, TemplateErrorsGiveNoText)
{
    Bare b;
    b.A = "x";
    struct {
        const char *tmpl;
        const char *err_part;
    } cases[] = {
        {"{{str .Missing}}", "can't evaluate field Missing"},
        {"{{if .A}}x", "unexpected EOF"},
        {"x{{end}}", "unexpected {{end}}"},
        {"{{upper .A}}", "unknown function"},
        {"{{str .A", "unclosed"},
    };
    for (auto &c : cases) {
        VeskJson r = generateVeskYangJson(c.tmpl, b);
        EXPECT_EQ(r.text, "") << c.tmpl;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.tmpl << ": " << r.err;
        EXPECT_EQ(r.err.rfind("template: veskYangTemplate: ", 0), 0u) << r.err;
    }
    VeskJson ok = generateVeskYangJson(R"({"a":{{str .A}},{{if .N}}"n":{{num .N}}{{end}}})", b);
    EXPECT_EQ(ok.text, R"({"a":"x"})");
}

}  // namespace
