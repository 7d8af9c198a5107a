#!/usr/bin/env python3
"""The include order of the daemon's rooms (manageability/tessal/README.md).

Every source file of the daemon (outside proto/) sits in the folder of one
room (ROOMS below, the README's table); a room's test folder is its own,
and the daemon's top test/ folder, whose tests drive the daemon whole, may
include any header. A file may
include the headers of its own room, any header of the shared kit or the
platform library, and of another room only the headers that room's public
header (tessal_<room>_api.h) lists, and only of a room at its own level or
below. Every file is read as an includer, the platform library's too, and
every include form counts: a path from the top, a path from the includer's
own folder ("../x.h"), a bare name found on the include path, quoted or in
angle brackets. The few reaches upward that the design has (UP below, each
named in the README with its reason) are allowed as listed; a new one is
not. Prints each wrong include and exits 1 when there is one.

Usage: tessal_include_order_test.py <manageability/tessal>
"""
import os
import re
import sys

# (room, level, its folder); bottom first. Rooms of one level may use each
# other. kit and lib have no public header: any file may use them.
ROOMS = [
    ("lib", 0, "src"),
    ("kit", 0, "kit"),
    ("cfg", 1, "cfg"),
    ("net", 1, "net"),
    ("front", 2, "front"),
    ("chan", 2, "chan"),
    ("cfgsvc", 3, "cfgsvc"),
    ("gnmi", 3, "gnmi"),
    ("gnoi", 3, "gnoi"),
    ("brindle", 3, "brindle"),
    ("sl", 3, "plugins/service_layer"),
    ("gribi", 3, "plugins/vesk_gribi"),
    ("p4rt", 3, "plugins/p4rt"),
    ("srte", 3, "plugins/srte"),
    ("svr", 4, "svr"),
    ("vesk", 5, "vesk"),
    ("tests", 6, "test"),
]
OPEN = {"lib", "kit"}
# Folders whose headers are also found by their bare names (the build puts
# them on the include path).
BARE = ["src", "plugins/service_layer", "plugins/vesk_gribi", "plugins/p4rt", "plugins/srte"]
# Reaches upward the design has, as (file, header): the README says why.
UP = {
    # Every party sends the server manager its start and stop commands.
    ("net/netns.cc", "svr/svr_mgmt.h"), ("chan/yfed_mgmt.cc", "svr/svr_mgmt.h"),
    ("gnoi/cert_svc.cc", "svr/svr_mgmt.h"), ("gnmi/grpc_tunnel.cc", "svr/svr_mgmt.h"),
    # The certificate services and the secure store rotate the TLS material.
    ("gnoi/cert_svc.cc", "svr/tls_material.h"), ("brindle/brindle_cert_store.h", "svr/tls_material.h"),
    # A tunnel hands its sessions to the server as connections of a listener.
    ("gnmi/grpc_tunnel.cc", "svr/conn_relay.h"),
    # A closing connection or channel drops its telemetry dial-in state.
    ("chan/chan_table.cc", "gnmi/dialin_conn.h"),
    # The front end's ready notice starts the telemetry channels, the model
    # list and the callback table's readiness.
    ("chan/yfed_mgmt.cc", "gnmi/mdt_chan_table.h"), ("chan/yfed_mgmt.cc", "vesk/vesk_slots.h"),
    ("chan/yfed_mgmt.cc", "cfgsvc/get_models.h"),
    # The registrar makes the SR-TE service beside the others.
    ("front/services.cc", "plugins/srte/vesk_srte.h"),
    # A server start registers the statistics it reports.
    ("svr/svr_mgmt.cc", "vesk/stats/stats.h"),
    # The statistics kit's test reads the counters the services register.
    ("kit/stats/test/stats_test.cc", "gnmi/gnmi_stats.h"), ("kit/stats/test/stats_test.cc", "vesk/stats/stats.h"),
    # The P4Runtime channel test serves its calls through the server's relay.
    ("plugins/p4rt/test/p4rt_channel_test.cc", "svr/conn_relay.h"),
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def room_of(rel):
    best = None
    for room, level, folder in ROOMS:
        if rel.startswith(folder + "/") and (best is None or len(folder) > len(best[2])):
            best = (room, level, folder)
    return (best[0], best[1]) if best else (None, None)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def resolve(rel, form, inc, known):
    """The file of the tree an include names, or None (a system or generated header)."""
    tries = []
    if form == '"':
        tries.append(os.path.join(os.path.dirname(rel), inc))
    tries.append(inc)
    tries += [os.path.join(d, inc) for d in BARE]
    for t in tries:
        t = os.path.normpath(t)
        if t in known:
            return t
    return None


def main(top):
    errors = []
    files = []
    for dp, dns, fns in os.walk(top):
        rel_dir = os.path.relpath(dp, top)
        dns[:] = sorted(d for d in dns if d != "proto" and not d.startswith("build"))
        for name in sorted(fns):
            if name.endswith((".h", ".cc")):
                files.append(os.path.normpath(os.path.join(rel_dir, name)))
    known = set(files)
    room = {}
    for rel in files:
        r, _ = room_of(rel)
        if r is None:
            errors.append(f"{rel}: in no room")
        else:
            room[rel] = r
    level = {r: lvl for r, lvl, _ in ROOMS}
    public = {}
    for r, _, folder in ROOMS:
        if r in OPEN or r == "tests":
            continue
        api = os.path.join(folder, f"tessal_{r}_api.h")
        if api not in known:
            errors.append(f"{api}: missing")
            public[r] = set()
            continue
        listed = {api}
        for form, inc in includes(os.path.join(top, api)):
            h = resolve(api, form, inc, known)
            if h is None or room.get(h) in OPEN:
                continue
            if room.get(h) == r:
                listed.add(h)
            else:
                errors.append(f"{api}: lists {inc}, not a header of {r}")
        public[r] = listed
    seen_up = set()
    for rel in files:
        r = room.get(rel)
        if r is None or r == "tests":
            continue
        for form, inc in includes(os.path.join(top, rel)):
            h = resolve(rel, form, inc, known)
            target = room.get(h)
            if target is None or target == r or target in OPEN:
                continue
            # The top test folder's helpers serve every room's tests.
            if target == "tests" and "/test/" in "/" + rel:
                continue
            if level[target] > level[r]:
                if (rel, h) in UP:
                    seen_up.add((rel, h))
                else:
                    errors.append(f"{rel}: includes {inc} of {target}, a room above {r}")
            elif h not in public[target]:
                errors.append(f"{rel}: includes {inc}, which tessal_{target}_api.h does not list")
    for rel, h in sorted(UP - seen_up):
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
