#!/usr/bin/python3
"""Scenario tests of what a caller gets before it is known: requests of an
unauthenticated caller are refused before they are read, requests past a
service's size limit are refused before they are decoded, and connections
that make no authenticated call are closed. Usage: scenario name."""

import os
import socket
import ssl
import sys
import threading
import time

import grpc

import gnmi_pb2 as g
import gnmi_pb2_grpc as gg
import reflection_pb2_grpc
from cfg_scenarios import CfgDaemon, md
from tessald_scenarios import HOST, Failure, check, run_scenario, wait_for

MiB = 1 << 20


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise Failure("no VmRSS for %d" % pid)


def empty_updates(size):
    """A SetRequest of nothing but empty `update` entries, size bytes long:
    two bytes on the wire, a whole message each once decoded."""
    return b"\x1a\x00" * (size // 2)


def raw_set(channel):
    return channel.unary_unary("/gnmi.gNMI/Set", request_serializer=lambda b: b,
                               response_deserializer=g.SetResponse.FromString)


def big_channel(d):
    with open(d.path("/misc/config/grpc/tessal.pem"), "rb") as f:
        root = f.read()
    return grpc.secure_channel("127.0.0.1:%d" % d.port, grpc.ssl_channel_credentials(root_certificates=root),
                               options=[("grpc.ssl_target_name_override", HOST),
                                        ("grpc.max_send_message_length", 64 * MiB)])


def call_error(fn, *args, **kw):
    try:
        fn(*args, **kw)
    except grpc.RpcError as e:
        return e.code(), e.details()
    return grpc.StatusCode.OK, ""


def scenario_stranger_memory():
    d = CfgDaemon()
    try:
        gnmi = gg.gNMIStub(d.ch)
        check(gnmi.Capabilities(g.CapabilityRequest(), metadata=md(), timeout=30).gNMI_version == "0.8.0",
              "capabilities before")
        idle = rss_kib(d.proc.pid)
        payload = empty_updates(30 * MiB)
        results = []
        peak = [idle]
        done = threading.Event()

        def one():
            ch = big_channel(d)
            try:
                results.append(call_error(raw_set(ch), payload, timeout=120))
            finally:
                ch.close()

        def watch():
            while not done.is_set():
                peak[0] = max(peak[0], rss_kib(d.proc.pid))
                time.sleep(0.02)

        w = threading.Thread(target=watch)
        w.start()
        calls = [threading.Thread(target=one) for _ in range(4)]
        for t in calls:
            t.start()
        for t in calls:
            t.join()
        done.set()
        w.join()
        check(len(results) == 4 and all(c == grpc.StatusCode.UNAUTHENTICATED and m.startswith("gNMI: set: ")
                                        for c, m in results), "refusals %s" % results)
        d.wait_log("Call /gnmi.gNMI/Set refused before its request was read")
        after = rss_kib(d.proc.pid)
        print("resident KiB: idle %d, peak %d, after %d" % (idle, peak[0], after))
        check(peak[0] < 2 * idle and after < 2 * idle, "resident memory grew: idle %d peak %d after %d KiB" %
              (idle, peak[0], after))
        # A known caller past the service's limit is refused before the
        # request is decoded; within it, the request is served.
        ch = big_channel(d)
        code, msg = call_error(raw_set(ch), empty_updates(9 * MiB), metadata=md(), timeout=120)
        check(code == grpc.StatusCode.RESOURCE_EXHAUSTED and msg.startswith("Received message larger than max ("),
              "%s %s" % (code, msg))
        code, msg = call_error(raw_set(ch), g.SetRequest().SerializeToString(), metadata=md(), timeout=30)
        check(code != grpc.StatusCode.RESOURCE_EXHAUSTED and code != grpc.StatusCode.UNAUTHENTICATED,
              "small Set: %s %s" % (code, msg))
        ch.close()
        check(gnmi.Capabilities(g.CapabilityRequest(), metadata=md(), timeout=30).gNMI_version == "0.8.0",
              "capabilities after")
    finally:
        d.stop()


def unknown_fields(size):
    """Bytes of nothing but unknown varint fields (number 100), size bytes
    long: three bytes on the wire, an entry each once decoded."""
    return b"\xa0\x06\x00" * (size // 3)


def scenario_stranger_reflection():
    """Reflection answers callers that did not log in, so it bounds what
    it decodes for them: a 30 MiB request is refused undecoded, and the
    listing goes on working."""
    import reflection_pb2
    d = CfgDaemon()
    try:
        def listing(ch):
            stub = reflection_pb2_grpc.ServerReflectionStub(ch)
            req = reflection_pb2.ServerReflectionRequest(list_services="*")
            return {s.name for r in stub.ServerReflectionInfo(iter([req]), timeout=30)
                    for s in r.list_services_response.service}

        check("gnmi.gNMI" in listing(d.ch), "listing before")
        idle = rss_kib(d.proc.pid)
        payload = unknown_fields(30 * MiB)
        results = []
        peak = [idle]
        done = threading.Event()

        def one():
            ch = big_channel(d)
            try:
                call = ch.stream_stream("/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
                                        request_serializer=lambda b: b,
                                        response_deserializer=reflection_pb2.ServerReflectionResponse.FromString)
                results.append(call_error(lambda: list(call(iter([payload]), timeout=120))))
            finally:
                ch.close()

        def watch():
            while not done.is_set():
                peak[0] = max(peak[0], rss_kib(d.proc.pid))
                time.sleep(0.02)

        w = threading.Thread(target=watch)
        w.start()
        # One: the transport takes in the message whole (the server's own
        # limit is 32 MiB) before the service can look at it.
        one()
        done.set()
        w.join()
        check(len(results) == 1 and all(c == grpc.StatusCode.RESOURCE_EXHAUSTED and
                                        m.startswith("Received message larger than max (") for c, m in results),
              "refusals %s" % results)
        after = rss_kib(d.proc.pid)
        print("resident KiB: idle %d, peak %d, after %d" % (idle, peak[0], after))
        # The transport holds the message's bytes once; decoded, its ten
        # million entries would take several times that.
        bound = idle + len(payload) // 1024 + 16 * 1024
        check(peak[0] < bound and after < 2 * idle, "resident memory grew: idle %d peak %d (bound %d) after %d KiB" %
              (idle, peak[0], bound, after))
        # Still open to anyone, and calls of it are no login: the listing
        # works on a fresh connection without credentials, which the daemon
        # closes all the same once its deadline for a login passed.
        ch = big_channel(d)
        states = []
        ch.subscribe(states.append, try_to_connect=False)
        names = listing(ch)
        check({"gnmi.gNMI", "grpc.reflection.v1alpha.ServerReflection"} <= names, "listing after %s" % names)
        check(wait_for(lambda: states and states[-1] == grpc.ChannelConnectivity.READY, 10), "never ready %s" % states)
        check(wait_for(lambda: states[-1] != grpc.ChannelConnectivity.READY, 40),
              "connection of reflection calls alone kept: %s" % states)
        d.wait_log("no authenticated call within 10 s")
        ch.close()
    finally:
        d.stop()


def silent_tls(port, source, timeout=30):
    """A connection from source that finishes TLS and sends nothing; None
    when the daemon closed it before TLS was done."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    raw = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    try:
        return ctx.wrap_socket(raw, server_hostname=HOST)
    except (OSError, ssl.SSLError):
        raw.close()
        return None


def closed_by_peer(s, limit):
    """Reads until the daemon closes the connection; True when it did
    within limit seconds."""
    s.settimeout(limit)
    try:
        while s.recv(4096):
            pass
        return True
    except (socket.timeout, TimeoutError):
        return False
    except OSError:
        return True


def open_now(s):
    """Whether the daemon keeps the connection open, looked at without
    waiting."""
    s.settimeout(0)
    try:
        return s.recv(4096) != b""
    except (ssl.SSLWantReadError, BlockingIOError):
        return True
    except OSError:
        return False


def silent_peers(count, limit_flag, sources=1):
    flags = ["-max-tcp-con=%d" % limit_flag] if limit_flag else []
    d = CfgDaemon(extra_flags=flags)
    try:
        gnmi = gg.gNMIStub(d.ch)
        check(gnmi.Capabilities(g.CapabilityRequest(), metadata=md(), timeout=30).gNMI_version == "0.8.0",
              "capabilities before")
        d.ch.close()
        limit = limit_flag or 384
        # Three quarters of the slots, and a few per address at most.
        cap = min(limit - limit // 4, 8)
        socks = []
        lock = threading.Lock()

        def opener(first, n):
            for i in range(first, first + n):
                s = silent_tls(d.port, "127.0.0.%d" % (1 + i % sources))
                with lock:
                    socks.append(s)

        per = max(1, count // 8)
        openers = [threading.Thread(target=opener, args=(i, min(per, count - i))) for i in range(0, count, per)]
        for t in openers:
            t.start()
        for t in openers:
            t.join()
        held = [s for s in socks if s is not None]
        print("silent connections: %d opened, %d finished TLS" % (len(socks), len(held)))
        # Past its bound an address's oldest silent connection is closed.
        check(wait_for(lambda: len([s for s in held if open_now(s)]) <= cap * sources, 30),
              "%d silent connections held from %d address(es), at most %d each" %
              (len([s for s in held if open_now(s)]), sources, cap))
        # Meanwhile a caller from the same address (127.0.0.1) is served.
        ch = grpc.secure_channel("127.0.0.1:%d" % d.port, grpc.ssl_channel_credentials(
            root_certificates=open(d.path("/misc/config/grpc/tessal.pem"), "rb").read()),
            options=[("grpc.ssl_target_name_override", HOST)])
        check(gg.gNMIStub(ch).Capabilities(g.CapabilityRequest(), metadata=md(),
                                           timeout=30).gNMI_version == "0.8.0", "new caller not served")
        # Every silent one is closed by the daemon: deadline 10 s after TLS.
        start = time.monotonic()
        still = [s for s in held if not closed_by_peer(s, 40)]
        print("all %d closed after %.1f s" % (len(held), time.monotonic() - start))
        check(not still, "%d silent connections still open" % len(still))
        d.wait_log("no authenticated call within 10 s")
        # The authenticated caller's connection stays.
        check(gg.gNMIStub(ch).Capabilities(g.CapabilityRequest(), metadata=md(),
                                           timeout=30).gNMI_version == "0.8.0", "caller after the deadline")
        ch.close()
        for s in held:
            s.close()
    finally:
        d.stop()


def scenario_idle_connection():
    """A connection without calls past the keepalive time and its timeout
    (50 s) is asked to go; the client's next call connects anew."""
    d = CfgDaemon()
    try:
        states = []
        d.ch.subscribe(states.append, try_to_connect=False)
        gnmi = gg.gNMIStub(d.ch)
        check(gnmi.Capabilities(g.CapabilityRequest(), metadata=md(), timeout=30).gNMI_version == "0.8.0",
              "first call")
        check(wait_for(lambda: states and states[-1] == grpc.ChannelConnectivity.READY, 10), "never ready %s" % states)
        start = time.monotonic()
        check(wait_for(lambda: states[-1] == grpc.ChannelConnectivity.IDLE, 150),
              "idle connection kept: %s" % states)
        print("idle connection closed after %.0f s" % (time.monotonic() - start))
        check(gnmi.Capabilities(g.CapabilityRequest(), metadata=md(), timeout=30).gNMI_version == "0.8.0",
              "call after the idle close")
    finally:
        d.stop()


def scenario_silent_peers():
    # One address takes at most six of the eight slots.
    silent_peers(12, 8)


def scenario_silent_peers_many():
    # By hand: SILENT_COUNT=700 for the whole figure, SILENT_SOURCES=8 to
    # spread them over eight addresses.
    silent_peers(int(os.environ.get("SILENT_COUNT", "120")), 0, int(os.environ.get("SILENT_SOURCES", "1")))


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
