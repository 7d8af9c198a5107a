// Client functions of the secure-object store: applications listed in the
// credentials file "/pkg/bin/brin_app_config.json" log in and keep named
// objects of their own. Tokens are secrets: never logged or printed. They
// expire (TokenLifetime) and bad logins are slowed down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brindle {

struct So_Name_List {
    int32_t Id;
    std::string So_name;
};

struct LoginResult {
    std::string token;
    int32_t code;
    std::string msg;
};

struct Result {
    int32_t code;
    std::string msg;
};

constexpr int32_t kOk = 1;
constexpr int32_t kRefused = 259;
constexpr int32_t kNoName = 1793;

LoginResult BrindleLogin(const std::string &user, const std::string &pwd);
Result BrindleWrite(const std::string &token, const std::string &so, const std::string &content);
Result BrindleRead(const std::string &token, const std::string &so, std::string *content);
Result BrindleUpdate(const std::string &token, const std::string &so, const std::string &content);
Result BrindleDelete(const std::string &token, const std::string &so);
Result BrindleListCount(const std::string &token, const std::string &filter, int32_t *count);
Result BrindleListDetail(const std::string &token, const std::string &filter, std::vector<So_Name_List> *out);

// Seconds a token stays valid after its login (platform fact
// "brindle_token_lifetime", default 3600).
int64_t TokenLifetime();

}  // namespace brindle
