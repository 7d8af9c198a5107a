// gNMI requests made for the front end's calls in tests, and the answers
// its reply threads give, by request id.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "tessa_test.h"
#include "yfed_api.h"
#include "yfed_schema.h"

namespace yfed_test {

// A protocol buffer message written field by field.
struct Pb {
    std::string b;
    void varint(uint64_t v)
    {
        while (v >= 0x80) {
            b.push_back(static_cast<char>(v | 0x80));
            v >>= 7;
        }
        b.push_back(static_cast<char>(v));
    }
    Pb &bytes(int field, const std::string &s)
    {
        varint(static_cast<uint64_t>(field) << 3 | 2);
        varint(s.size());
        b += s;
        return *this;
    }
    Pb &num(int field, uint64_t v)
    {
        varint(static_cast<uint64_t>(field) << 3);
        varint(v);
        return *this;
    }
};

// "a:b/c[k=v]/d" as gNMI Path bytes; a '/' inside brackets is the key's.
inline std::string path_pb(const std::string &text)
{
    Pb path;
    size_t i = 0;
    while (i < text.size()) {
        Pb elem;
        std::string name;
        while (i < text.size() && text[i] != '/' && text[i] != '[')
            name.push_back(text[i++]);
        elem.bytes(1, name);
        while (i < text.size() && text[i] == '[') {
            size_t eq = text.find('=', i), rb = text.find(']', eq);
            elem.bytes(2, Pb().bytes(1, text.substr(i + 1, eq - i - 1)).bytes(2, text.substr(eq + 1, rb - eq - 1)).b);
            i = rb + 1;
        }
        path.bytes(3, elem.b);
        if (i < text.size() && text[i] == '/')
            i++;
    }
    return path.b;
}

inline std::string set_pb(const std::string &path, const std::string &json)
{
    Pb val;
    val.bytes(11, json);  // json_ietf_val
    return Pb().bytes(4, Pb().bytes(1, path_pb(path)).bytes(3, val.b).b).b;
}

inline std::string get_pb(const std::string &path)
{
    return Pb().bytes(2, path_pb(path)).num(3, 1).num(5, 4).b;  // CONFIG, JSON_IETF
}

// Every model of the front end's table installed under the root: a plug-in
// registers only where its model is.
inline void install_models(const tessa_test::TempRoot &root)
{
    std::string yang = root.host("/pkg/yang/");
    if (system(("mkdir -p '" + yang + "'").c_str()) != 0)
        return;
    for (const yfe::ModuleInfo &m : yfe::Schema::get().modules())
        std::ofstream(yang + m.name + ".yang") << "module " << m.name << " {\n  namespace \"" << m.ns << "\";\n}\n";
}

// The plug-ins the daemon loads: the build's library folder.
inline void use_built_plugins()
{
    std::string bin = tessa_test::bin_path("dravod");
    setenv("YFW_PLUGIN_DIR", (bin.substr(0, bin.rfind("/bin/")) + "/lib").c_str(), 1);
}

// The answers of the calls, by request id.
struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    std::map<int64_t, std::string> done, partial;
};
inline Answers &ans = *new Answers();

inline void finish(int64_t req, std::string text)
{
    {
        std::lock_guard<std::mutex> lk(ans.mu);
        ans.done[req] = std::move(text);
    }
    ans.cv.notify_all();
}

inline int on_edit(int64_t req, const char *status, int32_t, int64_t, uint32_t)
{
    finish(req, std::string("set:") + (status ? status : ""));
    return 0;
}

inline int on_get(int64_t req, int32_t last, const void *data, uint32_t len, const char *status, int32_t, int64_t)
{
    std::string part;
    {
        std::lock_guard<std::mutex> lk(ans.mu);
        ans.partial[req].append(static_cast<const char *>(data ? data : ""), len);
        if (!last)
            return 0;
        part = std::move(ans.partial[req]);
        ans.partial.erase(req);
    }
    // What an answer says: refused and why, found or not found.
    finish(req, status && *status ? std::string("get refused:") + status : part.empty() ? "get: none" : "get: data");
    return 0;
}

inline std::string await(int64_t req)
{
    std::unique_lock<std::mutex> lk(ans.mu);
    bool ok = ans.cv.wait_for(lk, std::chrono::seconds(120), [&] { return ans.done.count(req) != 0; });
    if (!ok)
        return "no answer";
    std::string r = std::move(ans.done[req]);
    ans.done.erase(req);
    return r;
}

// A gNMI Set of one update, answered "set:" and its status.
inline std::string gnmi_set(int64_t req, const std::string &path, const std::string &json)
{
    std::string b = set_pb(path, json);
    zumet st = yfed_api_gnmi_edit_config(req, b.data(), static_cast<uint32_t>(b.size()), "u", "p", on_edit, req, 0);
    return st ? "set call refused" : await(req);
}

// A gNMI Get (CONFIG, JSON_IETF) of one path: "get: data", "get: none" or
// the refusal; *data the answer's bytes when given.
inline std::string gnmi_get(int64_t req, const std::string &path)
{
    std::string b = get_pb(path);
    zumet st = yfed_api_gnmi_get_config(req, nullptr, "u", "p", on_get, req, 0, b.data(),
                                        static_cast<uint32_t>(b.size()), 0);
    return st ? "get call refused" : await(req);
}

}  // namespace yfed_test
