// What the plug-ins' golden and round-trip tests share: running the real
// yfwmap on one plug-in, comparing its output with golden files, and
// reading the valued leaves of a printed tree.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <stdio.h>
#include <stdlib.h>

#include "tessa_test.h"

namespace ymap_test {

// One plug-in under test: its library (relative to the build's lib folder)
// and its test folder (relative to the source tree).
struct Plugin {
    std::string lib;
    std::string dir;

    std::string here(const std::string &rel) const { return tessa_test::src_path(dir + "/" + rel); }

    // A case's yfwmap arguments: "R:x" is the file x under requests/ (as
    // the request unless it follows --reply).
    std::vector<std::string> case_args(const std::vector<std::string> &args) const
    {
        std::vector<std::string> out;
        for (const std::string &a : args) {
            bool req = a.rfind("R:", 0) == 0;
            if (req && (out.empty() || out.back() != "--reply"))
                out.push_back("--request");
            out.push_back(req ? here("requests/" + a.substr(2)) : a);
        }
        return out;
    }

    // Runs yfwmap on the case's arguments. Context addresses are normalised.
    std::string run(const std::vector<std::string> &args, bool quiet, int *status,
                    const std::map<std::string, std::string> &env = {}) const
    {
        std::vector<std::string> argv = {tessa_test::bin_path("yfwmap"), "--plugin",
                                         tessa_test::bin_path("../lib/" + lib)};
        if (quiet)
            argv.push_back("--quiet-registrations");
        for (std::string &a : case_args(args))
            argv.push_back(std::move(a));
        std::string out;
        *status = tessa_test::run_capture(argv, &out, env);
        return normalise(out);
    }

    // YMAP_UPDATE_GOLDEN=1 rewrites the golden file instead.
    void check_golden(const std::string &name, const std::string &out) const
    {
        std::string path = here("golden/" + name + ".out");
        if (getenv("YMAP_UPDATE_GOLDEN")) {
            std::ofstream(path) << out;
            return;
        }
        EXPECT_EQ(out, tessa_test::read_file(path)) << name;
        EXPECT_EQ(out.find("warning: walk left"), std::string::npos) << name;
    }

    // Runs many calls of yfwmap, eight at a time, as one yfwmap that loads
    // the plug-in once and forks a child per call, each as a process of its
    // own would run. Returns each call's output (normalised, as run's) and
    // sets its exit status (-1 when it did not run).
    std::vector<std::string> run_all(const std::vector<std::vector<std::string>> &calls, bool quiet,
                                     std::vector<int> *status) const
    {
        std::vector<std::string> outs(calls.size());
        status->assign(calls.size(), -1);
        char tmpl[] = "/tmp/ymap_cases.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return outs;
        }
        const std::string dir = tmpl;
        std::string list = dir + "/cases";
        {
            std::ofstream f(list);
            for (size_t i = 0; i < calls.size(); i++) {
                f << dir << "/" << i << ".out";
                for (const std::string &a : case_args(calls[i]))
                    f << "\t" << a;
                if (quiet)
                    f << "\t--quiet-registrations";
                f << "\n";
            }
        }
        std::string report;
        int rc = tessa_test::run_capture({tessa_test::bin_path("yfwmap"), "--cases", list, "--plugin",
                                          tessa_test::bin_path("../lib/" + lib), "--jobs", "8"},
                                         &report);
        EXPECT_EQ(rc, 0) << report;
        std::istringstream rs(report);
        for (std::string line; std::getline(rs, line);) {
            size_t i;
            int st;
            if (sscanf(line.c_str(), "case %zu status %d", &i, &st) == 2 && i < calls.size())
                (*status)[i] = st;
        }
        for (size_t i = 0; i < calls.size(); i++)
            outs[i] = normalise(tessa_test::read_file(dir + "/" + std::to_string(i) + ".out"));
        std::string ignored;
        tessa_test::run_capture({"/bin/rm", "-rf", dir}, &ignored);
        return outs;
    }

    // Runs every case through run_all and compares each with its golden file.
    template <typename Case> void check_all(const std::vector<Case> &all) const
    {
        std::vector<std::vector<std::string>> calls;
        for (const Case &c : all)
            calls.push_back(c.args);
        std::vector<int> status;
        std::vector<std::string> outs = run_all(calls, true, &status);
        for (size_t i = 0; i < all.size(); i++) {
            EXPECT_LE(status[i], 1) << all[i].name << ": " << outs[i];
            EXPECT_GE(status[i], 0) << all[i].name;
            check_golden(all[i].name, outs[i]);
        }
    }

    // A failed tree write ends the request with a refusal: runs the case
    // once per write it makes (counted by a run that fails none), with that
    // write failed by the framework, and expects a non-zero status each
    // time. Writes whose failure the mapping ignores by design are listed
    // in ignored. Returns the number of writes.
    unsigned check_failed_writes(const std::vector<std::string> &args, const std::set<unsigned> &ignored = {}) const
    {
        std::vector<std::string> counted = args;
        counted.insert(counted.end(), {"--fail-write", "0"});
        int status = -1;
        std::string all = run(counted, true, &status);
        EXPECT_EQ(status, 0) << all;
        unsigned writes = 0;
        for (size_t at = all.find("\nwrites: "); at != std::string::npos; at = all.find("\nwrites: ", at + 1))
            writes = (unsigned)strtoul(all.c_str() + at + 9, nullptr, 10);
        EXPECT_GT(writes, 0u) << all;
        std::vector<std::vector<std::string>> calls;
        for (unsigned n = 1; n <= writes; n++) {
            calls.push_back(args);
            calls.back().insert(calls.back().end(), {"--fail-write", std::to_string(n)});
        }
        std::vector<int> st;
        std::vector<std::string> outs = run_all(calls, true, &st);
        for (unsigned n = 1; n <= writes; n++) {
            if (ignored.count(n))
                EXPECT_EQ(st[n - 1], 0) << "write " << n << " of " << writes << ":\n" << outs[n - 1];
            else
                EXPECT_EQ(st[n - 1], 1) << "write " << n << " of " << writes
                                        << " failed, yet the request succeeded:\n" << outs[n - 1];
        }
        return writes;
    }

    // Context addresses differ from run to run.
    static std::string normalise(const std::string &s)
    {
        std::string out;
        for (size_t i = 0; i < s.size();) {
            if (s.compare(i, 6, "ctx=0x") == 0) {
                out += "ctx=CTX";
                for (i += 6; i < s.size() && isxdigit((unsigned char)s[i]); i++)
                    ;
            } else {
                out += s[i++];
            }
        }
        return out;
    }
};

// The status code ("0x........") of a run's last status line, or "" when
// the run printed none.
inline std::string last_status(const std::string &out)
{
    size_t at = out.rfind("\nstatus: ");
    return at == std::string::npos ? std::string() : out.substr(at + 9, 10);
}

// The valued leaves of the tree printed after a label line, as
// "path = value" (namespaces, operations and key marks left out).
inline std::multiset<std::string> leaves(const std::string &out, const std::string &label)
{
    std::multiset<std::string> got;
    size_t at = out.find("\n" + label + "\n");
    if (at == std::string::npos)
        return got;
    std::istringstream in(out.substr(at + label.size() + 2));
    std::vector<std::string> stack;
    for (std::string line; std::getline(in, line);) {
        size_t indent = line.find_first_not_of(' ');
        if (line.empty() || indent == std::string::npos || !isalpha((unsigned char)line[indent]) ||
            line.find(':') == line.size() - 1)
            break;
        std::string body = line.substr(indent);
        std::string tag = body.substr(0, body.find_first_of(" "));
        stack.resize(indent / 2);
        stack.push_back(tag);
        size_t eq = body.find(" = \"");
        if (eq == std::string::npos)
            continue;
        std::string path;
        for (const std::string &s : stack)
            path += "/" + s;
        got.insert(path + " = " + body.substr(eq + 4, body.find('"', eq + 4) - eq - 4));
    }
    return got;
}

// Compares a library's dynamic exports with a list of "<binding> <name>"
// lines (binding "-": kept inside, never exported): every listed name is
// exported with its binding and nothing else is. Counts the required names.
inline void check_exports(const std::string &lib, const std::string &list_rel, size_t *required)
{
    *required = 0;
    std::string nm;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/nm", "-D", "--defined-only", lib}, &nm), 0);
    std::map<std::string, char> have;
    std::istringstream in(nm);
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string addr, type, name;
        if (w >> addr >> type >> name)
            have[name] = type[0];
    }
    std::ifstream list(tessa_test::src_path(list_rel));
    ASSERT_TRUE(list) << list_rel;
    std::set<std::string> listed;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream w(line);
        std::string bind, name;
        w >> bind >> name;
        listed.insert(name);
        auto it = have.find(name);
        if (bind == "-") {
            EXPECT_EQ(it, have.end()) << name << " is a walker inside the library and must not be exported";
            continue;
        }
        ++*required;
        ASSERT_NE(it, have.end()) << name << " is not exported";
        EXPECT_EQ(it->second, bind[0]) << name;
    }
    for (const auto &[name, type] : have)
        EXPECT_TRUE(listed.count(name)) << name << " (" << type << ") is exported but in no list";
}

}  // namespace ymap_test
