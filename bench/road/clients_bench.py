#!/usr/bin/python3
"""gNMI clients side by side against the system as the run command starts
it, with the per-user limit at 64: each client (a process of its own, all as
the same user) Sets and Gets the description of an interface of its own in
a loop. Prints ops/s, p50 and p99 (and the p99 of Sets and of Gets apart)
of 50 clients beside one client's in the same run, and the daemon's CPU per
op; then the p50 of a Get of one interface with 10, 1,000 and 10,000
interfaces stored. ROAD_DAEMON_CPUS=8-11 (a CPU list, as taskset takes it)
puts the daemon and the data store on those CPUs and the clients on the
others, or on ROAD_CLIENT_CPUS when given. Goal: p99 of the 50 clients at
most 50 ms.

    TESSA_BIN=build/bin PYTHONPATH=build/tests/tessald/py:tests/tessald \\
        /usr/bin/python3 bench/road/clients_bench.py [seconds per figure, default 30] [clients, default 50]
"""
import json
import multiprocessing as mp
import os
import statistics
import sys
import time

SECS = float(sys.argv[1]) if len(sys.argv) > 1 else 30
CLIENTS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
IETF = "ietf-interfaces:interfaces"


def name_of(i):
    return "Gi0/0/%d/%d" % (i // 100, i % 100)


def client(conn, port, cert, cn, md, i, secs, start_at):
    import grpc
    import gnmi_pb2 as g
    import gnmi_pb2_grpc as gg
    from road_scenarios import path
    ch = grpc.secure_channel("127.0.0.1:%d" % port, grpc.ssl_channel_credentials(root_certificates=cert),
                             options=[("grpc.ssl_target_name_override", cn)])
    stub = gg.gNMIStub(ch)
    p = path(IETF, ("interface", {"name": name_of(i)}), "description")
    lat, errors, n = {"set": [], "get": []}, {}, 0
    # Connected and past authentication before the clock starts: one
    # address has only a few connections let in before they authenticate,
    # so the others wait their turn.
    while True:
        try:
            stub.Get(g.GetRequest(path=[p], encoding=g.JSON_IETF, type=g.GetRequest.CONFIG), metadata=md,
                     timeout=30, wait_for_ready=True)
            break
        except grpc.RpcError:
            time.sleep(0.05)
    while time.time() < start_at:
        time.sleep(0.001)
    end = start_at + secs
    while time.time() < end:
        for op in ("set", "get"):
            t = time.perf_counter()
            try:
                if op == "set":
                    stub.Set(g.SetRequest(update=[g.Update(path=p, val=g.TypedValue(
                        json_ietf_val=json.dumps("c%d-%d" % (i, n)).encode()))]), metadata=md, timeout=30)
                else:
                    stub.Get(g.GetRequest(path=[p], encoding=g.JSON_IETF, type=g.GetRequest.CONFIG), metadata=md,
                             timeout=30)
                lat[op].append(time.perf_counter() - t)
            except grpc.RpcError as e:
                errors[str(e.code())] = errors.get(str(e.code()), 0) + 1
            n += 1
    ch.close()
    conn.send((lat, errors))


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        f = f.read().rsplit(")", 1)[1].split()
    return int(f[11]) + int(f[12])


def thread_ticks(pid):
    out = {}
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, t)) as f:
                raw = f.read()
        except OSError:
            continue
        name = raw[raw.index("(") + 1:raw.rindex(")")]
        f = raw.rsplit(")", 1)[1].split()
        out[(t, name)] = int(f[11]) + int(f[12])
    return out


def p99(xs):
    return xs[max(int(len(xs) * 0.99) - 1, 0)] if xs else 0


def run_clients(s, pid, count):
    with open(s.root + "/misc/config/grpc/tessal.pem", "rb") as f:
        cert = f.read()
    import subprocess
    subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "multiline"], input=cert,
                             stdout=subprocess.PIPE, check=True).stdout.decode()
    cn = [l.split("=", 1)[1].strip() for l in subject.splitlines() if "commonName" in l][0]
    ctx = mp.get_context("spawn")
    start_at = time.time() + 5 + count * 0.2
    pipes, procs = [], []
    for i in range(count):
        a, b = ctx.Pipe(False)
        pr = ctx.Process(target=client, args=(b, s.port, cert, cn, s.md, i, SECS, start_at))
        pr.start()
        pipes.append(a)
        procs.append(pr)
    while time.time() < start_at:
        time.sleep(0.01)
    c0, t0, th0 = cpu_ticks(pid), time.time(), thread_ticks(pid)
    by_op, errors = {"set": [], "get": []}, {}
    for a in pipes:
        l, e = a.recv()
        for k in by_op:
            by_op[k] += l[k]
        for k, v in e.items():
            errors[k] = errors.get(k, 0) + v
    c1, t1, th1 = cpu_ticks(pid), time.time(), thread_ticks(pid)
    for pr in procs:
        pr.join()
    lat = sorted(by_op["set"] + by_op["get"])
    hz = os.sysconf("SC_CLK_TCK")
    ops = len(lat)
    return {"ops/s": ops / SECS, "p50 ms": statistics.median(lat) * 1e3 if lat else 0,
            "p99 ms": p99(lat) * 1e3, "set p99 ms": p99(sorted(by_op["set"])) * 1e3,
            "get p99 ms": p99(sorted(by_op["get"])) * 1e3,
            "cpu ms/op": (c1 - c0) / hz * 1e3 / max(ops, 1), "cpu %": (c1 - c0) / hz / (t1 - t0) * 100,
            "refused": errors,
            "threads": sorted(((th1[k] - th0.get(k, 0)) / hz / (t1 - t0) * 100, k[1]) for k in th1)[::-1][:4]}


def get_one_p50(s, i, n=200):
    import gnmi_pb2 as g
    from road_scenarios import path
    p = path(IETF, ("interface", {"name": name_of(i)}))
    xs = []
    for _ in range(n):
        t = time.perf_counter()
        s.gnmi.Get(g.GetRequest(path=[p], encoding=g.JSON_IETF, type=g.GetRequest.CONFIG), metadata=s.md, timeout=60)
        xs.append(time.perf_counter() - t)
    return statistics.median(xs) * 1e3


def cpu_list(text):
    """The CPUs of a list as taskset takes it ("8-11,14"); empty for ""."""
    cpus = set()
    for part in filter(None, text.split(",")):
        lo, _, hi = part.partition("-")
        cpus |= set(range(int(lo), int(hi or lo) + 1))
    return cpus


def pin(pid, cpus):
    """Every thread of pid onto the given CPUs."""
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            os.sched_setaffinity(int(t), cpus)
        except OSError:
            pass


def main():
    os.environ["TESSALD_FLAGS"] = "-max-request-per-user=64"
    from road_scenarios import System, path
    s = System()
    try:
        pid = s.pid_of("tessald")
        # ROAD_DAEMON_CPUS=8-11: the daemon and the data store on those
        # CPUs alone, the clients elsewhere, so the figures of one run
        # compare with another's on a shared machine.
        daemon_cpus = cpu_list(os.environ.get("ROAD_DAEMON_CPUS", ""))
        if daemon_cpus:
            pin(pid, daemon_cpus)
            pin(s.pid_of("dravod"), daemon_cpus)
            os.sched_setaffinity(0, set(os.sched_getaffinity(0)) - daemon_cpus)
        client_cpus = cpu_list(os.environ.get("ROAD_CLIENT_CPUS", "")) - daemon_cpus
        if client_cpus:
            os.sched_setaffinity(0, client_cpus)

        def store(upto, have):
            for b in range(have, upto, 2000):
                s.set(update=[(path(IETF, ("interface", {"name": name_of(i)})), {"name": name_of(i), "description": "d"})
                              for i in range(b, min(upto, b + 2000))])

        store(max(CLIENTS, 10), 0)
        for label, count in (("1 client", 1), ("%d clients" % CLIENTS, CLIENTS)):
            r = run_clients(s, pid, count)
            print("%-11s %8.1f ops/s  p50 %7.1f ms  p99 %7.1f ms (Set %.1f, Get %.1f)  daemon CPU %.2f ms/op "
                  "(%.0f%% of one core)  refused %s"
                  % (label, r["ops/s"], r["p50 ms"], r["p99 ms"], r["set p99 ms"], r["get p99 ms"], r["cpu ms/op"],
                     r["cpu %"], r["refused"] or 0), flush=True)
            print("            busiest daemon threads: %s" % ", ".join("%s %.0f%%" % (n, c) for c, n in r["threads"]))
            if count == CLIENTS:
                print("p99 at %d clients: %.1f ms (goal <= 50 ms)" % (count, r["p99 ms"]), flush=True)
        have = max(CLIENTS, 10)
        got = {}
        for n in (10, 1000, 10000):
            store(n, have)
            have = max(have, n)
            got[n] = get_one_p50(s, 7)
            print("Get of one interface, %5d stored: p50 %.2f ms" % (n, got[n]), flush=True)
        print("10,000 stored / 10 stored: %.2fx" % (got[10000] / got[10]))
    finally:
        s.stop()


if __name__ == "__main__":
    main()
