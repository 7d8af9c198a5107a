#!/usr/bin/python3
"""No stream of Subscribes and no read of the whole tree holds other clients
out, and work stops when its caller leaves: beside many Subscribe streams of
one user, and beside Gets of the root over many entries whose deadline
passes, a good client of another user is answered, and the daemon goes
quiet once the callers have gone. Against the system as the run command
starts it. Usage: scenario name."""

import asyncio
import os
import subprocess
import sys
import threading
import time

import grpc

import gnmi_pb2 as g
import gnmi_pb2_grpc as gg
from crowd_scenarios import IETF, name_of, quiet, reply_ticks, store
from front_door_scenarios import release_freed_memory, rss_kb
from road_scenarios import SYS, System, path
from tessald_scenarios import check, run_scenario, wait_for

HOSTNAME = path(SYS, "config", "hostname")
# Each good Get's own deadline: what "answered" means here.
GOOD_DEADLINE = 3.0
# Interfaces stored beside: the store's size is what a read costs. CI keeps
# 30,000 so each scenario stays under a minute; TESSA_CROWD_ENTRIES asks for
# more by hand.
ENTRIES = int(os.environ.get("TESSA_CROWD_ENTRIES", "30000"))


def add_user(s, name):
    """Another local user of the daemon; its metadata."""
    pw = "good-" + name
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=pw.encode(), stdout=subprocess.PIPE,
                            check=True).stdout.decode().strip()
    with open(s.root + "/etc/aaa/aaa.conf", "a") as f:
        f.write("user %s %s *:4\n" % (name, hashed))
    return [("username", name), ("password", pw)]


class Good:
    """A client of its own user and channel that Gets the host name again
    and again; each answer's time and what was not answered."""

    def __init__(self, s, md):
        s.connect(s.port)
        self.stub, self.md = s.gnmi, md
        s.connect(s.port)  # the others on channels of their own
        self.times, self.failed = [], []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def one(self):
        t = time.perf_counter()
        try:
            self.stub.Get(g.GetRequest(path=[HOSTNAME], encoding=g.JSON_IETF), metadata=self.md,
                          timeout=GOOD_DEADLINE)
            self.times.append(time.perf_counter() - t)
        except grpc.RpcError as e:
            self.failed.append("%s %s" % (e.code(), e.details()))

    def run(self):
        while not self.stop.is_set():
            t = time.perf_counter()
            self.one()
            self.stop.wait(max(0.0, 0.5 - (time.perf_counter() - t)))

    def end(self):
        self.stop.set()
        self.thread.join(60)

    def summary(self):
        return "%d of %d answered, slowest %.0f ms, failures %s" % (
            len(self.times), len(self.times) + len(self.failed), max(self.times or [0]) * 1e3, self.failed[:3])


class Streams:
    """count Subscribe streams of one user over channels, each STREAM of
    the system's configuration, sampled as often as the daemon allows, on
    an event loop of their own; cancel() ends them all."""

    def __init__(self, s, count, channels):
        self.s, self.count, self.channels = s, count, channels
        self.updates = 0
        self.ended = {}
        self.loop = asyncio.new_event_loop()
        self.started = threading.Event()
        self.thread = threading.Thread(target=self.loop.run_until_complete, args=(self.main(),))
        self.thread.start()
        check(self.started.wait(60), "the streams did not start")

    async def main(self):
        with open(self.s.root + "/misc/config/grpc/tessal.pem", "rb") as f:
            cert = f.read()
        subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "multiline"], input=cert,
                                 stdout=subprocess.PIPE, check=True).stdout.decode()
        cn = [l.split("=", 1)[1].strip() for l in subject.splitlines() if "commonName" in l][0]
        chans = [grpc.aio.secure_channel("127.0.0.1:%d" % self.s.port,
                                         grpc.ssl_channel_credentials(root_certificates=cert),
                                         options=[("grpc.ssl_target_name_override", cn)])
                 for _ in range(self.channels)]
        req = g.SubscribeRequest(subscribe=g.SubscriptionList(
            mode=g.SubscriptionList.STREAM, encoding=g.JSON_IETF,
            subscription=[g.Subscription(path=path(SYS, "config"), mode=g.SAMPLE, sample_interval=1000000)]))
        self.calls = []
        for i in range(self.count):
            stub = gg.gNMIStub(chans[i % self.channels])
            call = stub.Subscribe(metadata=self.s.md)
            self.calls.append(call)
        tasks = [asyncio.ensure_future(self.drive(c, req)) for c in self.calls]
        self.started.set()
        await asyncio.gather(*tasks, return_exceptions=True)
        for c in chans:
            await c.close()

    async def drive(self, call, req):
        try:
            await call.write(req)
            async for _ in call:
                self.updates += 1
            code = grpc.StatusCode.OK
        except asyncio.CancelledError:
            code = grpc.StatusCode.CANCELLED
        except grpc.RpcError as e:
            code = e.code()
        self.ended[code] = self.ended.get(code, 0) + 1

    def cancel(self):
        self.loop.call_soon_threadsafe(lambda: [c.cancel() for c in self.calls])
        self.thread.join(120)


def streams_beside(s, good, count, channels, report):
    """count streams while the good client Gets; then they are cancelled
    and the good client asked at once."""
    before = len(good.times) + len(good.failed)
    st = Streams(s, count, channels)
    # The streams are at work: updates come.
    check(wait_for(lambda: st.updates >= 32, 60), "the streams sent %d updates" % st.updates)
    time.sleep(5)  # the good client meanwhile, a Get every half second
    during = good.times[before:], good.failed[:]
    st.cancel()
    t = time.perf_counter()
    good.one()
    after = time.perf_counter() - t
    report("%d streams over %d channels: %d updates, ended %s; good client %s; first Get after the cancel %.2f s" % (
        count, channels, st.updates, {k.name: v for k, v in st.ended.items()}, good.summary(), after))
    return during


# ---------------------------------------------------------------- scenarios

def scenario_subscribers():
    """40 and then 2,000 STREAM subscriptions of one user: a Get of another
    user is answered every time, and at once after they are cancelled."""
    s = System()
    try:
        t = time.perf_counter()
        store(s, ENTRIES)
        print("%d interfaces stored in %.1f s" % (ENTRIES, time.perf_counter() - t))
        s.set(update=[(HOSTNAME, "streams")])
        good = Good(s, add_user(s, "good"))
        try:
            for count, channels in ((40, 1), (2000, 20)):
                streams_beside(s, good, count, channels, print)
                check(not good.failed, "the good client was not answered beside %d streams: %s" % (
                    count, good.summary()))
        finally:
            good.end()
        # What the streams asked is dropped with them: the threads that run
        # requests go quiet.
        check(wait_for(lambda: quiet(s.pid_of("tessald")), 30), "the front end still works for streams gone")
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def root_get(s, deadline):
    """A Get of the root with a deadline: (seconds, status code)."""
    t = time.perf_counter()
    try:
        s.gnmi.Get(g.GetRequest(path=[g.Path()], encoding=g.JSON_IETF, type=g.GetRequest.CONFIG), metadata=s.md,
                   timeout=deadline)
        code = grpc.StatusCode.OK
    except grpc.RpcError as e:
        code = e.code()
    return time.perf_counter() - t, code


def busy_for(pid, limit):
    """Seconds until the reply threads did no work for a second (up to
    limit)."""
    t = time.perf_counter()
    wait_for(lambda: quiet(pid), limit, 0)
    return time.perf_counter() - t


def scenario_root_get():
    """A Get of the root over many entries whose deadline passes: the
    good client is answered beside it, and the daemon stops working on it
    and gives its memory back once the deadline passed."""
    release_freed_memory()
    s = System()
    try:
        store(s, ENTRIES)
        s.set(update=[(HOSTNAME, "root")])
        pid = s.pid_of("tessald")
        md = add_user(s, "good")
        check(wait_for(lambda: quiet(pid), 60), "the daemon does not go quiet after the stores")
        before = rss_kb(pid)
        good = Good(s, md)
        try:
            secs, code = root_get(s, 3)
        finally:
            good.end()
        # Quiet once the good client stopped too: its Gets run on the same
        # threads.
        busy = busy_for(pid, 120)
        after = rss_kb(pid)
        print("Get of / over %d interfaces: %.2f s, %s; reply threads busy %.1f s after; RSS %d -> %d MB; good %s" % (
            ENTRIES, secs, code.name, busy, before >> 10, after >> 10, good.summary()))
        check(not good.failed, "the good client was not answered beside the Get of /: %s" % good.summary())
        # Quiet is a second without work.
        check(busy < 10, "the daemon worked on the Get of / %.1f s after its caller left" % busy)
        check(after - before < 100 << 10, "RSS grew from %d to %d MB" % (before >> 10, after >> 10))
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_root_gets():
    """14 Gets of the root at once over many entries, each with a deadline
    that passes: the daemon's memory stays bounded meanwhile, the good
    client is answered, and the daemon goes quiet after them."""
    release_freed_memory()
    s = System()
    try:
        store(s, ENTRIES)
        s.set(update=[(HOSTNAME, "roots")])
        pid = s.pid_of("tessald")
        md = add_user(s, "good")
        check(wait_for(lambda: quiet(pid), 60), "the daemon does not go quiet after the stores")
        before = rss_kb(pid)
        peak = [before]
        done = threading.Event()

        def sample():
            while not done.wait(0.1):
                peak[0] = max(peak[0], rss_kb(pid))
        sampler = threading.Thread(target=sample)
        sampler.start()
        good = Good(s, md)
        try:
            results = []
            gets = [threading.Thread(target=lambda: results.append(root_get(s, 3))) for _ in range(14)]
            for x in gets:
                x.start()
            for x in gets:
                x.join(120)
        finally:
            good.end()
            done.set()
            sampler.join()
        busy = busy_for(pid, 120)
        after = rss_kb(pid)
        codes = sorted(c.name for _, c in results)
        print("14 Gets of / over %d interfaces: %s; reply threads busy %.1f s after; RSS %d MB, at most %d MB, %d MB "
              "after; good %s" % (ENTRIES, codes, busy, before >> 10, peak[0] >> 10, after >> 10, good.summary()))
        check(not good.failed, "the good client was not answered beside the Gets of /: %s" % good.summary())
        check(peak[0] - before < 500 << 10, "RSS grew from %d to %d MB" % (before >> 10, peak[0] >> 10))
        check(after - before < 100 << 10, "RSS grew from %d to %d MB after the Gets" % (before >> 10, after >> 10))
        check(busy < 10, "the daemon worked on the Gets of / %.1f s after their callers left" % busy)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
