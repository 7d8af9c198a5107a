#!/usr/bin/python3
"""Scenarios of the daemon's front door under load and abuse: requests at and
just past the work limits, silent TLS peers, and the data store going away,
against the processes as the run command starts them. Usage: scenario name."""

import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

import grpc

import gnmi_pb2 as g
import gnmi_pb2_grpc as gg
from road_scenarios import LIVE, System, path
from tessald_scenarios import Failure, check, run_scenario, wait_for

IETF_INTF = "ietf-interfaces:interfaces"
SYS = "openconfig-system:system"


# Where the address sanitizer keeps its shadow of the daemon's memory on
# x86-64: its pages stay once touched, and are the sanitizer's, not the
# daemon's. A plain build maps nothing there.
SHADOW = (0x7fff8000, 0x10007fff8000)


def rss_kb(pid):
    """Resident kB of the daemon, the sanitizer's shadow left out."""
    total = 0
    for m, kb in smaps(pid).items():
        lo, hi = (int(x, 16) for x in m.split()[0].split("-"))
        if not (lo >= SHADOW[0] and hi <= SHADOW[1]):
            total += kb
    return total


def smaps(pid):
    """Resident kB by mapping."""
    out, cur, by_start = {}, None, {}
    for line in open("/proc/%d/smaps" % pid):
        f = line.split()
        if f and "-" in f[0] and not f[0].endswith(":"):
            # A mapping that changed while the file was read (an allocator's
            # heap that grew) is listed again with its new end: the later
            # listing stands, or a busy daemon read as tens of GB.
            start = f[0].split("-")[0]
            out.pop(by_start.get(start), None)
            cur = by_start[start] = " ".join(f[:1] + f[5:])
        elif f and f[0] == "Rss:" and cur:
            out[cur] = out.get(cur, 0) + int(f[1])
    return out


def sanitized(pid):
    return any(SHADOW[0] <= int(m.split("-")[0], 16) < SHADOW[1] for m in smaps(pid))


def code_of(fn):
    """(code, details) of a call that must fail."""
    try:
        fn()
    except grpc.RpcError as e:
        return e.code(), e.details()
    raise Failure("the call answered")


def scenario_store_down():
    s = System()
    try:
        s.set(update=[(path(SYS, "config", "hostname"), "r5")])
        s.kill9("dravod")
        got = code_of(lambda: s.get(path(SYS, "config", "hostname")))
        check(got[0] == grpc.StatusCode.UNAVAILABLE and "data store not reachable" in got[1], "Get: %s %s" % got)
        got = code_of(lambda: s.set(update=[(path(SYS, "config", "hostname"), "r6")]))
        check(got[0] == grpc.StatusCode.UNAVAILABLE and "data store not reachable" in got[1], "Set: %s %s" % got)
        got = code_of(lambda: s.set(delete=[path(SYS, "config", "hostname")]))
        check(got[0] == grpc.StatusCode.UNAVAILABLE and "data store not reachable" in got[1], "delete: %s %s" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def daemon_cert(s):
    """The daemon's certificate and the name in it."""
    with open(s.root + "/misc/config/grpc/tessal.pem", "rb") as f:
        cert = f.read()
    subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "multiline"], input=cert,
                             stdout=subprocess.PIPE, check=True).stdout.decode()
    return cert, [l.split("=", 1)[1].strip() for l in subject.splitlines() if "commonName" in l][0]


def big_stub(s):
    """A gNMI stub of the system's daemon that takes answers of any size."""
    cert, cn = daemon_cert(s)
    opts = [("grpc.max_receive_message_length", 64 << 20), ("grpc.max_send_message_length", 64 << 20)]
    ch = grpc.secure_channel("127.0.0.1:%d" % s.port, grpc.ssl_channel_credentials(root_certificates=cert),
                             options=[("grpc.ssl_target_name_override", cn)] + opts)
    return gg.gNMIStub(ch), ch


def release_freed_memory():
    """Under the address sanitizer freed blocks wait in its quarantine and
    its allocator keeps freed pages unless told to give them back: both
    would read as memory the daemon holds. No effect on a plain build."""
    extra = "quarantine_size_mb=16:thread_local_quarantine_size_kb=64:allocator_release_to_os_interval_ms=100"
    old = os.environ.get("ASAN_OPTIONS", "")
    os.environ["ASAN_OPTIONS"] = old + (":" if old else "") + extra


def scenario_limits():
    """Four clients send the largest Get and Set the limits allow (1,000
    paths answering just under 16 MiB, 10,000 updates, 10,000 deletes), then
    requests just past them: the latter are refused, the daemon's peak RSS
    stays under 1 GB and it gives back what the large requests took."""
    release_freed_memory()
    s = System()
    try:
        pid = s.pid_of("tessald")
        stub, ch = big_stub(s)
        name = "Gi0/0/0/1"
        desc = path(IETF_INTF, ("interface", {"name": name}), "description")
        s.set(update=[(path(IETF_INTF, ("interface", {"name": name})), {"name": name, "description": "x" * 15000})])
        host = path(SYS, "config", "hostname")

        def get(n):
            return stub.Get(g.GetRequest(path=[desc] * n, encoding=g.JSON_IETF, type=g.GetRequest.CONFIG),
                            metadata=s.md, timeout=240)

        def set_updates(n):
            return stub.Set(g.SetRequest(update=[g.Update(path=host, val=g.TypedValue(
                json_ietf_val=b'"r%d"' % i)) for i in range(n)]), metadata=s.md, timeout=240)

        def set_deletes(n):
            return stub.Set(g.SetRequest(delete=[path(IETF_INTF, ("interface", {"name": "Gi9/9/9/%d" % i}))
                                                 for i in range(n)]), metadata=s.md, timeout=240)

        # Idle once started: the largest requests of one client have run,
        # so the thread pools, the trace rings and the code they need are
        # in place; what the four clients take must then go back.
        start = rss_kb(pid)
        get(1000), set_updates(10000), set_deletes(10000)
        wait_for(lambda: False, limit=1)
        idle = rss_kb(pid)
        results, errors, sizes = [], [], []

        def client(k):
            try:
                r = get(1000)
                sizes.append(r.ByteSize())
                results.append(("get", sum(len(n.update) for n in r.notification)))
                results.append(("set", len(set_updates(10000).response)))
                results.append(("delete", len(set_deletes(10000).response)))
            except grpc.RpcError as e:
                errors.append("client %d: %s %s" % (k, e.code(), e.details()))

        ts = [threading.Thread(target=client, args=(k,)) for k in range(4)]
        for t in ts:
            t.start()
        for t in ts:
            t.join(600)
        check(not errors, "largest requests refused: %s" % errors)
        check(sorted(results) == sorted([("get", 1000), ("set", 10000), ("delete", 10000)] * 4), "%s" % results)
        check(min(sizes) > 14 << 20, "the largest Get answered %s bytes" % sizes)
        # Just past each limit: refused, and nothing of it applied.
        for what, fn in (("paths", lambda: get(1001)), ("updates", lambda: set_updates(10001)),
                         ("deletes", lambda: set_deletes(10001))):
            code, details = code_of(fn)
            check(code == grpc.StatusCode.RESOURCE_EXHAUSTED, "%s past the limit: %s %s" % (what, code, details))
        check(s.get(host) == ["r9999"], "host name after the refused Set: %s" % s.get(host))
        # A longer value: the same 1,000 reads pass the reply limit.
        s.set(update=[(path(IETF_INTF, ("interface", {"name": name})), {"name": name, "description": "y" * 17000})])
        code, details = code_of(lambda: get(1000))
        check(code == grpc.StatusCode.RESOURCE_EXHAUSTED and "reply larger than" in details,
              "reply past the limit: %s %s" % (code, details))
        with open("/proc/%d/status" % pid) as f:
            peak = [int(l.split()[1]) for l in f if l.startswith("VmHWM:")][0]
        # Under the address sanitizer its allocator keeps some pages of its
        # size classes once used (measured: 1.15 times idle after, three
        # copies on two cores); a plain build is held to the goal.
        bound = 1.5 if sanitized(pid) else 1.2
        back = wait_for(lambda: rss_kb(pid) <= idle * bound, limit=60, step=0.5)
        print("largest Get %d bytes; RSS at start %d kB, idle %d kB, peak %d kB, after %d kB" %
              (min(sizes), start, idle, peak, rss_kb(pid)))
        check(peak < 1 << 20, "peak RSS %d kB" % peak)
        check(back, "RSS %d kB, idle was %d kB (bound %.1fx)" % (rss_kb(pid), idle, bound))
        ch.close()
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_silent_flood():
    """700 connections from one address that never start TLS, and a peer
    at another address that reopens silent connections as fast as they are
    closed, while a good client makes 40 Gets: all 40 are answered, and the
    silent ones are closed by the daemon."""
    s = System()
    try:
        host = path(SYS, "config", "hostname")
        s.set(update=[(host, "flood")])
        stop = threading.Event()
        silent, lock = [], threading.Lock()

        def open_silent(source):
            try:
                c = socket.create_connection(("127.0.0.1", s.port), timeout=10, source_address=(source, 0))
            except OSError:
                return None
            with lock:
                silent.append(c)
            return c

        def flood(n):
            for _ in range(n):
                open_silent("127.0.0.2")

        def reopener():
            held = []
            while not stop.is_set():
                held = [c for c in held if not closed_now(c)]
                while len(held) < 300 and not stop.is_set():
                    c = open_silent("127.0.0.3")
                    if c is None:
                        break
                    held.append(c)
                time.sleep(0.01)

        ts = [threading.Thread(target=flood, args=(100,)) for _ in range(7)] + [threading.Thread(target=reopener)]
        for t in ts:
            t.start()
        wait_for(lambda: len(silent) >= 200, limit=30)
        ok, errors = 0, []
        for i in range(40):
            # Each Get on a connection of its own: a new client must get in.
            stub, ch = big_stub(s)
            try:
                r = stub.Get(g.GetRequest(path=[host], encoding=g.JSON_IETF, type=g.GetRequest.CONFIG),
                             metadata=s.md, timeout=4)
                check(r.notification[0].update[0].val.json_ietf_val == b'"flood"', "Get %d answered %s" % (i, r))
                ok += 1
            except grpc.RpcError as e:
                errors.append("%s %s" % (e.code(), e.details()))
            ch.close()
        opened = len(silent)
        for t in ts[:-1]:
            t.join(120)
        stop.set()
        ts[-1].join(60)
        print("%d of 40 Gets answered while %d silent connections were opened (%d in all)" %
              (ok, opened, len(silent)))
        check(ok == 40, "%d of 40 Gets answered: %s" % (ok, errors[:3]))
        check(len(silent) >= 700, "only %d silent connections opened" % len(silent))
        # The daemon closes them all once the handshake deadline has passed.
        check(wait_for(lambda: all(closed_now(c) for c in silent), limit=60, step=0.5),
              "%d silent connections still open" % sum(1 for c in silent if not closed_now(c)))
        for c in silent:
            c.close()
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_silent_own_address():
    """Peers on the good client's own address that open connections and
    never start TLS, reopening them as fast as they are closed, while the
    good client makes 31 Gets, each on a connection of its own: all 31 are
    answered (a connection that started its handshake is not closed to make
    room for those that said nothing)."""
    s = System()
    try:
        host = path(SYS, "config", "hostname")
        s.set(update=[(host, "own")])
        stop = threading.Event()
        opened = [0]

        def reopener():
            held = []
            while not stop.is_set():
                held = [c for c in held if not closed_now(c) or c.close()]
                while len(held) < 300 and not stop.is_set():
                    try:
                        held.append(socket.create_connection(("127.0.0.1", s.port), timeout=10))
                        opened[0] += 1
                    except OSError:
                        break
                time.sleep(0.01)
            for c in held:
                c.close()

        ts = [threading.Thread(target=reopener)]
        for t in ts:
            t.start()
        wait_for(lambda: opened[0] >= 200, limit=30)
        ok, errors = 0, []
        for i in range(31):
            stub, ch = big_stub(s)
            try:
                r = stub.Get(g.GetRequest(path=[host], encoding=g.JSON_IETF, type=g.GetRequest.CONFIG),
                             metadata=s.md, timeout=10)
                check(r.notification[0].update[0].val.json_ietf_val == b'"own"', "Get %d answered %s" % (i, r))
                ok += 1
            except grpc.RpcError as e:
                errors.append("Get %d: %s %s" % (i, e.code(), e.details()))
            ch.close()
        stop.set()
        for t in ts:
            t.join(60)
        print("%d of 31 Gets answered while %d silent connections were opened from the same address" %
              (ok, opened[0]))
        check(ok == 31, "%d of 31 Gets answered: %s" % (ok, errors[:3]))
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_hello_beside_silent():
    """A client that has sent its TLS hello, then silent connections from
    its own address, one after another: the daemon closes silent ones to
    make room, never the client, whose handshake then completes."""
    s = System()
    try:
        cert, cn = daemon_cert(s)
        ctx = ssl.create_default_context(cadata=cert.decode())
        ctx.set_alpn_protocols(["h2"])
        sock = socket.create_connection(("127.0.0.1", s.port), timeout=10)
        sock.setblocking(False)
        inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = ctx.wrap_bio(inc, out, server_hostname=cn)

        def step():
            """Moves the handshake on with what came; True once done."""
            try:
                while True:
                    got = sock.recv(65536)
                    if not got:
                        raise Failure("the daemon closed the connection that sent its hello")
                    inc.write(got)
            except BlockingIOError:
                pass
            try:
                tls.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            sock.sendall(out.read())
            return done

        step()
        # The daemon's answer to the hello: it has heard this client.
        check(wait_for(lambda: select.select([sock], [], [], 0)[0], limit=30), "no answer to the hello")
        silent = []

        def one_more_closed():
            silent.append(socket.create_connection(("127.0.0.1", s.port), timeout=10))
            return any(closed_now(c) for c in silent)
        check(wait_for(one_more_closed, limit=30), "none of %d silent connections closed" % len(silent))
        check(wait_for(step, limit=30), "handshake not done")
        check(not closed_now(sock), "the daemon closed the connection after its handshake")
        print("handshake done beside %d silent connections" % len(silent))
        for c in silent + [sock]:
            c.close()
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def closed_now(c):
    """True once the daemon has closed the connection."""
    try:
        c.setblocking(False)
        return c.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


if __name__ == "__main__":
    try:
        sys.exit(run_scenario(globals(), sys.argv[1]))
    finally:
        for live in list(LIVE):
            live.stop()
