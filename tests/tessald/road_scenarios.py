#!/usr/bin/python3
"""Scenarios of the road of a configuration request: OpenConfig and IETF
requests through the mapping plug-ins into the data store, to the processes
that read it, and back. The system runs as the run command starts it (the
fragments of scripts/run.d, sourced under a private runtime root with the
run command's own start helper), driven by gNMI and configuration-service
clients generated from the project's schemas. Usage: scenario name."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import grpc

import gnmi_pb2 as g
import gnmi_pb2_grpc as gg
import tessal_grpc_pb2 as pb
import tessal_grpc_pb2_grpc as pbg
from tessald_scenarios import Failure, check, free_port, private_tmp, reserve_port, run_scenario, wait_for

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FRAGMENTS = ("10-dravod", "25-tessald-aaa", "26-tessald-brindle", "27-gnoi-files", "30-tessald", "40-ossery")
GRPC = "/cfg/gl/tessal/ord_A/grpc/"
HOST_ITEM = "/cfg/gl/shellutil/host-name"
SYS = "openconfig-system:system"
GRPC_SERVER = ("openconfig-system-grpc:grpc-servers", ("grpc-server", {"name": "DEFAULT"}), "config")
LIVE = []

# Run beside each System: once the test's end of the pipe closes (the test
# ended, or CTest stopped it on its timeout, which leaves its daemons with
# no parent to stop them), every process of that root is stopped and the
# root removed.
WATCHDOG = r"""
import os, shutil, signal, sys, time
root = sys.argv[1]
sys.stdin.buffer.read()
mark = b"TESSA_ROOT=" + root.encode() + b"\0"
def mine():
    pids = []
    for d in os.listdir("/proc"):
        if d.isdigit() and int(d) != os.getpid():
            try:
                with open("/proc/%s/environ" % d, "rb") as f:
                    if mark in f.read() + b"\0":
                        pids.append(int(d))
            except OSError:
                pass
    return pids
for sig, wait in ((signal.SIGTERM, 10.0), (signal.SIGKILL, 5.0)):
    left = mine()
    for p in left:
        try:
            os.kill(p, sig)
        except OSError:
            pass
    end = time.monotonic() + wait
    while left and time.monotonic() < end:
        time.sleep(0.1)
        left = mine()
shutil.rmtree(root, ignore_errors=True)
"""


def path(*elems):
    """A gNMI path of names and (name, keys) elements."""
    p = g.Path()
    for e in elems:
        if isinstance(e, tuple):
            x = p.elem.add(name=e[0])
            x.key.update(e[1])
        else:
            p.elem.add(name=e)
    return p


def jval(obj):
    return g.TypedValue(json_ietf_val=json.dumps(obj).encode())


def alive(pid):
    """Running, not gone or a zombie waiting for its parent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        return True
    except OSError:
        return False


class System:
    """The run command's processes under a private root."""

    def __init__(self, fragments=FRAGMENTS):
        self.root = tempfile.mkdtemp(prefix="tessa-road-")
        r, self.watch = os.pipe()
        # Started by a shell that ends at once, so it is no child of the test:
        # CTest stops a test on its timeout with every process below it, and
        # the watchdog would go with them, leaving the daemons running.
        subprocess.run(["/bin/sh", "-c", 'exec 3<&0; "$0" -c "$1" "$2" <&3 3<&- >/dev/null &', sys.executable,
                        WATCHDOG, self.root], stdin=r, start_new_session=True, check=True)
        os.close(r)
        LIVE.append(self)
        self.port, self.hold = reserve_port()
        self.env = dict(os.environ, TESSA_ROOT=self.root, TESSALD_PORT=str(self.port),
                        TMPDIR=private_tmp(self.root))
        self.pids, self.seen = [], 0
        self.start(*fragments)
        check(wait_for(lambda: listening(self.port), limit=60), "tessald does not listen on %d" % self.port)
        self.connect(self.port)

    def start(self, *fragments):
        """Sources run fragments as the run command does; returns the pids
        of the processes they started."""
        script = ('set -euo pipefail; mkdir -p "$TESSA_ROOT/log"; '
                  'start_proc() { local n="$1"; shift; "$@" >>"$TESSA_ROOT/log/$n.out" 2>&1 & '
                  'echo "$!" >>"$TESSA_ROOT/pids"; }; expect_up() { :; }; '
                  'for f in %s; do source "%s/scripts/run.d/$f.sh"; done'
                  % (" ".join(fragments), REPO))
        r = subprocess.run(["bash", "-c", script], env=self.env, stdin=subprocess.DEVNULL, timeout=120)
        check(r.returncode == 0, "run fragments %s ended with status %d\n%s" % (" ".join(fragments), r.returncode,
                                                                               self.logs()))
        with open(self.root + "/pids") as f:
            pids = [int(x) for x in f.read().split()]
        new = pids[self.seen:]
        self.seen = len(pids)
        self.pids += new
        return new

    def ours(self, pid):
        """The process is one of this root's (its number not taken over by
        another's since)."""
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                return b"TESSA_ROOT=" + self.root.encode() + b"\0" in f.read() + b"\0"
        except OSError:
            return False

    def supervised(self, name):
        """The pid of the program name that a process manager of this root
        runs, or 0."""
        try:
            with open(self.root + "/var/run/sysmgr/procs/0_RP0_CPU0/" + name) as f:
                pid = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return 0
        return pid if alive(pid) and self.ours(pid) else 0

    def pid_of(self, name):
        """The live process of that name among those started, or run by
        their process manager."""
        for p in reversed(self.pids):
            if alive(p) and self.ours(p):
                with open("/proc/%d/comm" % p) as f:
                    if f.read().strip() == name:
                        return p
        pid = self.supervised(name)
        check(pid, "no live %s" % name)
        return pid

    def kill9(self, name):
        """kill -9 of the named process; returns once it is gone."""
        pid = self.pid_of(name)
        os.kill(pid, signal.SIGKILL)
        check(wait_for(lambda: not alive(pid), limit=30), "%s %d outlived SIGKILL" % (name, pid))
        # Its number may go to another process: never signalled again.
        if pid in self.pids:
            self.pids.remove(pid)

    def connect(self, port):
        with open(self.root + "/misc/config/grpc/tessal.pem", "rb") as f:
            cert = f.read()
        subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "multiline"], input=cert,
                                 stdout=subprocess.PIPE, check=True).stdout.decode()
        cn = [l.split("=", 1)[1].strip() for l in subject.splitlines() if "commonName" in l][0]
        self.ch = grpc.secure_channel("127.0.0.1:%d" % port, grpc.ssl_channel_credentials(root_certificates=cert),
                                      options=[("grpc.ssl_target_name_override", cn)])
        self.gnmi = gg.gNMIStub(self.ch)
        self.cfg = pbg.gRPCConfigOperStub(self.ch)
        self.oc = pbg.OpenConfiggRPCStub(self.ch)
        with open(self.root + "/etc/aaa/demo.password") as f:
            self.md = [("username", "demo"), ("password", f.read().strip())]

    def dravo(self, *args):
        r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "dravo")] + [str(a) for a in args], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return r.returncode, r.stdout.decode(errors="replace").strip()

    def set(self, update=(), replace=(), delete=()):
        return self.gnmi.Set(g.SetRequest(update=[g.Update(path=p, val=jval(v)) for p, v in update],
                                          replace=[g.Update(path=p, val=jval(v)) for p, v in replace],
                                          delete=list(delete)), metadata=self.md, timeout=30)

    def refused(self, **kw):
        """The details of a Set that must fail."""
        try:
            self.set(**kw)
        except grpc.RpcError as e:
            return e.details()
        raise Failure("Set answered: %s" % kw)

    def get(self, p, kind=g.GetRequest.CONFIG):
        """The JSON values of one path, decoded."""
        r = self.gnmi.Get(g.GetRequest(path=[p], encoding=g.JSON_IETF, type=kind), metadata=self.md, timeout=30)
        return [json.loads(u.val.json_ietf_val) for n in r.notification for u in n.update]

    def trace(self):
        r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "vorrik_dump"), "-b", "yfw/yfed"], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return r.stdout.decode(errors="replace")

    def logs(self):
        out = ""
        for name in ("var/log/tessald_go.log", "log/tessald.out", "log/dravod.out"):
            try:
                with open(os.path.join(self.root, name), errors="replace") as f:
                    out += "-- %s\n%s" % (name, "".join(f.readlines()[-60:]))
            except OSError as e:
                # Why a log is missing tells much (the root gone, no descriptors left).
                out += "-- %s: %s\n" % (name, e)
        return out

    def stop(self):
        if self not in LIVE:
            return
        LIVE.remove(self)
        # A process that ended may have left its number to another test's:
        # only this root's processes are signalled.
        for pid in reversed(self.pids):
            if self.ours(pid):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for pid in self.pids:
            if not wait_for(lambda: not (alive(pid) and self.ours(pid)), limit=10) and self.ours(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.hold.close()
        shutil.rmtree(self.root, ignore_errors=True)
        os.close(self.watch)


# ---------------------------------------------------------------- scenarios

def scenario_hostname():
    s = System()
    try:
        r = s.set(update=[(path(SYS, "config", "hostname"), "r9")])
        check([u.op for u in r.response] == [g.UpdateResult.UPDATE], "set %s" % r)
        check(s.dravo("get", HOST_ITEM) == (0, "r9"), "native host-name item: %s" % (s.dravo("get", HOST_ITEM),))
        check(s.get(path(SYS, "config", "hostname")) == ["r9"], "config read %s" % s.get(path(SYS, "config")))
        # No module prefix: the OpenConfig tree of that top, state included.
        check(s.get(path("system", "state", "hostname"), g.GetRequest.STATE) == ["r9"], "state read")
        trace = s.trace()
        for walker in ("ymap_ov_ocsystem_openconfigsystem_lvla_system",
                       "ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_lvla_hostnames",
                       "ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemoper_lvla_ocsystem"):
            check(walker in trace, "trace buffer without %s" % walker)
        # The configuration services reach the same store, walking the
        # edit's tree once: one start line and one end line of its top.
        top = "ymap_ov_ocsystem_openconfigsystem_lvla_system:"
        walked = s.trace().count(top)
        m = s.cfg.MergeConfig(pb.ConfigArgs(ReqId=1, yangjson=json.dumps({SYS: {"config": {"hostname": "r11"}}})),
                              metadata=s.md, timeout=30)
        check(m.errors == "" and m.CommitID != 0, "merge %s" % m)
        check(s.trace().count(top) - walked == 2, "walks of a merge: %s" % s.trace()[-4000:])
        check(s.get(path(SYS, "config", "hostname")) == ["r11"], "gNMI read of a merge")
        check(s.dravo("get", HOST_ITEM) == (0, "r11"), "item after a merge")
        got = "".join(x.yangjson + x.errors for x in s.cfg.GetConfig(
            pb.ConfigGetArgs(ReqId=2, yangpathjson=json.dumps({SYS: {"config": {"hostname": None}}})),
            metadata=s.md, timeout=30))
        check(json.loads(got) == {SYS: {"config": {"hostname": "r11"}}}, "GetConfig %s" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_grpc_port():
    s = System()
    try:
        old = s.port
        new = free_port()
        try:
            s.set(update=[(path(SYS, *GRPC_SERVER), {"port": new})])
        except grpc.RpcError as e:
            # The daemon restarts its server on the new port, which may end
            # this very call before its answer: the change is made all the
            # same, as the data store shows.
            check(e.code() == grpc.StatusCode.UNAVAILABLE, "set port: %s %s" % (e.code(), e.details()))
        check(s.dravo("get", GRPC + "port") == (0, str(new)), "port item %s" % (s.dravo("get", GRPC + "port"),))
        check(wait_for(lambda: listening(new), limit=60), "no listener on the new port %d" % new)
        check(wait_for(lambda: not listening(old), limit=60), "the old port %d still listens" % old)
        s.connect(new)
        got = s.get(path(SYS, *GRPC_SERVER))
        check(got and got[0].get("port") == new and got[0].get("enable") is True,
              "server read back %s" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_verifiers():
    s = System()
    try:
        s.set(update=[(path(SYS, "config", "hostname"), "before")])
        # The daemon's certificate check refuses an unknown certificate: the
        # Set fails with its text and nothing of it is made.
        why = s.refused(update=[(path(SYS, "config", "hostname"), "after"),
                                (path(SYS, *GRPC_SERVER), {"certificate-id": "no-such-certificate"})])
        check("Invalid Certificate ID" in why, "refusal text %r" % why)
        check(s.dravo("get", HOST_ITEM) == (0, "before"), "first update of a refused Set was applied")
        check(s.dravo("get", GRPC + "certid")[0] != 0, "refused certificate id stored")
        # The SSH configuration checker refuses the third disabled login
        # method, here on the native path (no OpenConfig leaf the mapping
        # serves reaches one of its checks).
        auth = path("Zorvane-Kelvo-Vesk-crypto-ssh-cfg:ssh", "server", "disable", "auth-methods")
        methods = ("password", "keyboard-interactive", "public-key")
        # All three in one request: checked one after another, as single
        # changes would be, and none is made.
        why = s.refused(update=[(auth, {m: [None] for m in methods})])
        check("All three auth methods cannot be disabled" in why, "checker's refusal of one request %r" % why)
        for m in methods:
            check(s.dravo("get", "/cfg/gl/crypto/ssh/server/cmn/disable/auth-methods/" + m)[0] != 0,
                  "%s disabled by a refused request" % m)
        for m in methods[:2]:
            s.set(update=[(auth, {m: [None]})])
        why = s.refused(update=[(auth, {methods[2]: [None]})])
        check("All three auth methods cannot be disabled" in why, "checker's refusal %r" % why)
        check(s.dravo("get", "/cfg/gl/crypto/ssh/server/cmn/disable/auth-methods/public-key")[0] != 0,
              "refused method stored")
        # SSH server settings land at the items the checker verifies.
        s.set(update=[(path(SYS, "ssh-server", "config"), {"timeout": 120, "session-limit": 7})])
        check(s.dravo("get", "/cfg/gl/crypto/ssh/server/cmn/timeout") == (0, "120"), "SSH timeout item")
        got = s.get(path(SYS, "ssh-server", "config"))
        check(got and {k: str(v) for k, v in got[0].items()} == {"timeout": "120", "session-limit": "7"},
              "SSH read back %s" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def leaves(obj, at=""):
    """Every leaf of a JSON value as 'path = value', module prefixes dropped."""
    out = set()
    if isinstance(obj, dict):
        for k, v in obj.items():
            out |= leaves(v, at + "/" + k.split(":")[-1])
    elif isinstance(obj, list):
        for v in obj:
            out |= leaves(v, at)
    else:
        out.add("%s = %s" % (at, obj))
    return out


def scenario_interfaces():
    s = System()
    try:
        tunnel = {"name": "tunnel-ip5", "openconfig-interfaces-tunnel:tunnel": {
            "config": {"src": "192.0.2.1", "dst": "192.0.2.2", "ttl": 64}}}
        ietf = {"name": "Gi0/0/0/3", "description": "uplink",
                "zorvane-ietf-interfaces-acl-ext:in-acls": {"ipv4": {"acl-name": "in4"}, "ipv6": {"acl-name": "in6"}},
                "zorvane-ietf-interfaces-acl-ext:out-acls": {"eth": {"acl-name": "oute"}}}
        tp = path("openconfig-interfaces:interfaces", ("interface", {"name": "tunnel-ip5"}))
        ip = path("ietf-interfaces:interfaces", ("interface", {"name": "Gi0/0/0/3"}))
        r = s.set(update=[(tp, tunnel), (ip, ietf)])
        check(len(r.response) == 2, "set %s" % r)
        got = s.get(ip)
        check(got and leaves(got[0]) == leaves(ietf), "IETF interface read back %s" % got)
        got = s.get(tp)
        check(got and leaves(got[0]) == leaves(tunnel), "tunnel read back %s" % got)
        # Both went to the native interface configuration.
        rc, out = s.dravo("list", "/cfg/gl/yang/interface-configurations/")
        check(rc == 0 and "Gi0" in out and "tunnel-ip5" in out, "native interfaces %s" % out)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_refusals():
    s = System()
    try:
        s.set(update=[(path(SYS, "config", "hostname"), "kept")])
        why = s.refused(update=[(path("bogus-mod:foo", "bar"), "x")])
        check("Unknown model bogus-mod" in why, "unknown model %r" % why)
        rc, out = s.dravo("list", "/cfg/gl/yang/")
        check("foo" not in out, "unknown model stored: %s" % out)
        # The second update fails in its mapping: the first is not applied.
        why = s.refused(update=[(path(SYS, "config", "hostname"), "lost"), (path(SYS, "config", "no-such-leaf"), "x")])
        check("no-such-leaf" in why, "mapping refusal %r" % why)
        check(s.dravo("get", HOST_ITEM) == (0, "kept"), "first update applied")
        # The root path takes only an object of known models (the daemon
        # itself refuses a value that is not an object).
        for value, text in (("x", "value at the root path is not a JSON object"), ({"bogus-mod:foo": {}}, "Unknown model bogus-mod")):
            why = s.refused(update=[(g.Path(), value)])
            check(text in why, "root value %r: %r" % (value, why))
        # An object of known models at the root: each goes its own way.
        s.set(update=[(g.Path(), {SYS: {"config": {"hostname": "at-root"}}, "tessa-sys:note": {"v": "1"}})])
        check(s.dravo("get", HOST_ITEM) == (0, "at-root"), "root Set of a mapped model")
        check(s.get(path("tessa-sys:note", "v")) == ["1"], "root Set of the own model")
        s.set(update=[(path(SYS, "config", "hostname"), "kept")])
        # A leaf past the front end's limit.
        why = s.refused(update=[(path(SYS, "config", "hostname"), "h" * (1 << 20 | 1))])
        check("longer than 1048576 bytes" in why, "long leaf %r" % why[:200])
        check(s.get(path(SYS, "config", "hostname")) == ["kept"], "after the refusals")
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_models():
    s = System()
    try:
        caps = s.gnmi.Capabilities(g.CapabilityRequest(), metadata=s.md, timeout=30)
        models = {m.name: (m.organization, m.version) for m in caps.supported_models}
        for name, org in (("openconfig-system", "OpenConfig working group"),
                          ("openconfig-interfaces", "OpenConfig working group"),
                          ("ietf-interfaces", "IETF NETMOD (Network Modeling) Working Group"),
                          ("Zorvane-Kelvo-Vesk-shellutil-cfg", "tessa"),
                          ("Zorvane-Kelvo-Vesk-man-tessal-cfg", "tessa")):
            check(name in models and models[name][0] == org and models[name][1], "capability %s: %s" % (name, models))
        out = s.oc.GetModels(pb.GetModelsInput(requestId=1, name="^openconfig-system$",
                                               requestType=pb.GetModelsInput.DETAIL), metadata=s.md, timeout=30)
        check([m.name for m in out.models] == ["openconfig-system"], "filtered %s" % [m.name for m in out.models])
        check('namespace "http://openconfig.net/yang/system";' in out.models[0].modelData, "YANG text")
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_confirmed():
    s = System()
    try:
        s.set(update=[(path(SYS, "config", "hostname"), "base")])
        m = s.cfg.MergeConfig(pb.ConfigArgs(ReqId=1, yangjson=json.dumps({SYS: {"config": {"hostname": "trial"}}}),
                                            Confirmed=True, ConfirmTimeout=30), metadata=s.md, timeout=30)
        check(m.errors == "" and s.dravo("get", HOST_ITEM) == (0, "trial"), "confirmed merge %s" % m)
        # Not confirmed: rolled back in the store.
        check(wait_for(lambda: s.dravo("get", HOST_ITEM) == (0, "base"), limit=60, step=1), "no roll-back")
        check(s.get(path(SYS, "config", "hostname")) == ["base"], "read after the roll-back")
        # A commit replace of the own model and the mapped one.
        r = s.cfg.CommitReplace(pb.CommitReplaceArgs(ReqId=3, yangjson=json.dumps(
            {SYS: {"config": {"hostname": "replaced"}}, "tessa-sys:only": {"v": "1"}})), metadata=s.md, timeout=30)
        check(r.errors == "", "commit replace %s" % r)
        check(s.dravo("get", HOST_ITEM) == (0, "replaced"), "replaced host name")
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_rib():
    """The native RIB model the front end serves lands at the RIB's items."""
    s = System()
    try:
        rib = "Zorvane-Kelvo-Vesk-ip-rib-cfg:rib"
        s.set(update=[(path(rib), {"maxdepth": 12, "ipv6": {"redist-history": {"size": {"protocols": 4000}}}})])
        check(s.dravo("get", "/cfg/gl/rib/maxdepth") == (0, "12"), "maxdepth %s" % (s.dravo("get", "/cfg/gl/rib/maxdepth"),))
        item = "/cfg/gl/rib/ord_z/all/address/ipv6/redist-history/size/protocols"
        check(s.dravo("get", item) == (0, "4000"), "history size %s" % (s.dravo("get", item),))
        got = s.get(path(rib, "maxdepth"))
        check(got == ["12"], "read back %s" % got)
        s.set(delete=[path(rib, "maxdepth")])
        check(s.dravo("get", "/cfg/gl/rib/maxdepth")[0] != 0, "maxdepth not deleted")
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_durable():
    """A Set is on disk before it is answered: kill -9 of the daemon in the
    middle of a loop of Sets keeps every answered one."""
    import threading
    s = System()
    try:
        tessald = s.pid_of("tessald")
        acked = [-1]

        def loop():
            for i in range(1000):
                try:
                    s.set(update=[(path(SYS, "config", "hostname"), "v%d" % i)])
                except grpc.RpcError:
                    return
                acked[0] = i
        t = threading.Thread(target=loop)
        t.start()
        check(wait_for(lambda: acked[0] >= 50, limit=60), "Sets do not go through")
        os.kill(tessald, signal.SIGKILL)
        t.join(60)
        rc, out = s.dravo("get", HOST_ITEM)
        check(rc == 0 and out.startswith("v") and int(out[1:]) >= acked[0],
              "after the kill the item holds %r, the last answered Set was v%d" % (out, acked[0]))
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


IETF_INTF = "ietf-interfaces:interfaces"
NATIVE_INTF = "/cfg/gl/yang/interface-configurations/"


def intf_name(i):
    return "Gi0/0/%d/%d" % (i // 100, i % 100)


def scenario_durable_kills():
    """1,000 Sets in a loop, each making an interface of its own, with ten
    kill -9s of the daemon among them (each started again by its process
    manager) and one of the data store broker (started again as the run
    command starts it): every answered Set is in the store, loaded again,
    and read back."""
    import threading
    import urllib.parse
    s = System()
    try:
        total, kills = 1000, 10
        acked = set()
        at = [0]  # the next Set to send
        errors = []

        def loop(stop_at):
            while at[0] < stop_at:
                i = at[0]
                at[0] += 1
                try:
                    s.set(update=[(path(IETF_INTF, ("interface", {"name": intf_name(i)})),
                                   {"name": intf_name(i), "description": "d%d" % i})])
                except grpc.RpcError as e:
                    errors.append("Set %d: %s %s" % (i, e.code(), e.details()))
                    return
                acked.add(i)

        def ready():
            # A write through to the store is answered.
            try:
                s.set(update=[(path(SYS, "config", "hostname"), "up")])
                return True
            except grpc.RpcError:
                return False

        # Ten kills of the daemon, then one of the broker, each in the
        # middle of a round of Sets; the rest of the loop after them.
        victims = ["tessald"] * kills + ["dravod"]
        for k in range(len(victims) + 1):
            if k and victims[k - 1] == "tessald":
                s.ch.close()
                check(wait_for(lambda: s.supervised("tessald") and listening(s.port), limit=60),
                      "tessald is not started again")
                s.connect(s.port)
            elif k:
                s.start("10-dravod")
            check(wait_for(ready, limit=60), "tessald does not answer after start %d" % k)
            if k == len(victims):
                loop(total)
                break
            before = len(acked)
            t = threading.Thread(target=loop, args=(total,))
            t.start()
            check(wait_for(lambda: len(acked) >= before + 20 + 3 * k, limit=60), "Sets do not go through")
            s.kill9(victims[k])
            t.join(60)
            check(not t.is_alive(), "the Set loop outlived the kill of %s" % victims[k])
        check(at[0] == total and len(acked) >= total - len(victims),
              "only %d of %d Sets answered: %s" % (len(acked), at[0], errors))

        def stored():
            rc, out = s.dravo("find", NATIVE_INTF, ".*/description")
            check(rc == 0, "find: %s" % out)
            names = set()
            for line in out.split():
                key = urllib.parse.unquote(line.split("/")[0])
                names.add(re.search(r"\[interface-name=([^\]]*)\]", key).group(1))
            return names

        def read_back():
            got = s.get(path(IETF_INTF))
            return {x["name"]: x.get("description") for x in (got[0]["interface"] if got else [])}

        want = {intf_name(i) for i in acked}
        lost = want - stored()
        check(not lost, "%d answered Sets not in the store, e.g. %s" % (len(lost), sorted(lost)[:5]))
        # The broker's journal loads whole once more, and the daemon reads
        # every one back through it.
        s.kill9("dravod")
        # Meanwhile a read says the store cannot be read, not that nothing
        # is there.
        try:
            s.get(path(IETF_INTF))
            raise Failure("Get answered without the data store")
        except grpc.RpcError as e:
            check(e.code() != grpc.StatusCode.NOT_FOUND and "data store not reachable" in e.details(),
                  "Get without the data store: %s %s" % (e.code(), e.details()))
        s.start("10-dravod")
        check(wait_for(lambda: s.dravo("list", NATIVE_INTF)[0] == 0, limit=60), "the broker does not answer again")
        lost = want - stored()
        check(not lost, "%d answered Sets lost with the broker, e.g. %s" % (len(lost), sorted(lost)[:5]))
        check(wait_for(ready, limit=60), "tessald does not answer after the broker's restart")
        got = read_back()
        wrong = [i for i in acked if got.get(intf_name(i)) != "d%d" % i]
        check(not wrong, "%d answered Sets read back wrong, e.g. %s" % (len(wrong), wrong[:5]))
        print("%d of %d Sets answered across %d kills of the daemon and one of the broker; all kept" % (len(acked), total, kills))
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


if __name__ == "__main__":
    try:
        sys.exit(run_scenario(globals(), sys.argv[1]))
    finally:
        for live in list(LIVE):
            live.stop()
