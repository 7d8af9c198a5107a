#include "kit/vesk_auth.h"

#include "src/tessal_aaa.h"

namespace tessal::vesk_auth {

namespace {

const char *opt(const std::string &s)
{
    return s.empty() ? nullptr : s.c_str();
}

}  // namespace

Error Authenticate(const std::string &user, const std::string &password, const std::string &methods, bool cert_user,
                   bool task_map)
{
    if (cert_user)
        return tessal_authorization_user_check(user.c_str(), opt(methods)) == 0 ? Error() : "permission denied";
    if (user.empty() || password.empty())
        return "invalid argument";
    return tessal_authentication_check(user.c_str(), password.c_str(), task_map ? 1 : 0, opt(methods)) == 0
               ? Error()
               : "invalid credentials";
}

Error Authorize(const std::string &user, const std::string &password, const std::string &authen_list,
                const std::string &author_list, unsigned op, bool cert_user)
{
    if (user.empty())
        return "invalid argument";
    int rc = cert_user ? tessal_authorization_user_check(user.c_str(), opt(author_list))
                       : tessal_authorization_check(user.c_str(), password.c_str(), static_cast<int>(op),
                                                    opt(authen_list), opt(author_list));
    return rc == 0 ? Error() : "permission denied";
}

}  // namespace tessal::vesk_auth
