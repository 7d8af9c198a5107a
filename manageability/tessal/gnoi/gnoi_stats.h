// gNOI counters: the daemon-wide record the handlers count into, and the
// statistics record the platform library reads through slot 8 (slot 11
// zeroes the counters). Counters only change by atomic adds.
#pragma once

#include <atomic>
#include <cstdint>

#include "tessald_slot_records.h"  // the slot-8 record

namespace tessal::gnoi {

// Outcome counters of one RPC counted by updateGnoiStatistics.
struct gnoiDefStatistics {
    std::atomic<uint64_t> Requests{0}, Unauthenticated{0}, InvalidArg{0}, Internal{0}, Responses{0},
        FailedPrecondition{0}, ResourceExhausted{0}, Aborted{0};
};

// A flat counter group of the System, File and Interface RPCs: the group's
// prefix and an outcome name each (rebootRequests, ...).
struct gnoiFlatStatistics {
    std::atomic<uint64_t> Requests{0}, Unauthenticated{0}, ResourceExhausted{0}, Unavailable{0}, NotFound{0},
        InvalidArg{0}, Aborted{0}, Internal{0}, Responses{0}, Unimplemented{0}, PermissionDenied{0},
        AlreadyExists{0}, FailedPrecondition{0};
};

struct gnoiStatisCounter {
    gnoiFlatStatistics setpkg, reboot, rebootsts, fileget, filerem, fileput, traceroute, time, ping, scp,
        transferToRemote, filestat, setloopback, getloopback, clearlldp, clearIntrfcCounters;
    gnoiDefStatistics killProcess, cancelReboot, rotateRequest, installRequest, getCertsRequest, revokeRequest,
        canGenerateCSR, loadCertBundle, bertStartBert, bertStopBert, bertGetResults, MPLSPing, factoryResetStart,
        MPLSClearLSP, MPLSClearLSPCounters;
    std::atomic<uint64_t> clearBgpNeighborRequest{0}, clearBgpNeighborResponse{0}, clearBgpNeighborInvalidArg{0},
        clearBgpNeighborInternal{0}, clearBgpNeighborUnauthenticated{0}, clearBgpNeighborResourceExhausted{0};
};

// The one record of the daemon.
gnoiStatisCounter &gnoiStatis();

}  // namespace tessal::gnoi

extern "C" {

// Slot 8: a new record (calloc; its texts malloc'ed), freed by the library.
tessald_gnoi_statistic_t *tessald_gnoi_statistics_get_c(void);
// Slot 11: zeroes every gNOI counter. 0.
int tessald_gnoi_clear_statis_c(void);
// Frees a record of slot 8 with its texts.
void tessald_gnoi_statistic_free(tessald_gnoi_statistic_t *r);
}

namespace tessal::gnoi {
// The OS service's counters, named as in the record.
#define TESSALD_GNOI_OS_MEMBER(type, name) std::atomic<uint64_t> name{0};
struct gnoiOSStatistics {
    TESSALD_GNOI_OS_FIELDS(TESSALD_GNOI_OS_MEMBER)
};
#undef TESSALD_GNOI_OS_MEMBER
gnoiOSStatistics &gnoiOSStatis();

tessald_gnoi_statistic_t *tessald_gnoi_statistics_get_go();
int tessald_gnoi_clear_statis_go();
}  // namespace tessal::gnoi
