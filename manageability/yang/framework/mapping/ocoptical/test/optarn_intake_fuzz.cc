// Fuzzer of liboptarn's request intake and validation: a few random
// terminal-device trees handed to the entry point in one request, then a
// commit or discard; and the port-name parser on the raw input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "optarn.h"
#include "ymap_tree_fuzz.h"
#include "yfw_request.h"

namespace {

// Each run turns the fuzzer's bytes into at most four request trees, all fed to one request
// context and one output tree, so a later tree can meet what an earlier one left. Before that, the
// same bytes go as one string through the two port-name parsers. A last draw from the input picks
// commit or discard, and the output tree and the context are freed after it.
const char *const kTags[] = {"channel", "component", "index", "config", "rate-class", "trib-protocol",
                             "logical-channel-type", "admin-state", "description", "ethernet", "otn", "ingress",
                             "transceiver", "physical-channel", "client-als", "als-delay", "tti-msg-transmit",
                             "logical-channel-assignments", "assignment", "allocation", "assignment-type",
                             "optical-channel", "logical-channel", "name", "frequency", "target-output-power",
                             "operational-mode", "line-port", "state"};
// The null entry yields a leaf without a value, unlike the empty string next to it. 4294967295 is
// the largest 32-bit unsigned number, and the twenty nines do not fit in 64 bits either.
const char *const kValues[] = {nullptr, "", "1", "2", "100", "100000", "100001", "4294967295", "99999999999999999999",
                               "TRIB_RATE_100G", "TRIB_RATE_2_5G", "PROT_100GE", "PROT_ETHERNET", "PROT_OTN",
                               "0/2-OpticalChannel0/2/0/1", "0/1-OpticalChannel0/2/0/3", "Optics0/2/0/1",
                               "Optics0/19/0/127", "Optics0/20/0/0", "5000", "5026", "5027", "-5",
                               "0/0-OpticalChannel0/0/0/0-and-a-name-longer-than-sixty-four-characters-in-all"};
const char *const kNs[] = {"http://openconfig.net/yang/terminal-device"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input carries a length but no terminator; the copy supplies one, and a zero byte inside
    // the data ends what the parsers see.
    std::string text((const char *)data, size);
    (void)oc_get_array_index_from_opticsport_name(text.c_str());
    (void)oc_get_port_num_from_opticsport_name(text.c_str());
    ymap_fuzz::Input in{data, size};
    yfw_map_ctx ctx = yfw_request_new(1);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    // Stops early once in.n is zero, so an empty input builds no tree and goes straight to the
    // commit or discard.
    for (int i = 0; i < 4 && in.n; i++) {
        ondel_yfw_datatree *top = yfw_tree_new(in.next() & 1 ? "channel" : "component", nullptr, kNs[0]);
        ymap_fuzz::build(in, top, 0, kTags, kValues, kNs);
        (void)ulvo_ocoptical_dll_interaction(ctx, top, out);
        // Freed before the commit or discard runs, so a pointer into the tree that outlived the
        // call would show up there as a use after free.
        yfw_tree_free(top);
    }
    if (in.next() & 1)
        (void)test_ocoptical_commit_cb(ctx);
    else
        (void)test_ocoptical_discard_cb(ctx);
    yfw_tree_free(out);
    yfw_request_free(ctx);
    return 0;
}
