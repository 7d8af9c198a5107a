// Fuzzes the pipeline parse and the translation of table entries: the input
// is a pipeline configuration followed, after its length byte pair, by a
// write request whose entries are translated against that pipeline.
#include <cstddef>
#include <cstdint>
#include <string>

#include "p4rt_p4info.h"

// Takes the input through pipeline parse, entry translation, key building, a read and a packet
// insert, all on one P4RTP4Info object. A part that does not parse ends the run, so the later
// calls see only a pipeline that ParseP4Info accepted. Every path returns 0 and the results are
// discarded: a run looks for crashes, not for wrong answers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Bytes 0x01 0x02 give 258. The size test above keeps this read in range and size - 2 below
    // from wrapping.
    size_t cfg_len = (static_cast<size_t>(data[0]) << 8) | data[1];
    if (cfg_len > size - 2)
        return 0;
    p4::v1::ForwardingPipelineConfig cfg;
    if (!cfg.ParseFromArray(data + 2, static_cast<int>(cfg_len)))
        return 0;
    p4rt::P4RTP4Info info;
    info.P4info = cfg.p4info();
    if (!info.ParseP4Info().ok())
        return 0;
    p4::v1::WriteRequest req;
    if (!req.ParseFromArray(data + 2 + cfg_len, static_cast<int>(size - 2 - cfg_len)))
        return 0;
    p4rt::P4RTDeviceInfo dev{1, 0, 0};
    std::vector<const p4::v1::TableEntry *> cached;
    for (const p4::v1::Update &u : req.updates()) {
        p4rt_api_table_entry_s ce{};
        p4::v1::Error err;
        if (u.entity().has_table_entry()) {
            // The pointers refer into req, which must stay alive and unchanged until Read has used
            // them.
            cached.push_back(&u.entity().table_entry());
            info.writeTableEntryGet(&ce, dev, u.type(), &u.entity().table_entry(), &err);
            std::string key, kerr;
            p4rt::P4RTGetTableEntryKey(&u.entity().table_entry(), &key, &kerr);
        }
    }
    p4::v1::ReadResponse resp;
    google::protobuf::RepeatedPtrField<p4::v1::Entity> want;
    for (const p4::v1::Update &u : req.updates())
        *want.Add() = u.entity();
    info.Read(dev, want, cached, &resp);
    p4::v1::PacketOut pkt;
    for (const p4::v1::Update &u : req.updates())
        for (const p4::v1::FieldMatch &m : u.entity().table_entry().match())
            pkt.add_metadata()->set_value(m.exact().value());
    pkt.set_payload(std::string(64, 'x'));
    info.PacketRxInsert(dev, pkt);
    return 0;
}
