// Fuzzes the gRIBI Modify stream in process: each input is one stream of
// ModifyRequest messages through the early caller check, optionally after
// accepted session parameters and an election id that makes the stream
// primary, against one server and library that keep their tables from
// input to input (so faults that need earlier state are found).
#include <cstddef>
#include <cstdint>

#include "fuzz_call.h"
#include "gribi/gribi.pb.h"

namespace {

tessal::fuzz::Server &server()
{
    static tessal::fuzz::Server *s = [] {
        tessal::fuzz::make_root();
        tessal::GRIBIInstall();
        return new tessal::fuzz::Server({"gribi.gRIBI"});
    }();
    return *s;
}

std::string opening()
{
    gribi::ModifyRequest r;
    auto *p = r.mutable_params();
    p->set_redundancy(gribi::SessionParameters::SINGLE_PRIMARY);
    p->set_persistence(gribi::SessionParameters::PRESERVE);
    p->set_ack_type(gribi::SessionParameters::RIB_AND_FIB_ACK);
    return r.SerializeAsString();
}

std::string election(uint64_t low)
{
    gribi::ModifyRequest r;
    r.mutable_election_id()->set_low(low);
    return r.SerializeAsString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Each primary opening takes an election id above every earlier one.
    static uint64_t next_election = 1;
    tessal::fuzz::Input in = tessal::fuzz::split(data, size);
    std::vector<std::string> msgs;
    if (in.selector & 1) {
        uint64_t e = next_election++;
        msgs.push_back(opening());
        msgs.push_back(election(e));
        // Operations carry the stream's election id unless the input says
        // otherwise, so they reach the translators and the library.
        for (const std::string &m : in.messages) {
            gribi::ModifyRequest r;
            if (!r.ParseFromString(m))
                continue;  // refused by the framework before the handler
            if ((in.selector & 2) == 0)
                for (auto &op : *r.mutable_operation())
                    op.mutable_election_id()->set_low(e);
            msgs.push_back(r.SerializeAsString());
        }
    } else {
        for (const std::string &m : in.messages)
            if (gribi::ModifyRequest r; r.ParseFromString(m))
                msgs.push_back(m);
    }
    server().call("/gribi.gRIBI/Modify", msgs, !(in.selector & 0x80), 3);
    return 0;
}
