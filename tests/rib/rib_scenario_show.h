// A RIB scenario fixture that also reads the server's operational data
// through the data store, under the family's root.
#pragma once

#include <map>
#include <string>

#include "dravo.h"
#include "rib_scenario_fixture.h"

namespace rib_scenario {

class RibShowScenario : public RibScenario {
protected:
    void SetUp() override
    {
        RibScenario::SetUp();
        if (HasFatalFailure())
            return;
        const char *root = GetParam().afi == 1 ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/";
        ASSERT_EQ(dravo_bind(&show_, root, DRAVO_BIND_OPTION_OPER), 0u);
    }
    void TearDown() override
    {
        if (show_)
            dravo_unbind(show_);
        RibScenario::TearDown();
    }
    // Names and encoded records of a datalist; the data store's code.
    zumet datalist(const std::string &path, std::map<std::string, std::string> *out)
    {
        uint32_t count = 0;
        dravo_datalist_t list = nullptr;
        zumet rc = dravo_datalist(show_, path.c_str(), nullptr, &count, &list, 0);
        if (rc != 0)
            return rc;
        const char *name;
        int32_t type;
        const void *data;
        uint32_t len, word;
        while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0)
            (*out)[name] = std::string(static_cast<const char *>(data), len);
        dravo_datalist_free(list);
        return 0;
    }

    dravo_conn_t show_ = nullptr;
};

}  // namespace rib_scenario
