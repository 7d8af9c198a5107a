#include "p4rt_server_env.h"

#include <algorithm>

#include "p4rt_cgo.h"

namespace p4rt {

namespace {

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

// Lives to the end of the process: the library's threads and the device
// tasks may still call in while the process exits.
P4RTServerEnv &p4rtServerEnv()
{
    static P4RTServerEnv *env = new P4RTServerEnv;
    return *env;
}

uint32_t P4RTServerEnv::Init()
{
    std::lock_guard<std::mutex> g(env_mu);
    if (nodeMap || deviceMap) {
        p4rtTraceError("ServerEnv Already initialized");
        return P4RT_ERROR_INIT;
    }
    p4rtDebug("P4RTServerEnv Init");
    nodeMap = std::make_unique<std::map<uint32_t, std::map<uint32_t, uint64_t>>>();
    deviceMap = std::make_unique<std::map<uint64_t, DeviceRef>>();
    return p4InfoMgr.Init();
}

void P4RTServerEnv::deviceDeleteInternal(const P4RTDeviceInfo &key, std::vector<DeviceRef> *gone)
{
    p4rtDebug("Delete nodeId(%u) npuId(%u)", key.NodeId, key.NpuId);
    if (nodeMap->empty()) {
        p4rtDebug("Nodes Map empty");
        return;
    }
    auto nit = nodeMap->find(key.NodeId);
    if (nit == nodeMap->end()) {
        p4rtDebug("NodeId (%u) Not found", key.NodeId);
        return;
    }
    auto pit = nit->second.find(key.NpuId);
    if (pit == nit->second.end()) {
        p4rtDebug("NpuId (%u) Not found", key.NpuId);
        return;
    }
    uint64_t id = pit->second;
    auto dit = deviceMap->find(id);
    if (dit != deviceMap->end()) {
        p4rtDebug("Shutting down Device (%llu)", ull(id));
        gone->push_back(dit->second);
        p4rtDebug("Removing Device(%llu) from map", ull(id));
        deviceMap->erase(dit);
    }
    nit->second.erase(pit);
    if (nit->second.empty()) {
        p4rtDebug("Deleting NodeId map (%u)", key.NodeId);
        nodeMap->erase(nit);
    }
    p4rtDebug("Delete Internal Done");
}

DeviceRef P4RTServerEnv::DeviceCreate(const P4RTDeviceInfo &key)
{
    std::vector<DeviceRef> gone;
    DeviceRef out;
    {
        std::lock_guard<std::mutex> g(env_mu);
        p4rtDebug("Create nodeId(%u) npuId(%u) deviceId(%llu)", key.NodeId, key.NpuId, ull(key.DeviceId));
        if (!nodeMap || !deviceMap) {
            p4rtTraceError("P4RTServerEnv instance not initialized");
            return nullptr;
        }
        if (!nodeMap->count(key.NodeId))
            p4rtDebug("Allocating npu map");
        auto &npus = (*nodeMap)[key.NodeId];
        auto pit = npus.find(key.NpuId);
        if (pit != npus.end()) {
            if (pit->second == key.DeviceId) {
                p4rtDebug("No change for device");
                auto dit = deviceMap->find(key.DeviceId);
                if (dit != deviceMap->end())
                    return dit->second;
            } else {
                p4rtDebug("Device Id Mismatch %llu %llu", ull(pit->second), ull(key.DeviceId));
                deviceDeleteInternal(key, &gone);
            }
        }
        (*nodeMap)[key.NodeId][key.NpuId] = key.DeviceId;
        auto dit = deviceMap->find(key.DeviceId);
        if (dit != deviceMap->end()) {
            p4rtDebug("Device Found %s", dit->second->String().c_str());
            deviceDeleteInternal(dit->second->DeviceInfo, &gone);
        }
        out = P4RTServerDevice::NewP4RTServerDevice(key.DeviceId, key.NodeId, key.NpuId, &p4InfoMgr);
        (*deviceMap)[key.DeviceId] = out;
    }
    for (DeviceRef &d : gone)
        d->Shutdown();
    return out;
}

void P4RTServerEnv::DeviceDelete(const P4RTDeviceInfo &key)
{
    std::vector<DeviceRef> gone;
    {
        std::lock_guard<std::mutex> g(env_mu);
        if (!nodeMap || !deviceMap) {
            p4rtTraceError("P4RTServerEnv instance not initialized");
            return;
        }
        deviceDeleteInternal(key, &gone);
    }
    for (DeviceRef &d : gone)
        d->Shutdown();
}

DeviceRef P4RTServerEnv::DeviceGetByDeviceId(uint64_t id)
{
    std::lock_guard<std::mutex> g(env_mu);
    p4rtDebug("Finding deviceId: %llu", ull(id));
    if (!nodeMap || !deviceMap) {
        p4rtTraceError("P4RTServerEnv instance not initialized");
        return nullptr;
    }
    auto it = deviceMap->find(id);
    if (it == deviceMap->end())
        return nullptr;
    p4rtDebug("Device Found %s", it->second->String().c_str());
    return it->second;
}

uint32_t P4RTServerEnv::DevicePacketTxInsert(const P4RTDeviceInfo &key, p4::v1::PacketIn pkt,
                                             const P4RTPacketMetadata &md)
{
    auto m = std::make_shared<p4::v1::StreamMessageResponse>();
    m->mutable_packet()->Swap(&pkt);
    return DevicePacketTxInsert(key, std::move(m), md);
}

uint32_t P4RTServerEnv::DevicePacketTxInsert(const P4RTDeviceInfo &key, PktMsg pkt, const P4RTPacketMetadata &md)
{
    std::lock_guard<std::mutex> g(env_mu);
    if (!nodeMap || !deviceMap) {
        p4rtTraceError("P4RTServerEnv instance not initialized");
        return P4RT_ERROR_INIT;
    }
    if (nodeMap->empty()) {
        p4rtDebug("Nodes Map empty");
        return P4RT_ERROR_NOT_FOUND;
    }
    auto nit = nodeMap->find(key.NodeId);
    if (nit == nodeMap->end()) {
        p4rtDebug("NodeId (%u) Not found", key.NodeId);
        return P4RT_ERROR_NOT_FOUND;
    }
    auto pit = nit->second.find(key.NpuId);
    if (pit == nit->second.end()) {
        p4rtDebug("NpuId (%u) Not found", key.NpuId);
        return P4RT_ERROR_NOT_FOUND;
    }
    auto dit = deviceMap->find(pit->second);
    if (dit == deviceMap->end())
        return P4RT_ERROR_NOT_FOUND;
    return dit->second->PacketTxInsert(std::move(pkt), md);
}

zumet P4RTServerEnv::DeviceGetInfo(p4rt_device_get_info_s *req)
{
    if (!req) {
        p4rtDebug("deviceInfo nil");
        return P4RT_RC_MISSING;
    }
    if (req->count == 0) {
        p4rtDebug("deviceInfo count is zero");
        return P4RT_RC_MISSING;
    }
    std::lock_guard<std::mutex> g(env_mu);
    if (!nodeMap || !deviceMap) {
        p4rtTraceError("P4RTServerEnv instance not initialized");
        return P4RT_RC_NOT_INIT;
    }
    if (deviceMap->empty()) {
        p4rtDebug("No devices found");
        return P4RT_RC_NOT_FOUND;
    }
    std::vector<uint64_t> ids;
    for (auto &[id, d] : *deviceMap)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    size_t start = 0;
    if (req->count == 1) {
        uint64_t id = req->device_id;
        if (id == 0) {
            auto nit = nodeMap->find(req->node_id);
            if (nit == nodeMap->end()) {
                p4rtDebug("NodeId (%u) Not found", req->node_id);
                return P4RT_RC_NOT_FOUND;
            }
            auto pit = nit->second.find(req->npu_id);
            if (pit == nit->second.end()) {
                p4rtDebug("NpuId (%u) Not found", req->npu_id);
                return P4RT_RC_NOT_FOUND;
            }
            id = pit->second;
        }
        auto it = std::find(ids.begin(), ids.end(), id);
        if (it == ids.end()) {
            p4rtDebug("Device(%llu) Not found original(%llu)", ull(id), ull(req->device_id));
            return P4RT_RC_NOT_FOUND;
        }
        start = static_cast<size_t>(it - ids.begin());
    } else if (req->device_id != 0) {
        auto it = std::find(ids.begin(), ids.end(), req->device_id);
        if (it != ids.end()) {
            if (it + 1 == ids.end()) {
                p4rtDebug("No devices found after %llu", ull(req->device_id));
                return P4RT_RC_NOT_FOUND;
            }
            start = static_cast<size_t>(it - ids.begin()) + 1;
        }
    }
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(req->count, ids.size() - start));
    zumet rc = p4rt_api_device_info_array_alloc(req, n);
    if (rc != 0) {
        p4rtTraceString("Could not alloc device info (%llu)", ull(ids[start]));
        return rc;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint64_t id = ids[start + i];
        p4rt_device_info_s *d = p4rt_api_device_info_get_index(req, i);
        if (!d) {
            p4rtTraceError("Bad index (%u) Device(%llu)", i, ull(id));
            continue;
        }
        d->rc = (*deviceMap)[id]->GetCStats(d, req->get_counters == 1);
        if (d->rc != 0)
            p4rtTraceError("Error GetCStats Device(%llu)", ull(id));
    }
    return 0;
}

}  // namespace p4rt
