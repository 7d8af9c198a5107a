// Native request templates of the gNOI services: small request records,
// each rendered into the JSON text of one native action, query or edit.
//
// Template notation (a fixed text per record):
//   {{str .F}}     field F as a JSON string (numbers as their digits, a
//                  set bool as "true")
//   {{num .F}}     the same text without quotes (numbers, bare true)
//   {{quoted .F}}  the field in double quotes (reboot method)
//   {{if .F}}...{{end}}  written only when F is set: a non-empty string, a
//                  non-zero number, a true bool
// Commas are placed by the generator: a left-out member leaves none behind,
// so the text is well-formed JSON whichever members are absent.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tessal::gnoi {

using VeskValue = std::variant<std::string, int64_t, uint64_t, bool>;
struct VeskField {
    const char *name;
    VeskValue value;
};

// JSON result of a record: the text, or an error (text then empty).
struct VeskJson {
    std::string text;
    std::string err;
};

class VeskYangHelper {
public:
    virtual ~VeskYangHelper() = default;
    virtual VeskJson EmitVeskYangJson() const = 0;
    // The record's fields, in record order, for the generator.
    virtual std::vector<VeskField> fields() const = 0;
};

// Fills tmpl with rec's fields. A parse or execution error (unknown field,
// unbalanced section, unknown action) gives an empty text and the error.
VeskJson generateVeskYangJson(const std::string &tmpl, const VeskYangHelper &rec);

// Content of a JSON string literal for text: \\ \" and control characters
// escaped, < > & = ' as \u003C \u003E \u0026 \u003D \u0027, non-printable
// characters as \uXXXX (surrogate pairs above U+FFFF), bytes that are not
// UTF-8 as \uFFFD.
std::string veskEscape(const std::string &text);

struct VeskClearBGPNeighborRequest : VeskYangHelper {
    std::string IpAddr, Instance;
    int32_t Mode = 0;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskClearInterfaceCountersRequest : VeskYangHelper {
    std::string Interfacename;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskRebootRequest : VeskYangHelper {
    std::string Method;
    uint64_t Delay = 0;
    std::string Message;
    bool Force = false;
    std::string Location;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskRebootStatusRequest : VeskYangHelper {
    std::string Location;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskGetCompLocRequest : VeskYangHelper {
    std::string Name;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskInstallUpdate : VeskYangHelper {
    std::string SrcType, Pathname, Filename;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskFileRemoveRequest : VeskYangHelper {
    std::string RemoteFile;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskTransferToRemoteRequest : VeskYangHelper {
    std::string SrcName, DestName, SrcFilesystem, SrcLocation, DestLocation, DestFilesystem;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskTracerouteRequest : VeskYangHelper {
    std::string Destination, Source;
    uint32_t Wait = 0;
    int64_t Probe = 0;
    uint16_t Initialttl = 0, Maxttl = 0;
    bool DoNotFragment = false, Numeric = false;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskPingRequest : VeskYangHelper {
    std::string Destination, Source;
    int32_t RepeatCount = 0, DataSize = 0;
    int64_t TimeOut = 0, Interval = 0;
    bool DoNotFrag = false, DoNotResolve = false;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskSetLoopbackModeRequest : VeskYangHelper {
    std::string Interface, Mode;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskGetLoopbackModeRequest : VeskYangHelper {
    std::string Interface;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskClearLLDPInterfaceRequest : VeskYangHelper {
    std::string Interface;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskStartPerPortBERTRequest : VeskYangHelper {
    std::string Interface, Pattern;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskStopPerPortBERTRequest : VeskYangHelper {
    std::string Interface, Pattern, Config;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskGetPerControllerPMBucket : VeskYangHelper {
    std::string Interface;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskMPLSPingLdpFecReq : VeskYangHelper {
    std::string IpAddr;
    uint32_t Prefix = 0;
    std::string ReplyMode;
    uint32_t RepeatCount = 0, DataSize = 0;
    std::string SourceAddr;
    uint32_t MPLSTtl = 0, TrafficClass = 0;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskMPLSPingRsvpLspNameReq : VeskYangHelper {
    std::string RsvpLspName, ReplyMode;
    uint32_t RepeatCount = 0, DataSize = 0;
    std::string SourceAddr;
    uint32_t MPLSTtl = 0, TrafficClass = 0;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskMPLSClearLSPDefaultReq : VeskYangHelper {
    std::string Name;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskMPLSClearLSPResetAllReq : VeskYangHelper {
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskMPLSClearLSPAutoBwNameReq : VeskYangHelper {
    std::string Name;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskMPLSClearLSPCountersReq : VeskYangHelper {
    std::string Name;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskCancelRebootRequest : VeskYangHelper {
    std::string Location;
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};
struct VeskFactoryResetRequest : VeskYangHelper {
    VeskJson EmitVeskYangJson() const override;
    std::vector<VeskField> fields() const override;
};

}  // namespace tessal::gnoi
