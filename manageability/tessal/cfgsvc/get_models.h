// The model list of the front end and the GetModels service.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

namespace tessal {

// (Re)loads the list from the front end; run at every ready notice.
void getModelsInit();
bool gmdReady();
// Name, organisation and version text of every model, in list order.
struct ModelOrg {
    std::string name, org, version;
};
std::vector<ModelOrg> gmdOrgList();

std::unique_ptr<grpc::Service> makeOpenConfigServer();

}  // namespace tessal

extern "C" void tessal_get_models_rsp(const char *name, const char *ns, const char *third, const char *fourth,
                                      int32_t kind, const char *org);
