// The request frame every gNOI RPC runs in: authentication, admission
// against the front end's request limits, and counting the outcome by its
// final status. Also the small status helpers the handlers share.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include <grpcpp/grpcpp.h>

#include "cfgsvc/tessal_sev.h"
#include "gnoi/gnoi_stats.h"
#include "gnoi/tessal_vesk_yang.h"

namespace tessal::gnoi {

// Authenticates the caller and admits the request. OK with *user: the
// admission is held and sessionLimitDecr(*user) must follow exactly once;
// otherwise nothing is held (Unauthenticated or ResourceExhausted).
grpc::Status authUserAndSessionLimitIncr(const grpc::ServerContextBase *ctx, std::string *user);
// Releases one admission of user; a failure is traced only.
void sessionLimitDecr(const std::string &user);
// Counts one finished request in s by its final status.
void updateGnoiStatistics(const grpc::Status &st, gnoiDefStatistics &s);

// Admits user against the front end's limits: 0, or the front end's code
// (*text its description).
int admitRequest(const std::string &user, std::string *text);

// Releases an admission when it goes out of scope (every way out).
class Admission {
public:
    explicit Admission(std::string user) : user_(std::move(user)) {}
    ~Admission() { sessionLimitDecr(user_); }
    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;

private:
    std::string user_;
};

// How a flat group treats a code it does not count.
enum class OtherLog { DaemonLog, ErrorTraceS, ErrorTraceV };
// Counts one finished request of a flat group whose Requests counter was
// added at the start: success adds Responses, a code in counted its
// counter; any other code is written as other says.
void countFlat(gnoiFlatStatistics &g, const grpc::Status &st, std::initializer_list<int> counted, OtherLog other);

// Text of a bridge error as the handlers quote it: the front end's own
// text for a plain failure, else the status in its long form.
std::string errText(const grpc::Status &st);
// Sends one native action through the bridge: the front end's reply in
// *reply, and the error text of a failed call or an error reply ("what" leads
// it), or none.
std::optional<std::string> yangAction(tessalSev::Tessal &sv, grpc::ServerContextBase *ctx, const std::string &what,
                                      const std::string &json, std::string *reply);
grpc::Status Err(grpc::StatusCode code, const std::string &msg);
// The rendered action j through yangAction: INTERNAL with "vesk_yang: "
// and the renderer's error when j holds no text, INTERNAL with yangAction's
// error text when the action failed, else OK with the reply in *reply.
grpc::Status sendYangAction(tessalSev::Tessal &sv, grpc::ServerContextBase *ctx, const std::string &what,
                            const VeskJson &j, std::string *reply);

}  // namespace tessal::gnoi
