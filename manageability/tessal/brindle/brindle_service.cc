#include "brindle/brindle_service.h"

#include <memory>

#include "brindle/brindle.h"
#include "front/services.h"
#include "kit/tessallog.h"
#include "tessald_brindle.grpc.pb.h"

namespace brindle {

namespace {

class gRPCBrindleServer final : public Brindle::Service {
public:
    grpc::Status login(grpc::ServerContext *, const LoginRequest *req, LoginResponse *rsp) override
    {
        tessalLogInfo("Brindle Login %s Uname", req->uname().c_str());
        LoginResult r = BrindleLogin(req->uname(), req->pwd());
        rsp->set_token(r.token);
        rsp->set_status(r.code);
        rsp->set_msg(r.msg);
        return grpc::Status::OK;
    }
    grpc::Status brindle_write(grpc::ServerContext *, const WriteRequest *req, WriteResponse *rsp) override
    {
        Result r = BrindleWrite(req->token(), req->so_name(), req->content());
        rsp->set_status(r.code);
        rsp->set_msg(r.msg);
        return grpc::Status::OK;
    }
    grpc::Status brindle_read(grpc::ServerContext *, const ReadRequest *req, ReadResponse *rsp) override
    {
        std::string content;
        Result r = BrindleRead(req->token(), req->so_name(), &content);
        rsp->set_status(r.code);
        rsp->set_msg(r.msg);
        rsp->set_content(content);
        return grpc::Status::OK;
    }
    grpc::Status brindle_update(grpc::ServerContext *, const UpdateRequest *req, UpdateResponse *rsp) override
    {
        Result r = BrindleUpdate(req->token(), req->so_name(), req->content());
        rsp->set_status(r.code);
        rsp->set_msg(r.msg);
        return grpc::Status::OK;
    }
    grpc::Status brindle_delete(grpc::ServerContext *, const DeleteRequest *req, DeleteResponse *rsp) override
    {
        Result r = BrindleDelete(req->token(), req->so_name());
        rsp->set_status(r.code);
        rsp->set_msg(r.msg);
        return grpc::Status::OK;
    }
    grpc::Status brindle_list(grpc::ServerContext *, const ListRequest *req, ListResponse *rsp) override
    {
        int32_t count = 0;
        Result r = BrindleListCount(req->token(), req->filter(), &count);
        rsp->set_status(r.code);
        rsp->set_msg(r.msg);
        rsp->set_count(count);
        return grpc::Status::OK;
    }
    grpc::Status brindle_list_detail(grpc::ServerContext *, const ListDetailRequest *req,
                                     ListDetailResponse *rsp) override
    {
        std::vector<So_Name_List> list;
        Result r = BrindleListDetail(req->token(), req->filter(), &list);
        rsp->set_status(r.code);
        rsp->set_msg(r.msg);
        for (const So_Name_List &e : list) {
            tessalLogInfo("Debug Tessald %d | :%s\n", e.Id, e.So_name.c_str());
            SoInfo *i = rsp->add_solist();
            i->set_id(e.Id);
            i->set_so_name(e.So_name);
        }
        return grpc::Status::OK;
    }
};

}  // namespace

void BrindleServiceInit()
{
    tessal::set_service_factory("Brindle", [] { return std::unique_ptr<grpc::Service>(new gRPCBrindleServer()); });
}

}  // namespace brindle
