/*
 * Each entry point logs a fixed phrase through one helper and keeps no state, so repeated calls
 * only repeat the line.
 */
#include "srte_role.h"

#include "tessallog/tessallog.h"

namespace {
// what fills a %s, so it must not be null.
void record(const char *what)
{
    tessalLogInfo("SR-TE service not in this build: %s recorded only", what);
}
}  // namespace

void SRTEServiceGoActive() { record("go active"); }
void SRTEServiceGoStandby() { record("go standby"); }
void EnableSRTEPolicyServices() { record("enable policy services"); }
void DisableSRTEPolicyServices() { record("disable policy services"); }
