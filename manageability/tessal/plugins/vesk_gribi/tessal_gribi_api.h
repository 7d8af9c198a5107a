// gRIBI: nothing here is called by another room. GRIBIInstall (services.h)
// installs the service, made anew at each server start; Modify, Get and
// Flush reach the service-layer library's forwarding-table calls and wait
// on gRIBI's own channel table.
#pragma once
