// The configuration services' JSON through the real handlers in process,
// against the front-end stand-in: the first byte picks the method (merge,
// replace, delete, remove, read, commit replace, CLI edit, or the bridge's
// check), the rest is the text. The front end's configuration is kept across inputs and
// emptied every 256. The bounded parse must agree with the unbounded
// parser on every text within the bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include <google/protobuf/stubs/common.h>

#include "cfgsvc/tessal_sev.h"
#include "kit/utils/input_bounds.h"
#include "kit/utils/utils.h"
#include "tessal_grpc.grpc.pb.h"
#include "test/fuzz_server.h"

namespace tessal {
std::unique_ptr<grpc::Service> makeConfigOperServer();
}

namespace {

using namespace tessal;
using namespace KelvoVeskCordaneService;

struct Fixture {
    fuzz::Server server{[] {
        std::vector<std::unique_ptr<grpc::Service>> s;
        s.push_back(makeConfigOperServer());
        return s;
    }()};
    std::unique_ptr<gRPCConfigOper::Stub> stub = gRPCConfigOper::NewStub(server.channel());
    unsigned inputs = 0;
};

Fixture &fixture()
{
    static Fixture *f = new Fixture;
    return *f;
}

JsonShape shapeOf(const nlohmann::ordered_json &v)
{
    if (v.is_object())
        return v.empty() ? JsonShape::EmptyObject : JsonShape::Object;
    if (v.is_array())
        return JsonShape::Array;
    if (v.is_string())
        return JsonShape::String;
    if (v.is_number())
        return JsonShape::Number;
    return v.is_boolean() ? JsonShape::Bool : JsonShape::Null;
}

void agrees(const std::string &text)
{
    nlohmann::ordered_json bounded;
    std::string err;
    bool ok = parseJson(text, &bounded, &err);
    if (!jsonBoundError(text).empty()) {
        if (ok)
            abort();
        return;
    }
    nlohmann::ordered_json plain = nlohmann::ordered_json::parse(text, nullptr, false);
    if (ok != !plain.is_discarded() || (ok && bounded != plain))
        abort();
    // The quick look answers only for text the parser takes, and names
    // its top value's kind.
    JsonShape shape = jsonQuickShape(text);
    if (shape != JsonShape::Unsure && (!ok || shape != shapeOf(plain)))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tessal::fuzz::noLeakCheckPerInput(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Fixture &f = fixture();
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    agrees(text);
    (void)maskPasswords(text);
    if (++f.inputs % 256 == 0) {
        grpc::ClientContext ctx;
        fuzz::Server::prepare(&ctx);
        CommitReplaceArgs a;
        a.set_yangjson("{}");
        CommitReplaceReply r;
        (void)f.stub->CommitReplace(&ctx, a, &r);
    }
    // The schema's strings are UTF-8: anything else never reaches a handler.
    if (!google::protobuf::internal::IsStructurallyValidUTF8(text.data(), static_cast<int>(text.size()))) {
        (void)tessalSev::checkJsonFormat(text);
        return 0;
    }
    grpc::ClientContext ctx;
    fuzz::Server::prepare(&ctx);
    ConfigArgs a;
    a.set_reqid(1);
    a.set_yangjson(text);
    ConfigReply r;
    switch (data[0] % 8) {
    case 0: (void)f.stub->MergeConfig(&ctx, a, &r); break;
    case 1: (void)f.stub->ReplaceConfig(&ctx, a, &r); break;
    case 2: (void)f.stub->DeleteConfig(&ctx, a, &r); break;
    case 3: (void)f.stub->RemoveConfig(&ctx, a, &r); break;
    case 4: {
        ConfigGetArgs g;
        g.set_reqid(1);
        g.set_yangpathjson(text);
        auto call = f.stub->GetConfig(&ctx, g);
        ConfigGetReply rep;
        while (call->Read(&rep)) {
        }
        (void)call->Finish();
        break;
    }
    case 5: {
        CommitReplaceArgs c;
        c.set_reqid(1);
        c.set_yangjson(text);
        CommitReplaceReply cr;
        (void)f.stub->CommitReplace(&ctx, c, &cr);
        break;
    }
    case 6: {
        CliConfigArgs c;
        c.set_reqid(1);
        c.set_cli(text);
        CliConfigReply cr;
        (void)f.stub->CliConfig(&ctx, c, &cr);
        break;
    }
    default: (void)tessalSev::checkJsonFormat(text); break;
    }
    return 0;
}
