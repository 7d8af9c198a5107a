// yfed_models: writes under a YANG directory one small module file per
// model the front end serves: each module of the front end's table that a
// loaded plug-in serves, each other namespace a plug-in registers, and the
// front end's own model. Name, namespace, prefix, organisation and revision
// are the table's (the published ones); a file already there is left alone.
//   yfed_models <directory>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "plat_io.h"
#include "plat_root.h"
#include "plat_usage.h"
#include "yfed_road.h"

namespace {
const char kUsage[] =
    "usage: yfed_models DIRECTORY\n"
    "  writes one module file per model the front end serves under DIRECTORY\n"
    "  (files already there are kept)\n";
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
    int written = 0, kept = 0;
    for (const yfe::Road::Model &m : yfe::Road::get().models()) {
        std::string path = dir + "/" + m.name + ".yang";
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            kept++;
            continue;
        }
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
    printf("yfed_models: %d module files written, %d kept in %s\n", written, kept, dir.c_str());
    return 0;
}
