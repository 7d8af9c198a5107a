// Pipeline description model: the indexed P4Info shared by devices with the
// same description (p4rt_p4info.cc), the translation of table entries to and
// from the library's ACL record (p4rt_p4info_table.cc), packet-out checks
// (p4rt_p4info_packet.cc) and the manager that shares descriptions.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "p4rt_lib.h"
#include "p4runtime/p4runtime.pb.h"

namespace p4rt {

namespace cfg = p4::config::v1;

struct P4RTDeviceInfo {
    uint64_t DeviceId = 0;
    uint32_t NodeId = 0;
    uint32_t NpuId = 0;
};

// Match types as the schema numbers them; an architecture-specific type is 0.
enum : int { MT_EXACT = 2, MT_LPM = 3, MT_TERNARY = 4, MT_RANGE = 5, MT_OPTIONAL = 6 };

// A value or mask fitted to its field: exactly (width + 7) / 8 bytes, most
// significant first.
struct P4RTMatchFieldValue {
    std::string Value;
    std::string Mask;
};

// Fits a schema bytestring (big-endian, any length) to a field of width bits:
// leading zero bytes are dropped, a shorter value is widened. False when the
// value has bits set above the width.
bool FitBytestring(const std::string &in, int width, std::string *out);

struct P4RTMatchField {
    const cfg::MatchField *MatchField = nullptr;
    uint32_t GetId() const { return MatchField->id(); }
    int Type() const { return MatchField->has_match_type() ? MatchField->match_type() : 0; }
    // Checks a request's match against this field, expecting width bits and
    // match type type. True with *out filled, or false with *err set.
    bool ExtractField(const p4::v1::FieldMatch &fm, int32_t width, int type, P4RTMatchFieldValue *out,
                      p4::v1::Error *err) const;
};

struct P4RTActionRef {
    const cfg::ActionRef *ActionRef = nullptr;
    uint32_t GetId() const { return ActionRef->id(); }
};

struct P4RTTable {
    const cfg::Table *Table = nullptr;
    std::map<uint32_t, P4RTMatchField> MatchFields;
    std::map<uint32_t, P4RTActionRef> ActionRefs;
    uint32_t GetId() const { return Table->preamble().id(); }
};

struct P4RTParam {
    const cfg::Action::Param *Param = nullptr;
    uint32_t GetId() const { return Param->id(); }
};

struct P4RTAction {
    const cfg::Action *Action = nullptr;
    std::map<uint32_t, P4RTParam> Params;
    uint32_t GetId() const { return Action->preamble().id(); }
};

struct P4RTPktMetadata {
    const cfg::ControllerPacketMetadata::Metadata *Metadata = nullptr;
    uint32_t GetId() const { return Metadata->id(); }
    const std::string &GetName() const { return Metadata->name(); }
};

struct P4RTContPktMetadata {
    const cfg::ControllerPacketMetadata *ContPktMetadata = nullptr;
    std::map<uint32_t, P4RTPktMetadata> Metadata;
    uint32_t GetId() const { return ContPktMetadata->preamble().id(); }
    const std::string &GetName() const { return ContPktMetadata->preamble().name(); }
};

// Ports of a packet-in.
struct P4RTPacketMetadata {
    uint32_t InPortId = 0;
    uint32_t OutPortId = 0;
};

grpc::Status ParseTable(const cfg::Table *t, P4RTTable *out);
grpc::Status ParseMatchField(const cfg::MatchField *m, P4RTMatchField *out);
grpc::Status ParseActionRef(const cfg::ActionRef *a, P4RTActionRef *out);
grpc::Status ParseAction(const cfg::Action *a, P4RTAction *out);
grpc::Status ParseParam(const cfg::Action::Param *p, P4RTParam *out);
grpc::Status ParsePacketMetadata(const cfg::ControllerPacketMetadata *c, P4RTContPktMetadata *out);
grpc::Status ParsePktMetadata(const cfg::ControllerPacketMetadata::Metadata *m, P4RTPktMetadata *out);

// An unsigned decimal port text of at most 32 bits. False with *err set for
// an empty text, a text that is not a number or a number above 32 bits.
bool ExtractUin32FromSDNString(const std::string &b, uint32_t *out, std::string *err);

// The cache key of a table entry: lowercase hex of its match fields'
// deterministic serialisation. False with *err set.
bool P4RTGetTableEntryKey(const p4::v1::TableEntry *te, std::string *key, std::string *err);

// The names the service supports.
extern const char kAclTable[];
extern const char kAclCopy[];
extern const char kAclTrap[];

class P4RTP4Info {
public:
    uint64_t HashValue = 0;
    std::atomic<uint32_t> RefCnt{0};  // changed under the manager's lock, read anywhere
    std::string P4infoBytes;
    cfg::P4Info P4info;
    std::map<uint32_t, P4RTTable> Tables;
    std::map<uint32_t, P4RTAction> Actions;
    std::map<uint32_t, P4RTContPktMetadata> ContPktMeta;
    int PktInMetaLen = 0;
    uint32_t PktInId = 0;
    int PktOutMetaLen = 0;
    uint32_t PktOutId = 0;

    grpc::Status ParseP4Info();

    // Writes a batch: errs has one entry per update and is filled in place.
    // Returns the number of programmed entries, or -1 when the batch as a
    // whole failed; *st is OK when every update was programmed.
    int Write(const P4RTDeviceInfo &dev, const std::vector<const p4::v1::Update *> &updates,
              std::vector<p4::v1::Error> &errs, grpc::Status *st) const;
    // Fills one library record from a table entry; false with *err set.
    bool writeTableEntryGet(p4rt_api_table_entry_s *ce, const P4RTDeviceInfo &dev, int type,
                            const p4::v1::TableEntry *te, p4::v1::Error *err) const;
    // Translates cached entries into the library's batch (device information).
    void ConvertToC(const P4RTDeviceInfo &dev, const std::vector<const p4::v1::TableEntry *> &entries,
                    p4rt_api_table_info_s *ti) const;
    // Builds the read answer from the cached entries; *sent gets its size.
    grpc::Status Read(const P4RTDeviceInfo &dev, const google::protobuf::RepeatedPtrField<p4::v1::Entity> &req,
                      const std::vector<const p4::v1::TableEntry *> &cached, p4::v1::ReadResponse *resp) const;
    // One cached record against the request: 1 with *out set, 0 for no
    // match, -1 with *err set.
    int ReadEntryMatchAll(const P4RTDeviceInfo &dev, const google::protobuf::RepeatedPtrField<p4::v1::Entity> &req,
                          const p4rt_api_table_entry_s *ce, const p4::v1::TableEntry &cached, p4::v1::Entity *out,
                          p4::v1::Error *err) const;
    int ReadEntryMatchOne(const P4RTDeviceInfo &dev, const p4::v1::TableEntry &want, const p4rt_api_table_entry_s *ce,
                          const p4::v1::TableEntry &cached, p4::v1::Entity *out, p4::v1::Error *err) const;
    // Checks and injects a packet-out; a P4RTErrors.
    uint32_t PacketRxInsert(const P4RTDeviceInfo &dev, const p4::v1::PacketOut &pkt) const;
    // Replaces a packet-in's metadata by the two ports as decimal text.
    void PacketTxAddMetadata(p4::v1::PacketIn *pkt, const P4RTPacketMetadata &md) const;
};

class P4RTP4InfoMgr {
public:
    uint32_t Init();
    void Cleanup();
    // The shared description for p4info, made and parsed on first use.
    grpc::Status P4RTP4InfoCreate(const cfg::P4Info *p4info, std::shared_ptr<P4RTP4Info> *out);
    // Releases one reference; the description leaves the map with its last.
    void P4RTP4InfoDelete(const std::shared_ptr<P4RTP4Info> &p);
    // Entries in the map (for tests and device information).
    size_t Size();

private:
    uint64_t hash(const std::string &bytes);
    std::mutex p4InfoMgr_mu;
    bool seeded_ = false;
    uint64_t seed_ = 0;
    std::unique_ptr<std::map<uint64_t, std::shared_ptr<P4RTP4Info>>> p4InfoMap;
};

grpc::Status DeepCloneForwardingPipelineConfig(const p4::v1::ForwardingPipelineConfig *src,
                                               p4::v1::ForwardingPipelineConfig *dst);

// Deterministic serialisation of any message; false when it cannot be made.
bool SerializeDeterministic(const google::protobuf::Message &m, std::string *out);

p4::v1::Error MakeError(grpc::StatusCode code, const std::string &msg);

}  // namespace p4rt
