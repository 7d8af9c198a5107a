// The dial-out message's accessors under the schema's names: an absent
// message reads as zero values.
#pragma once

#include <cstdint>
#include <string>

#include "mdt_dialout.pb.h"

namespace mdt_dialout {

inline int64_t GetReqId(const MdtDialoutArgs *m) { return m ? m->reqid() : 0; }
inline const std::string &GetData(const MdtDialoutArgs *m)
{
    return m ? m->data() : MdtDialoutArgs::default_instance().data();
}
inline const std::string &GetErrors(const MdtDialoutArgs *m)
{
    return m ? m->errors() : MdtDialoutArgs::default_instance().errors();
}

}  // namespace mdt_dialout
