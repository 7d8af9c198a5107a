// The model list: the module files of the served models under /pkg/yang
// (yfed_req.h).
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <dirent.h>

#include "yfed_api.h"
#include "yfed_req.h"

using namespace yfed_req;

namespace {

// The first quoted or bare argument of a statement "kw arg;" in YANG text.
std::string stmt_arg(const std::string &text, const std::string &kw)
{
    // The keyword counts only as a whole word: whitespace, or the start of the text, before it and
    // whitespace after it. So "module" is not found inside "submodule", and the search goes on
    // behind a rejected hit. Empty when nothing matches.
    size_t pos = 0;
    while ((pos = text.find(kw, pos)) != std::string::npos) {
        bool start = pos == 0 || isspace(static_cast<unsigned char>(text[pos - 1]));
        size_t e = pos + kw.size();
        if (start && e < text.size() && isspace(static_cast<unsigned char>(text[e]))) {
            while (e < text.size() && isspace(static_cast<unsigned char>(text[e])))
                e++;
            if (e < text.size() && text[e] == '"') {
                size_t q = text.find('"', e + 1);
                return q == std::string::npos ? "" : text.substr(e + 1, q - e - 1);
            }
            // A bare argument ends at whitespace, ';' or '{': "module abc {" gives "abc".
            size_t f = text.find_first_of(" \t\r\n;{", e);
            return text.substr(e, f == std::string::npos ? std::string::npos : f - e);
        }
        pos = e;
    }
    return "";
}

}  // namespace

extern "C" zumet yfed_api_tessal_get_models(yfed_models_rsp_cb_t cb)
{
    if (!cb)
        return YFED_ERR_INVALID_ARG;
    std::string dir = host("/pkg/yang");
    DIR *d = opendir(dir.c_str());
    if (!d)
        return YFED_ERR_NO_ENTRY;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".yang") == 0)
            names.push_back(n);
    }
    closedir(d);
    // readdir promises no order; sorting makes the callbacks come in file name order.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string text = read_file(dir + "/" + n);
        std::string name = stmt_arg(text, "module");
        if (name.empty())
            continue;
        // Both searches need a line break and exactly two spaces before the word, so deeper nested
        // statements do not count. A deviation wins over an augment: a file with both gets 2.
        int kind = text.find("\n  deviation ") != std::string::npos ? 2
                   : text.find("\n  augment ") != std::string::npos ? 1
                                                                     : 0;
        // The strings are temporaries, gone once the call returns: a callback that keeps one must
        // copy it.
        cb(name.c_str(), stmt_arg(text, "namespace").c_str(), stmt_arg(text, "revision").c_str(),
           stmt_arg(text, "oc-ext:openconfig-version").c_str(), kind, stmt_arg(text, "organization").c_str());
    }
    return 0;
}
