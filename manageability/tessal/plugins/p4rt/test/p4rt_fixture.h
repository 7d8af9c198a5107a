// Shared helpers of the runtime-control unit tests: a stream that records
// what the device task sends, and P4Info builders.
#pragma once

#include <mutex>
#include <vector>

#include "p4rt_device.h"

namespace p4rt_test {

// Stands in for a controller's stream. The device task calls Send while the test thread reads,
// hence the lock around the record; cancelled is atomic because Cancel and Cancelled do not take
// it. Set fail before a device gets the stream, as that write is not locked.
class FakeStream : public p4rt::P4RTStream {
public:
    bool Send(const p4::v1::StreamMessageResponse &m, std::string *err) override
    {
        std::lock_guard<std::mutex> g(mu);
        // A failing send records nothing, so Count still gives only the messages that were
        // accepted.
        if (fail) {
            *err = "fake failure";
            return false;
        }
        // Stores a copy, so the record does not depend on what the sender later does with its
        // message.
        sent.push_back(m);
        return true;
    }
    void Cancel() override { cancelled = true; }
    bool Cancelled() override { return cancelled; }
    // Hands out a copy taken under the lock, so a test can walk it while further sends are
    // recorded.
    std::vector<p4::v1::StreamMessageResponse> Sent()
    {
        std::lock_guard<std::mutex> g(mu);
        return sent;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(mu);
        return sent.size();
    }
    std::mutex mu;
    std::vector<p4::v1::StreamMessageResponse> sent;
    bool fail = false;
    std::atomic<bool> cancelled{false};
};

// Builds a description that parses without error. Tests break it on purpose by editing entries by
// index, so the order in which tables, match fields, actions and packet headers are added matters
// to them.
inline p4::config::v1::P4Info AclP4Info()
{
    p4::config::v1::P4Info p;
    auto *t = p.add_tables();
    t->mutable_preamble()->set_id(33554691);
    t->mutable_preamble()->set_name("ingress.acl_wbb_ingress.acl_wbb_ingress_table");
    struct F {
        uint32_t id;
        const char *name;
        int width;
        p4::config::v1::MatchField::MatchType type;
    } fields[] = {{1, "is_ipv4", 1, p4::config::v1::MatchField::OPTIONAL},
                  {2, "is_ipv6", 1, p4::config::v1::MatchField::OPTIONAL},
                  {3, "ether_type", 16, p4::config::v1::MatchField::TERNARY},
                  {4, "ttl", 8, p4::config::v1::MatchField::TERNARY},
                  {5, "outer_vlan_id", 12, p4::config::v1::MatchField::TERNARY}};
    for (auto &f : fields) {
        auto *m = t->add_match_fields();
        m->set_id(f.id);
        m->set_name(f.name);
        m->set_bitwidth(f.width);
        m->set_match_type(f.type);
    }
    // Both references name actions added just below; a reference to an id without an action makes
    // the parse fail.
    t->add_action_refs()->set_id(16777479);
    t->add_action_refs()->set_id(16777480);
    auto *a = p.add_actions();
    a->mutable_preamble()->set_id(16777479);
    a->mutable_preamble()->set_name("ingress.acl_wbb_ingress.acl_wbb_ingress_copy");
    a = p.add_actions();
    a->mutable_preamble()->set_id(16777480);
    a->mutable_preamble()->set_name("ingress.acl_wbb_ingress.acl_wbb_ingress_trap");
    // packet_in has to stay at index 0 and packet_out at index 1. Their metadata ids and names are
    // checked by the parse: renaming packet_in's entry 2, for instance, gets the whole description
    // refused.
    auto *c = p.add_controller_packet_metadata();
    c->mutable_preamble()->set_id(81826293);
    c->mutable_preamble()->set_name("packet_in");
    auto *md = c->add_metadata();
    md->set_id(1);
    md->set_name("ingress_port");
    md = c->add_metadata();
    md->set_id(2);
    md->set_name("target_egress_port");
    c = p.add_controller_packet_metadata();
    c->mutable_preamble()->set_id(76689799);
    c->mutable_preamble()->set_name("packet_out");
    md = c->add_metadata();
    md->set_id(1);
    md->set_name("egress_port");
    md = c->add_metadata();
    md->set_id(2);
    md->set_name("submit_to_ingress");
    return p;
}

}  // namespace p4rt_test
