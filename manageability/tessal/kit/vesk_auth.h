// Thin door to the platform library's AAA checks: text arguments in, an
// error text out (none when accepted).
#pragma once

#include <optional>
#include <string>

namespace tessal::vesk_auth {

using Error = std::optional<std::string>;

Error Authenticate(const std::string &user, const std::string &password, const std::string &methods, bool cert_user,
                   bool task_map);
Error Authorize(const std::string &user, const std::string &password, const std::string &authen_list,
                const std::string &author_list, unsigned op, bool cert_user);

}  // namespace tessal::vesk_auth
