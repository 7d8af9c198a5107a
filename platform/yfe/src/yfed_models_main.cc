// yfed_models: writes under a YANG directory one small module file per
// model the front end serves: each module of the front end's table that a
// loaded plug-in serves, each other namespace a plug-in registers, and the
// front end's own model. Name, namespace, prefix, organisation and revision
// are the table's (the published ones). A file this program wrote before
// is written again, or removed when its model is no longer served (a name
// the table changed); any other file already there is left alone. A
// plug-in may register only once its model's file is installed, so a pass
// that installs a new file runs once more in a fresh process, which loads
// the plug-ins again and counts what they register then.
//   yfed_models <directory>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "plat_io.h"
#include "plat_root.h"
#include "plat_usage.h"
#include "yfed_road.h"

namespace {

// Whether the file at path is one this program wrote (its description says
// so, in the words of this or an earlier version).
bool ours(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 16))
        return false;
    std::ifstream f(path);
    std::stringstream b;
    b << f.rdbuf();
    const std::string t = b.str();
    return t.find("; written from its registrations.\"") != std::string::npos ||
           t.find("; written from the front end's module table.\"") != std::string::npos;
}

const char kUsage[] =
    "usage: yfed_models DIRECTORY\n"
    "  writes one module file per model the front end serves under DIRECTORY\n"
    "  (files it did not write are kept)\n";
}

int main(int argc, char **argv)
{
    int rc = plat_usage_check(argc, argv, "yfed_models", kUsage);
    if (rc >= 0)
        return rc;
    if (argc != 2)
        return plat_usage_error("yfed_models", nullptr, kUsage);
    std::string dir = argv[1];
    if (plat_mkdirs(dir.c_str(), 0755) != 0) {
        perror(dir.c_str());
        return 1;
    }
    int written = 0, kept = 0, removed = 0, added = 0;
    std::vector<yfe::Road::Model> models = yfe::Road::get().models();
    std::set<std::string> names;
    for (const yfe::Road::Model &m : models)
        names.insert(m.name + ".yang");
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".yang") == 0 && !names.count(n) && ours(dir + "/" + n) &&
                unlink((dir + "/" + n).c_str()) == 0)
                removed++;
        }
        closedir(d);
    }
    for (const yfe::Road::Model &m : models) {
        std::string path = dir + "/" + m.name + ".yang";
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && !ours(path)) {
            kept++;
            continue;
        }
        if (lstat(path.c_str(), &st) != 0)
            added++;
        bool oc = !m.version.empty();
        std::string t = "module " + m.name + " {\n  yang-version 1.1;\n  namespace \"" + m.ns + "\";\n  prefix " +
                        m.prefix + ";\n";
        if (oc)
            t += "  import openconfig-extensions { prefix oc-ext; }\n";
        t += "  organization \"" + m.org + "\";\n";
        t += "  description \"Served by " + m.served_by + "; written from the front end's module table.\";\n";
        if (oc)
            t += "  oc-ext:openconfig-version \"" + m.version + "\";\n";
        t += "  revision " + m.revision + " {\n    description \"As served.\";\n  }\n}\n";
        if (plat_replace_file(path.c_str(), t.data(), t.size(), 0644, 0) != 0) {
            perror(path.c_str());
            return 1;
        }
        written++;
    }
    if (added > 0 && !getenv("YFED_MODELS_AGAIN")) {
        setenv("YFED_MODELS_AGAIN", "1", 1);
        execv("/proc/self/exe", argv);
        perror("yfed_models: a second pass");
        return 1;
    }
    printf("yfed_models: %d module files written, %d kept, %d removed in %s\n", written, kept, removed, dir.c_str());
    return 0;
}
