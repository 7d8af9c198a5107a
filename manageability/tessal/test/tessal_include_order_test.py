#!/usr/bin/env python3
"""The include order of the daemon's rooms (manageability/tessal/README.md).

Every source file of the daemon (outside proto/, src/ and the test folders)
belongs to one room (ROOMS below, the README's table). A file may include the
headers of its own room, any header of the shared kit or the platform
library, and of another room only the headers that room's public header
(tessal_<room>_api.h) lists, and only of a room at its own level or below.
The few reaches upward that the design has (UP below, each named in the
README with its reason) are allowed as listed; a new one is not. Prints each
wrong include and exits 1 when there is one.

Usage: tessal_include_order_test.py <manageability/tessal>
"""
import fnmatch
import os
import re
import sys

# (room, level, where its public header lives, file patterns); bottom first.
# Rooms of one level may use each other. kit and lib have no public header:
# any file may use them.
ROOMS = [
    ("lib", 0, None, ["src/*"]),
    ("kit", 0, None, ["utils/*", "tessallog/*", "server/*", "stats/*", "vesk/dn/*", "vesk/virtual_ip/*",
                      "vesk/aaa/*", "chan.h", "spin_budget.h", "flags.*", "json_error.*", "tessald_vesk.h",
                      "vesk_oper_records.h"]),
    ("cfg", 1, "", ["cfg_mgmt.*", "daemon.h", "tls_ciphers.*"]),
    ("net", 1, "", ["netns.*", "ns_client.*", "vrf.*", "file_watcher.*"]),
    ("front", 2, "", ["user_auth.*", "call_guard.*", "aaa/*", "streams.*", "services.*", "reflection_svc.*"]),
    ("chan", 2, "", ["chan_table.*", "stream_get.h", "yfed_mgmt.*"]),
    ("cfgsvc", 3, "", ["config_oper.*", "exec_svc.*", "show_proc.*", "get_models.*", "tessalSev/*"]),
    ("gnmi", 3, "gnmi", ["gnmi/*", "gnmi_role_map.*"]),
    ("gnoi", 3, "gnoi", ["gnoi/*"]),
    ("brindle", 3, "brindle", ["brindle/*"]),
    ("sl", 3, "plugins/service_layer", ["plugins/service_layer/*"]),
    ("gribi", 3, "plugins/vesk_gribi", ["plugins/vesk_gribi/*"]),
    ("p4rt", 3, "plugins/p4rt", ["plugins/p4rt/*"]),
    ("srte", 3, "plugins/srte", ["plugins/srte/*"]),
    ("svr", 4, "", ["svr_mgmt.*", "svc_init.cc", "conn_relay.*", "listeners.cc", "tls_material.*",
                    "tessal_cert.*", "trace_http.*"]),
    ("vesk", 5, "", ["cfg_items.*", "vesk_slots.*", "vesk_oper_slots.cc", "vesk_tunnels.cc", "vesk/stats/*",
                     "main.cc", "daemon.cc"]),
]
OPEN = {"lib", "kit"}
# Reaches upward the design has, as (file, header): the README says why.
UP = {
    # Every party sends the server manager its start and stop commands.
    ("netns.cc", "svr_mgmt.h"), ("yfed_mgmt.cc", "svr_mgmt.h"), ("gnoi/cert_svc.cc", "svr_mgmt.h"),
    ("gnmi/grpc_tunnel.cc", "svr_mgmt.h"),
    # The certificate services and the secure store rotate the TLS material.
    ("gnoi/cert_svc.cc", "tls_material.h"), ("brindle/brindle_cert_store.h", "tls_material.h"),
    # A tunnel hands its sessions to the server as connections of a listener.
    ("gnmi/grpc_tunnel.cc", "conn_relay.h"),
    # A closing connection or channel drops its telemetry dial-in state.
    ("chan_table.cc", "gnmi/dialin_conn.h"),
    # The front end's ready notice starts the telemetry channels, the model
    # list and the callback table's readiness.
    ("yfed_mgmt.cc", "gnmi/mdt_chan_table.h"), ("yfed_mgmt.cc", "vesk_slots.h"), ("yfed_mgmt.cc", "get_models.h"),
    # The registrar makes the SR-TE service beside the others.
    ("services.cc", "vesk_srte.h"),
    # A server start registers the statistics it reports.
    ("svr_mgmt.cc", "vesk/stats/stats.h"),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(rel):
    m = re.match(r"tessal_(\w+)_api\.h$", os.path.basename(rel))
    for room, level, where, pats in ROOMS:
        if m and m.group(1) == room and os.path.dirname(rel) == where:
            return room, level
    for room, level, _, pats in ROOMS:
        if any(fnmatch.fnmatch(rel, p) for p in pats):
            return room, level
    return None, None


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def main(top):
    errors = []
    files = []
    for dp, dns, fns in os.walk(top):
        rel_dir = os.path.relpath(dp, top)
        dns[:] = sorted(d for d in dns if d not in ("test", "proto") and not d.startswith("build"))
        for name in sorted(fns):
            if name.endswith((".h", ".cc")):
                files.append(os.path.normpath(os.path.join(rel_dir, name)))
    # A header is named in includes as its path from the top, or by its
    # bare name inside plugins/ and src/ (their folders are on the path).
    owner = {}
    for rel in files:
        room, _ = room_of(rel)
        if room is None:
            errors.append(f"{rel}: in no room")
            continue
        if rel.endswith(".h"):
            owner[rel] = room
            if rel.startswith(("plugins/", "src/")):
                owner.setdefault(os.path.basename(rel), room)
    level = {r: l for r, l, _, _ in ROOMS}
    public = {}
    for room, _, where, _ in ROOMS:
        if room in OPEN:
            continue
        api = os.path.join(where, f"tessal_{room}_api.h")
        path = os.path.join(top, api)
        if not os.path.isfile(path):
            errors.append(f"{api}: missing")
            public[room] = set()
            continue
        listed = set()
        for h in includes(path):
            if owner.get(h) == room:
                listed.add(h)
            elif owner.get(h) not in OPEN:
                errors.append(f"{api}: lists {h}, not a header of {room}")
        public[room] = listed | {api, os.path.basename(api)}
    for rel in files:
        if rel.startswith("src/"):
            continue
        room, lvl = room_of(rel)
        if room is None:
            continue
        for h in includes(os.path.join(top, rel)):
            target = owner.get(h)
            if target is None or target == room or target in OPEN:
                continue
            if level[target] > lvl:
                if (rel, h) not in UP:
                    errors.append(f"{rel}: includes {h} of {target}, a room above {room}")
            elif h not in public[target]:
                errors.append(f"{rel}: includes {h}, which tessal_{target}_api.h does not list")
    for rel, h in sorted(UP):
        if not os.path.isfile(os.path.join(top, rel)) or h not in includes(os.path.join(top, rel)):
            errors.append(f"{rel}: no longer includes {h}; drop it from the allowed reaches upward")
    for e in errors:
        print(e)
    print(f"{len(files)} files checked, {len(errors)} wrong")
    return 1 if errors else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
