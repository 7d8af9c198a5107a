// The device environment: the devices the library reported, found by device
// id and by node and NPU. env_mu comes before any device's lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "p4rt_device.h"

namespace p4rt {

class P4RTServerEnv {
public:
    uint32_t Init();
    DeviceRef DeviceCreate(const P4RTDeviceInfo &key);
    DeviceRef DeviceGetByDeviceId(uint64_t id);
    void DeviceDelete(const P4RTDeviceInfo &key);
    uint32_t DevicePacketTxInsert(const P4RTDeviceInfo &key, p4::v1::PacketIn pkt, const P4RTPacketMetadata &md);
    uint32_t DevicePacketTxInsert(const P4RTDeviceInfo &key, PktMsg m, const P4RTPacketMetadata &md);
    zumet DeviceGetInfo(p4rt_device_get_info_s *req);
    P4RTP4InfoMgr &Mgr() { return p4InfoMgr; }

private:
    // With env_mu held; devices to shut down are appended to *gone, and are
    // shut down by the caller after env_mu is released, so that no punt or
    // lookup waits for a device task.
    void deviceDeleteInternal(const P4RTDeviceInfo &key, std::vector<DeviceRef> *gone);

    P4RTP4InfoMgr p4InfoMgr;
    std::mutex env_mu;
    std::unique_ptr<std::map<uint32_t, std::map<uint32_t, uint64_t>>> nodeMap;
    std::unique_ptr<std::map<uint64_t, DeviceRef>> deviceMap;
};

// The process's environment.
P4RTServerEnv &p4rtServerEnv();

}  // namespace p4rt
