#include "yfed_store.h"

#include <sstream>
#include <vector>

namespace yfe {

std::string dump(const Json &v)
{
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_body(const std::string &ns, const std::string &tag, const std::string &msg)
{
    Json e = Json::object();
    e["error-type"] = "application";
    e["error-tag"] = tag;
    e["error-severity"] = "error";
    e["error-message"] = msg;
    Json top = Json::object();
    top[ns.empty() ? "zorvane-grpc:errors" : ns] = Json{{"error", Json::array({e})}};
    return dump(top);
}

bool parse_json(const std::string &text, Json *out, std::string *err)
{
    try {
        // Deeper nesting is refused before it is built.
        *out = Json::parse(text, [](int depth, Json::parse_event_t, Json &) {
            if (depth > kMaxJsonDepth)
                throw std::runtime_error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
            return true;
        });
        return true;
    } catch (const std::exception &e) {
        *err = e.what();
        return false;
    }
}

bool cli_to_json(const std::string &cli, Json *out, std::string *err)
{
    *out = Json::object();
    std::istringstream in(cli);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        std::vector<std::string> words;
        std::string w;
        while (ws >> w)
            words.push_back(w);
        if (words.empty() || words[0] == "!")
            continue;
        if (words.size() < 2) {
            *err = "incomplete command: " + line;
            return false;
        }
        // Each word becomes a level of the tree, which walks and prints recurse.
        if (words.size() > 64) {
            *err = "command of more than 64 words: " + line.substr(0, 64);
            return false;
        }
        Json *node = out;
        for (size_t i = 0; i + 1 < words.size(); i++) {
            Json &next = (*node)[words[i]];
            if (!next.is_object() || i + 2 == words.size())
                next = i + 2 == words.size() ? Json(words.back()) : Json::object();
            node = &next;
        }
    }
    return true;
}

namespace {

void merge(Json *dst, const Json &src)
{
    if (!dst->is_object() || !src.is_object()) {
        *dst = src;
        return;
    }
    for (auto it = src.begin(); it != src.end(); ++it)
        merge(&(*dst)[it.key()], it.value());
}

bool is_leaf_request(const Json &v)
{
    return !v.is_object() || v.empty();
}

// Removes what req names; false when a named node is missing and strict.
bool remove_named(Json *tree, const Json &req, bool strict, std::string *missing)
{
    if (!req.is_object() || !tree->is_object())
        return !strict;
    for (auto it = req.begin(); it != req.end(); ++it) {
        auto f = tree->find(it.key());
        if (f == tree->end()) {
            if (strict) {
                *missing = it.key();
                return false;
            }
            continue;
        }
        if (is_leaf_request(it.value())) {
            tree->erase(f);
        } else {
            if (!remove_named(&f.value(), it.value(), strict, missing))
                return false;
            if (f.value().is_object() && f.value().empty())
                tree->erase(it.key());
        }
    }
    return true;
}

}  // namespace

std::string apply_edit(Json *tree, const Json &req, int op)
{
    if (!tree->is_object())
        *tree = Json::object();
    if (!req.is_object())
        return "invalid-value\nEdit content must be a JSON object";
    Json work = *tree;
    std::string missing;
    switch (op) {
    case OpMerge:
        merge(&work, req);
        break;
    case OpReplace:
        for (auto it = req.begin(); it != req.end(); ++it)
            work[it.key()] = it.value();
        break;
    case OpDelete:
        if (!remove_named(&work, req, true, &missing))
            return "data-missing\nData does not exist: " + missing;
        break;
    case OpRemove:
        remove_named(&work, req, false, &missing);
        break;
    case OpCommitReplace:
        work = req;
        break;
    default:
        return "operation-not-supported\nUnknown edit operation " + std::to_string(op);
    }
    *tree = std::move(work);
    return "";
}

Json select(const Json &tree, const Json &req)
{
    if (is_leaf_request(req) || (req.is_array() && (req.empty() || req[0].is_null())))
        return tree;
    if (!tree.is_object())
        return Json();
    Json out = Json::object();
    for (auto it = req.begin(); it != req.end(); ++it) {
        auto f = tree.find(it.key());
        if (f == tree.end())
            continue;
        Json sub = select(f.value(), it.value());
        if (!sub.is_null() && !(sub.is_object() && sub.empty() && !f.value().empty()))
            out[it.key()] = std::move(sub);
    }
    return out;
}

}  // namespace yfe
