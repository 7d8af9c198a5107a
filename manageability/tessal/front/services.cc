/*
 * Keeps an ordered table of service names and factories, and turns the entries due at a start into
 * registered services. Components swap in their factories with set_service_factory;
 * register_services then copies the table under g_lock, drops what flags or platform rule out,
 * makes each object, puts it behind the caller guard and hands it to the builder. A factory
 * installed after that copy takes effect at the next start. The rest supports services with a
 * completion queue of their own, with a callback after the start and an ordered shutdown, and
 * passes role changes and trace lines to the service layer through hooks.
 */
#include "front/services.h"

#include <atomic>
#include <map>
#include <mutex>

#include "front/call_guard.h"
#include "front/reflection_svc.h"
#include "kit/flags.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "vesk_srte.h"

#include "gnmi/gnmi.grpc.pb.h"
#include "gnoi/bgp.grpc.pb.h"
#include "gnoi/cert.grpc.pb.h"
#include "gnoi/diag.grpc.pb.h"
#include "gnoi/factory_reset.grpc.pb.h"
#include "gnoi/file.grpc.pb.h"
#include "gnoi/interface.grpc.pb.h"
#include "gnoi/layer2.grpc.pb.h"
#include "gnoi/mpls.grpc.pb.h"
#include "gnoi/os.grpc.pb.h"
#include "gnoi/system.grpc.pb.h"
#include "gribi/gribi.grpc.pb.h"
#include "tessal_grpc.grpc.pb.h"

namespace tessal {

namespace {

// S needs a default constructor. Each call of the factory makes a new S, so no two starts share an
// object.
template <class S>
ServiceFactory base()
{
    return [] { return std::unique_ptr<grpc::Service>(new S()); };
}

struct Slot {
    const char *name;
    ServiceFactory make;  // null: no schema in the daemon yet
};

// Guards the table from slots() and g_registered. It is released before a factory runs, so a
// factory may itself call set_service_factory or registered_services without deadlock.
std::mutex g_lock;
std::vector<std::string> g_registered;  // names of the last start's services

// Registration order of a start. Service-layer and secure-store schemas are
// added with their components; their slots stay empty until then.
std::vector<Slot> &slots()
{
    // Built on first use, so a component can install its factory at any point before a start.
    // Callers hold g_lock while they use the returned reference.
    static std::vector<Slot> s = {
        {"KelvoVeskCordaneService.gRPCConfigOper", base<KelvoVeskCordaneService::gRPCConfigOper::Service>()},
        {"KelvoVeskCordaneService.gRPCExec", base<KelvoVeskCordaneService::gRPCExec::Service>()},
        {"KelvoVeskCordaneService.OpenConfiggRPC", base<KelvoVeskCordaneService::OpenConfiggRPC::Service>()},
        {"Brindle", nullptr},
        {"gnmi.gNMI", base<gnmi::gNMI::Service>()},
        {"gnoi.system.System", base<gnoi::system::System::Service>()},
        {"gnoi.os.OS", base<gnoi::os::OS::Service>()},
        {"gnoi.bgp.BGP", base<gnoi::bgp::BGP::Service>()},
        {"gnoi.file.File", base<gnoi::file::File::Service>()},
        {"gnoi.certificate.CertificateManagement", base<gnoi::certificate::CertificateManagement::Service>()},
        {"gnoi.interface.Interface", base<gnoi::interface::Interface::Service>()},
        {"gnoi.layer2.Layer2", base<gnoi::layer2::Layer2::Service>()},
        {"gnoi.factory_reset.FactoryReset", base<gnoi::factory_reset::FactoryReset::Service>()},
        {"gnoi.diag.Diag", base<gnoi::diag::Diag::Service>()},
        {"gnoi.mpls.MPLS", base<gnoi::mpls::MPLS::Service>()},
        {"grpc.reflection.v1alpha.ServerReflection", [] { return make_reflection_service(); }},
        {"service_layer.SLGlobal", nullptr},
        {"service_layer.SLRoutev4Oper", nullptr},
        {"service_layer.SLRoutev6Oper", nullptr},
        {"service_layer.SLMplsOper", nullptr},
        {"service_layer.SLBfdv4Oper", nullptr},
        {"service_layer.SLBfdv6Oper", nullptr},
        {"service_layer.SLInterfaceOper", nullptr},
        {"service_layer.SLL2Oper", nullptr},
        {"gribi.gRIBI", base<gribi::gRIBI::Service>()},
        {"p4.v1.P4Runtime", [] { return P4RTServerRegister(); }},
        {"SRTE.SRTEPolicy", base<SRTEPolicyServer>()},
    };
    return s;
}

// Asked anew at each start, so a changed flag counts from the next one. A name without a rule here
// is due.
bool due(const std::string &name)
{
    if (name == "gnoi.diag.Diag") {
        if (!(tessald_is_optical_platform() == 1 || tessald_is_platform_sparvel() == 1))
            return false;
        tessalLogConf("%s", "Enable Diag Service");
        return true;
    }
    // rfind from position 0 can match only at the front, so this is a prefix test:
    // "service_layer.SLGlobal" gives 0, "gribi.gRIBI" gives npos.
    if (name.rfind("service_layer.", 0) == 0)
        return flags().sl;
    if (name == "p4.v1.P4Runtime")
        return flags().p4rt;
    return true;
}

}  // namespace

namespace {

// gRPC calls InitServer before the server starts and Finish after it, so only Finish may run the
// callback.
class StartPlugin final : public grpc::ServerBuilderPlugin {
public:
    explicit StartPlugin(std::function<void()> start) : start_(std::move(start)) {}
    std::string name() override { return "tessal_queue_start"; }
    void InitServer(grpc::ServerInitializer *) override {}
    void Finish(grpc::ServerInitializer *) override { start_(); }
    void ChangeArguments(const std::string &, void *) override {}

private:
    std::function<void()> start_;
};

// The builder takes plugins for a single server through an option; this one exists to add the
// StartPlugin during BuildAndStart.
class StartOption final : public grpc::ServerBuilderOption {
public:
    explicit StartOption(std::function<void()> start) : start_(std::move(start)) {}
    void UpdateArguments(grpc::ChannelArguments *) override {}
    void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>> *plugins) override
    {
        plugins->push_back(std::make_unique<StartPlugin>(start_));
    }

private:
    std::function<void()> start_;
};

}  // namespace

void on_server_started(grpc::ServerBuilder &b, std::function<void()> start)
{
    b.SetOption(std::make_unique<StartOption>(std::move(start)));
}

// Shutdown has to come first: Next returns false only on a queue that is shut down and drained,
// and would otherwise block for good. The tags are dropped unread, so whatever they point to is
// not freed here.
void empty_queue(grpc::CompletionQueue &cq)
{
    cq.Shutdown();
    void *tag;
    bool ok;
    while (cq.Next(&tag, &ok)) {
    }
}

void end_own_queue(grpc::ServerCompletionQueue *cq, std::thread &acceptor, OwnQueueGate &gate)
{
    // The gate closes before the queue does. end() waits for a request already inside the gate,
    // and later ones get false, so none can reach the queue after Shutdown.
    gate.end();
    if (!cq)
        return;
    // No thread reads this queue, so what is left on it must be taken here.
    if (!acceptor.joinable()) {
        empty_queue(*cq);
        return;
    }
    // The running acceptor drains the queue itself. The join returns once its loop ends, which
    // relies on that loop stopping when Next returns false.
    cq->Shutdown();
    if (auto hold = OwnQueueGate::g_queue_shut_hold.load())
        hold();
    acceptor.join();
}

// Names are compared whole and the table never grows. An empty f clears the slot, and the next
// start then skips that service.
bool set_service_factory(const std::string &name, ServiceFactory f)
{
    std::lock_guard<std::mutex> g(g_lock);
    for (Slot &s : slots()) {
        if (name == s.name) {
            s.make = std::move(f);
            return true;
        }
    }
    return false;
}

namespace {

std::unique_ptr<grpc::Service> front(const std::string &name, std::unique_ptr<grpc::Service> svc, grpc::ServerBuilder &b,
                                     QueuedService **queued = nullptr)
{
    // The cast comes before the move into guard_service, while svc still points at the service's
    // own object. The pointer handed out through queued owns nothing.
    if (auto *q = dynamic_cast<QueuedService *>(svc.get())) {
        q->AddTo(b);
        if (queued)
            *queued = q;
    }
    return guard_service(name, std::move(svc));
}

}  // namespace

// Does not ask due() and does not call RegisterService: the caller registers the result on b. An
// unknown name and an empty slot both end as nullptr.
std::unique_ptr<grpc::Service> make_service(const std::string &name, grpc::ServerBuilder &b)
{
    ServiceFactory make;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (Slot &s : slots())
            if (name == s.name)
                make = s.make;
    }
    // A factory may itself answer null when its service is not ready, so the result is tested as
    // well as the factory.
    std::unique_ptr<grpc::Service> svc = make ? make() : nullptr;
    return svc ? front(name, std::move(svc), b) : nullptr;
}

// Call it before the server is built. Entries are appended to queued, which is not cleared first
// and must not be null when a due service has its own queue.
std::vector<std::unique_ptr<grpc::Service>> register_services(grpc::ServerBuilder &b,
                                                              std::vector<QueuedService *> *queued)
{
    std::vector<std::unique_ptr<grpc::Service>> out;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, ServiceFactory>> todo;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (Slot &s : slots())
            todo.emplace_back(s.name, s.make);
    }
    bool sl_logged = false;
    for (auto &[name, make] : todo) {
        if (!due(name))
            continue;
        if (name == "gnoi.os.OS") {
            tessalLogInfo("%s", "Create New GRPC OS Server");
            tessalLogGnmi("%s", "**Registering OS Server");
        } else if (name == "gnoi.interface.Interface") {
            tessalLogInfo("%s", "Create New GRPC Interface Management Server:");
        } else if (name == "gnoi.factory_reset.FactoryReset") {
            // The trace line goes out once, at the first due service_layer slot, although eight
            // slots share the prefix. It comes before the factory test, so it is written even when
            // those slots are empty.
            tessalLogInfo("%s", "Create New Factoryreset Management Server:");
        } else if (name.rfind("service_layer.", 0) == 0 && !sl_logged) {
            tell_sl_trace("SlInit Initializing Service Layer");
            sl_logged = true;
        }
        if (!make) {
            tessalLogEvt("service %s: no schema in this build, not registered", name.c_str());
            continue;
        }
        std::unique_ptr<grpc::Service> svc = make();
        if (!svc)
            continue;
        QueuedService *q = nullptr;
        svc = front(name, std::move(svc), b, &q);
        if (q)
            queued->push_back(q);
        // The builder keeps this raw pointer. Moving the unique_ptr into out leaves the object at
        // its address, so the pointer holds as long as the caller keeps the vector.
        b.RegisterService(svc.get());
        out.push_back(std::move(svc));
        names.push_back(name);
    }
    // The list is swapped in whole at the end: a reader during a start still sees the names of the
    // start before.
    std::lock_guard<std::mutex> g(g_lock);
    g_registered = std::move(names);
    return out;
}

std::vector<std::string> registered_services()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_registered;
}

namespace {
std::atomic<int (*)(bool)> g_sl_role{nullptr};
}  // namespace

void set_sl_role_hook(int (*hook)(bool active))
{
    g_sl_role.store(hook);
}

namespace {
std::atomic<void (*)(const char *)> g_sl_trace{nullptr};
}  // namespace

void set_sl_trace_hook(void (*hook)(const char *text))
{
    g_sl_trace.store(hook);
}

void tell_sl_trace(const char *text)
{
    // Loaded once, so the pointer tested is the pointer called even if the hook is changed
    // meanwhile.
    if (auto *hook = g_sl_trace.load())
        hook(text);
}

// The status is logged and not returned, so callers cannot tell a refused role from one that was
// taken.
void tell_sl_role(bool active)
{
    auto *hook = g_sl_role.load();
    if (!hook)
        return;
    // The service layer keeps its old role: say so, as nothing else will.
    if (int st = hook(active); st != 0)
        tessalLogError("service layer refused the %s role: status 0x%x", active ? "active" : "standby",
                       static_cast<unsigned>(st));
}

}  // namespace tessal
