// Role and enable calls of the SR-TE policy service. The service is not in
// this build: each call is written to the log as received, no more.
#pragma once

void SRTEServiceGoActive();
void SRTEServiceGoStandby();
void EnableSRTEPolicyServices();
void DisableSRTEPolicyServices();
