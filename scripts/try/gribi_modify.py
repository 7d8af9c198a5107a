#!/usr/bin/python3
"""Programs a next hop, a group and one IPv4 entry through the running
tessald's gRIBI service, reads them back with Get, shows the next hop and
group as records of coprin6's AFT table and the entry as coprin4 hands it
to its redistribution clients (AFT ids included), and flushes them.

As root it first makes three network namespaces, A, F and B (A and B
joined through F), and has the IPv4 forwarding stand-in program F's
kernel: the entry is FIB programmed once F holds it, the script shows
F's route and A's ping to B through it, and puts everything back at the
end. Without root no kernel takes the route, and the forwarding stand-in
refuses it (FIB_FAILED).

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run),
from a root shell for the kernel part (a fresh Debian 12 has no sudo):
    TESSA_ROOT=.run scripts/try/gribi_modify.py
"""
import os
import queue
import shutil
import socket
import subprocess
import sys
import time

import grpc

import trylib

proto = os.path.join(trylib.REPO, "manageability/tessal/proto")
out = trylib.stub_folder()
plugin = subprocess.run(["which", "grpc_python_plugin"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
subprocess.run(["protoc", "-I", proto, "--python_out=" + out, "--grpc_python_out=" + out,
                "--plugin=protoc-gen-grpc_python=" + plugin] +
               ["gribi/%s.proto" % f for f in ("ywrapper", "yext", "enums", "gribi_aft", "gribi")],
               cwd=proto, check=True)
sys.path.insert(0, out)

from gribi import gribi_pb2 as pb  # noqa: E402
from gribi import gribi_pb2_grpc as pb_grpc  # noqa: E402

IP = shutil.which("ip") or "/usr/sbin/ip"
TAG = "%d" % (os.getpid() % 100000)
A, F, B = "trya" + TAG, "tryf" + TAG, "tryb" + TAG
CONF = os.path.join(trylib.ROOT, "etc/platform.conf")
NS_FILE = "/var/run/fib/" + F


def ip(*args):
    return subprocess.run([IP] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)


def consumer4(what):
    """A stop or start request to the IPv4 forwarding stand-in's supervisor."""
    node = os.environ.get("TESSA_NODE_NAME", "0/RP0/CPU0").replace("/", "_")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(30)
    s.connect(os.path.join(trylib.ROOT, "var/run/sysmgr/ctl", node, "fib_consumer4"))
    s.sendall((what + "\n").encode())
    answer = s.makefile().readline().strip()
    s.close()
    return answer[3:] if answer.startswith("ok ") else answer


def set_namespace(value):
    """The fact fib_default_netns (None: none), read by the stand-in at start."""
    lines = open(CONF).read().splitlines() if os.path.exists(CONF) else []
    lines = [l for l in lines if not l.startswith("fib_default_netns=")]
    if value is not None:
        lines.append("fib_default_netns=" + value)
    with open(CONF, "w") as f:
        f.write("".join(l + "\n" for l in lines))


def make_namespaces():
    """A (10.77.1.2) - F - B (192.0.2.1, and 198.51.100.1 on its loopback);
    F forwards, and the IPv4 stand-in restarts to program F's kernel."""
    for n in (A, F, B):
        ip("netns", "add", n)
    for st in (("link", "add", "va" + TAG, "netns", A, "type", "veth", "peer", "name", "vfa" + TAG, "netns", F),
               ("link", "add", "vb" + TAG, "netns", B, "type", "veth", "peer", "name", "vfb" + TAG, "netns", F),
               ("-n", A, "addr", "add", "10.77.1.2/24", "dev", "va" + TAG),
               ("-n", F, "addr", "add", "10.77.1.1/24", "dev", "vfa" + TAG),
               ("-n", F, "addr", "add", "192.0.2.254/24", "dev", "vfb" + TAG),
               ("-n", B, "addr", "add", "192.0.2.1/24", "dev", "vb" + TAG),
               ("-n", B, "addr", "add", "198.51.100.1/32", "dev", "lo"),
               ("-n", A, "link", "set", "va" + TAG, "up"), ("-n", F, "link", "set", "vfa" + TAG, "up"),
               ("-n", F, "link", "set", "vfb" + TAG, "up"), ("-n", B, "link", "set", "vb" + TAG, "up"),
               ("-n", A, "link", "set", "lo", "up"), ("-n", B, "link", "set", "lo", "up"),
               ("-n", A, "route", "add", "default", "via", "10.77.1.1"),
               ("-n", B, "route", "add", "10.77.1.0/24", "via", "192.0.2.254"),
               ("netns", "exec", F, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1")):
        r = ip(*st)
        if r.returncode:
            raise RuntimeError("namespace setup %s: %s" % (" ".join(st), r.stdout.decode().strip()))
    link = os.path.join(trylib.ROOT, NS_FILE.lstrip("/"))
    os.makedirs(os.path.dirname(link), exist_ok=True)
    os.symlink("/var/run/netns/" + F, link)
    set_namespace(NS_FILE)
    print("forwarding: %s, %s" % (consumer4("stop"), consumer4("start")))


def remove_namespaces():
    set_namespace(None)
    try:
        consumer4("stop")
        consumer4("start")
    except OSError as e:
        print("forwarding: not restarted: %s" % e)
    link = os.path.join(trylib.ROOT, NS_FILE.lstrip("/"))
    if os.path.islink(link):
        os.unlink(link)
    for n in (A, F, B):
        ip("netns", "del", n)


def kernel_route():
    out = ip("-n", F, "-4", "route", "show", "198.51.100.0/24", "proto", "200").stdout.decode().strip()
    return out or "none"


kernel = os.geteuid() == 0 and os.path.exists(IP)
if kernel:
    try:
        make_namespaces()
    except (RuntimeError, OSError) as e:
        print("kernel: not shown: %s" % e)
        remove_namespaces()
        kernel = False
else:
    print("kernel: not shown (making the namespaces needs root); no kernel takes the route")

md = trylib.demo_metadata()
stub = pb_grpc.gRIBIStub(trylib.channel())
reqs = queue.Queue()
stream = stub.Modify(iter(reqs.get, None), metadata=md, timeout=60)
SP = pb.SessionParameters
reqs.put(pb.ModifyRequest(params=SP(redundancy=SP.SINGLE_PRIMARY, persistence=SP.PRESERVE,
                                    ack_type=SP.RIB_AND_FIB_ACK)))
print("session parameters: %s" % pb.SessionParametersResult.Status.Name(next(stream).session_params_result.status))
eid = pb.Uint128(high=0, low=1)
reqs.put(pb.ModifyRequest(election_id=eid))
print("election: current id %d" % next(stream).election_id.low)
ops = [pb.AFTOperation(id=1, network_instance="default", op=pb.AFTOperation.ADD, election_id=eid),
       pb.AFTOperation(id=2, network_instance="default", op=pb.AFTOperation.ADD, election_id=eid),
       pb.AFTOperation(id=3, network_instance="default", op=pb.AFTOperation.ADD, election_id=eid)]
ops[0].next_hop.index = 1
ops[0].next_hop.next_hop.ip_address.value = "192.0.2.1"
ops[1].next_hop_group.id = 1
m = ops[1].next_hop_group.next_hop_group.next_hop.add(index=1)
m.next_hop.weight.value = 1
ops[2].ipv4.prefix = "198.51.100.0/24"
ops[2].ipv4.ipv4_entry.next_hop_group.value = 1
reqs.put(pb.ModifyRequest(operation=ops))
done = 0
while done < 3:
    for r in next(stream).result:
        print("operation %d: %s%s" % (r.id, pb.AFTResult.Status.Name(r.status),
                                      " " + r.error_details.error_message if r.error_details.error_message else ""))
        done += r.status in (pb.AFTResult.FIB_PROGRAMMED, pb.AFTResult.FIB_FAILED, pb.AFTResult.FAILED)
if kernel:
    print("kernel: %s" % kernel_route())
    for _ in range(20):
        ok = ip("netns", "exec", A, "ping", "-c", "1", "-W", "1", "198.51.100.1").returncode == 0
        if ok:
            break
        time.sleep(0.5)
    print("ping: A %s 198.51.100.1 through F" % ("reaches" if ok else "does not reach"))
get_failed = False
try:
    for resp in stub.Get(pb.GetRequest(name="default", aft=pb.ALL), metadata=md, timeout=30):
        for e in resp.entry:
            print("get: %s %s" % (e.network_instance, e.WhichOneof("entry")))
except grpc.RpcError as e:
    # Flushed all the same, so a failed read leaves nothing programmed.
    get_failed = True
    print("get: failed: %s %s" % (e.code().name, e.details()))
    print("get: (the RIB's tables report converged only once their start-up period has ended, 150 s after "
          "the servers start)")
# The probe is a test program: in test-bin beside the programs' folder.
_bin = os.environ.get("TESSA_BIN", os.path.join(trylib.REPO, "build/bin")).rstrip("/")
probe = os.path.join(os.environ.get("TESSA_TEST_BIN", os.path.join(os.path.dirname(_bin), "test-bin")), "sl_rib_probe")


def rib_probe(*args):
    """What sl_rib_probe reads from a RIB server, one line each."""
    r = subprocess.run([probe] + list(args), env=dict(os.environ, TESSA_ROOT=trylib.ROOT), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=30)
    return [l for l in r.stdout.decode().splitlines() if l]


def aft_records():
    """coprin6's AFT table."""
    return rib_probe("6", "aft")


try:
    for line in aft_records():
        print("rib aft: %s" % line)
    for line in rib_probe("4", "entries"):
        if line.startswith("198.51.100.0/24"):
            print("rib entry: %s" % line)
except (OSError, subprocess.SubprocessError) as e:
    # Flushed all the same.
    print("rib: not read: %s" % e)
try:
    f = stub.Flush(pb.FlushRequest(name="default", id=eid), metadata=md, timeout=60)
    print("flush: %s" % pb.FlushResponse.Result.Name(f.result))
    try:
        print("rib aft after flush: %d records" % len(aft_records()))
    except (OSError, subprocess.SubprocessError) as e:
        print("rib: not read: %s" % e)
    if kernel:
        deadline = time.time() + 10
        while kernel_route() != "none" and time.time() < deadline:
            time.sleep(0.2)
        print("kernel after flush: %s" % kernel_route())
finally:
    reqs.put(None)
    if kernel:
        remove_namespaces()
sys.exit(1 if get_failed else 0)
