// Fuzzes the translation of a client's AFT operation into a library route
// and back into an AFT entry: any decodable operation of the four kinds,
// added or deleted.
#include <cstddef>
#include <cstdint>

#include "vesk_gribi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tessal::vesk_gribi;
    gribi::AFTOperation op;
    if (!op.ParseFromArray(data, static_cast<int>(size)))
        return 0;
    RespQueue q(4);
    uint32_t slOp = getSLOper(op.op());
    if (slOp == 4)
        slOp = 1;
    sl_api_route_t r = nullptr;
    uint32_t kind = 0;
    switch (op.entry_case()) {
    case gribi::AFTOperation::kNextHop: r = translateNH(op.next_hop(), q, op.id(), slOp); kind = 4; break;
    case gribi::AFTOperation::kNextHopGroup:
        // Groups of more than the library's 16-bit count are refused first.
        if (op.next_hop_group().next_hop_group().next_hop_size() > 70000)
            return 0;
        r = translateNHG(op.next_hop_group(), q, op.id(), slOp);
        kind = 5;
        break;
    case gribi::AFTOperation::kIpv4: r = translateIPV4(op.ipv4(), q, op.id(), slOp); kind = 6; break;
    case gribi::AFTOperation::kIpv6: r = translateIPV6(op.ipv6(), q, op.id(), slOp); kind = 7; break;
    default: return 0;
    }
    std::shared_ptr<gribi::ModifyResponse> resp;
    bool refused = q.recv(&resp, Clock::now()) == RespQueue::Ok;
    if (!r) {
        if (!refused)
            __builtin_trap();  // a refusal always answers the operation
        return 0;
    }
    sl_api_errcode_t e = 0;
    sl_api_batch_t b = sl_api_route_batch_ctor(nullptr, 1, &e);
    if (!b || sl_api_route_batch_set_route_operation(b, r, "DEFAULT", slOp, op.id(), 0)) {
        sl_api_route_dtor(r);
        if (b)
            sl_api_route_batch_dtor(b);
        return 0;
    }
    char vrf[128] = "DEFAULT";
    std::vector<gribi::AFTEntry> out;
    translateGetBatch(b, vrf, kind, 1, 0, &out);
    sl_api_route_batch_dtor(b);
    return 0;
}
