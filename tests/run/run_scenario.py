#!/usr/bin/python3
"""The run command as an operator uses it, over the programs of the build
tree (TESSA_BIN): every process comes up and says so, Ctrl-C stops them all
and leaves no socket behind, and so does SIGTERM, a second start is as clean
(a standby role an earlier pair run left notwithstanding) and its SSH server
listens on loopback only, a second instance whose port is taken exits 1
naming the port, showing none of an earlier run's lines, and leaves nothing
running, and arguments and a daemon's port 0 are refused at once."""

import os
import random
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

SRC = os.environ.get("TESSA_SRC") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
RUN = os.path.join(SRC, "scripts", "run.sh")
BIN = os.environ["TESSA_BIN"]
PROCS = ["dravod", "coprin6", "coprin4", "tessald", "ossery", "chekka"]
UP_LIMIT = 240.0


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_for(cond, limit, step=0.1):
    end = time.time() + limit
    while time.time() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()


def reserve_port(low=20000, high=32000):
    """A loopback port below the ephemeral range and a socket that holds it
    (bound, not listening, reusable), so no other test is given it."""
    for _ in range(50):
        p = random.randint(low, high)
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", p))
        except OSError:
            s.close()
            continue
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        return p, s
    raise Failure("no free port")


def session_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None
    return None if fields[0] == "Z" else int(fields[3])


def sessions_alive(sids):
    """Live processes of these sessions."""
    left = []
    for d in os.listdir("/proc"):
        if d.isdigit() and session_of(int(d)) in sids:
            left.append(int(d))
    return left


class Run:
    """One run.sh, in a session of its own, with Ctrl-C delivered as from a
    terminal."""

    def __init__(self, root, port):
        self.root = root
        self.out_path = root + ".out"
        env = dict(os.environ, TESSA_ROOT=root, TESSALD_PORT=str(port), TESSA_UP_SECS="180")
        self.proc = subprocess.Popen(["bash", RUN], env=env, stdout=open(self.out_path, "w"),
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     preexec_fn=lambda: (os.setsid(), signal.signal(signal.SIGINT, signal.SIG_DFL)))

    def out(self):
        with open(self.out_path) as f:
            return f.read()

    def pids(self):
        return {int(p) for p in re.findall(r"^  \S+ +pid (\d+) ", self.out(), re.M)}

    def wait_running(self):
        check(wait_for(lambda: "running; Ctrl-C" in self.out() or self.proc.poll() is not None, UP_LIMIT),
              "run.sh did not finish starting:\n" + self.out())
        check(self.proc.poll() is None, "run.sh ended while starting:\n" + self.out())
        for name in PROCS:
            check(re.search(r"^  %s +up: " % name, self.out(), re.M), "no up line for %s:\n%s" % (name, self.out()))

    def wait_end(self, limit=60):
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise Failure("run.sh did not end:\n" + self.out())

    def stop(self, sig=signal.SIGINT):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)
        return self.wait_end()

    def kill_all(self):
        """After a failure: nothing of this run keeps running."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
        for sid in self.pids() | {self.proc.pid}:
            try:
                os.killpg(sid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def check_nothing_left(self):
        left = sessions_alive(self.pids())
        check(not left, "processes left behind: %s" % left)


def sockets_under(root):
    found = []
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            try:
                if stat.S_ISSOCK(os.lstat(p).st_mode):
                    found.append(p)
            except FileNotFoundError:
                pass
    return found


def failed_inits(root):
    try:
        with open(os.path.join(root, "var/log/syslog")) as f:
            return [l for l in f if "initialization failed" in l]
    except FileNotFoundError:
        return []


def _tcp_addr(hexaddr):
    """An address of /proc/net/tcp or tcp6 ("0100007F:2F0E") as ss shows it."""
    a, p = hexaddr.split(":")
    raw = bytes.fromhex(a)
    # The kernel prints each 32-bit word in the host's order.
    raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4)) if sys.byteorder == "little" else raw
    if len(raw) == 4:
        return "%s:%d" % (socket.inet_ntop(socket.AF_INET, raw), int(p, 16))
    return "[%s]:%d" % (socket.inet_ntop(socket.AF_INET6, raw), int(p, 16))


def tcp_listeners(port, pids):
    """Where the processes pids listen on TCP port, in their own network
    namespace: their socket descriptors matched against its tables, so no
    other program's listener counts."""
    inodes, tables = set(), set()
    for pid in pids:
        try:
            fds = os.listdir("/proc/%d/fd" % pid)
        except OSError:
            continue  # ended meanwhile
        tables.add(pid)
        for fd in fds:
            try:
                link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue  # closed meanwhile
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
    found = set()
    for pid in list(tables)[:1]:
        for table in ("tcp", "tcp6"):
            try:
                with open("/proc/%d/net/%s" % (pid, table)) as f:
                    rows = f.read().splitlines()[1:]
            except OSError:
                continue
            for row in rows:
                col = row.split()
                if len(col) > 9 and col[3] == "0A" and col[9] in inodes and int(col[1].split(":")[1], 16) == port:
                    found.add(_tcp_addr(col[1]))
    return sorted(found)


# Lines of a first start that read as failures, each explained in the
# README: files and store entries a first start has not made yet.
EXPLAINED = [re.compile(p) for p in (
    r"Failed to open /misc/config/grpc/\S+ for chkpt_save: No such file or directory \(not made yet: nothing "
    r"to save\)",
    r"Non retryable failure\. Vaulk error code : 20737 \(no such object: nothing stored under that name yet\)",
)]


def log_faults(root):
    """Lines of the log folder that read as failures and are not explained,
    and output files that say nothing."""
    faults = []
    logs = os.path.join(root, "log")
    for name in sorted(os.listdir(logs)):
        path = os.path.join(logs, name)
        if not os.path.exists(path):
            continue  # a link to a log not written yet (the logins')
        with open(path, errors="replace") as f:
            text = f.read()
        if name.endswith(".out") and not text:
            faults.append("%s is empty" % name)
        faults += ["%s: %s" % (name, l) for l in text.splitlines()
                   if re.search("fail|error", l, re.I) and not any(e.search(l) for e in EXPLAINED)]
    return faults


def scenario(tmp):
    port, hold = reserve_port()
    # The SSH server takes ports 11000 to 15000.
    ssh_port, ssh_hold = reserve_port(11000, 15000)
    ssh_hold.close()
    root = os.path.join(tmp, "r1")
    # Arguments are refused with the usage, before anything is made.
    r = subprocess.run(["bash", RUN, "--port", "1"], env=dict(os.environ, TESSA_ROOT=root), capture_output=True,
                       text=True, stdin=subprocess.DEVNULL, timeout=60)
    check(r.returncode == 2 and "run.sh: takes no arguments, given: --port 1" in r.stderr and
          "usage: bash scripts/run.sh" in r.stderr, "arguments: status %d: %s" % (r.returncode, r.stderr))
    check(not os.path.exists(root), "arguments refused, yet the root was made")
    # A daemon's port the kernel would choose is refused at once, with why.
    r = subprocess.run(["bash", RUN], env=dict(os.environ, TESSA_ROOT=root, TESSALD_PORT="0"), capture_output=True,
                       text=True, stdin=subprocess.DEVNULL, timeout=60)
    check(r.returncode == 2 and "run.sh: TESSALD_PORT=0 is refused: the kernel would choose tessald's port" in r.stderr
          and "give a free port from 1 to 65535" in r.stderr, "TESSALD_PORT=0: status %d: %s" % (r.returncode, r.stderr))
    check(not os.path.exists(root), "TESSALD_PORT=0 refused, yet the root was made")
    runs = []
    try:
        first = Run(root, port)
        runs.append(first)
        first.wait_running()
        check(not failed_inits(root), "first start: %s" % failed_inits(root))
        check(not log_faults(root), "first start's logs:\n" + "\n".join(log_faults(root)))
        env = dict(os.environ, TESSA_ROOT=root)
        r = subprocess.run([os.path.join(BIN, "dravo"), "set", "-t", "tuple", "/cfg/gl/crypto/ssh/sshd_backup/portnvrf",
                            "%d%s", str(ssh_port), "default"], env=env, capture_output=True, text=True)
        check(r.returncode == 0, "setting the SSH port: %s%s" % (r.stdout, r.stderr))
        check(first.stop() == 130, "Ctrl-C: run.sh status:\n" + first.out())
        first.check_nothing_left()
        check(not sockets_under(root), "sockets left: %s" % sockets_under(root))

        # A role an earlier pair run left its node with, and a failure line of
        # an earlier run: neither is this run's.
        os.makedirs(os.path.join(root, "var/run/sysmgr/roles"), exist_ok=True)
        with open(os.path.join(root, "var/run/sysmgr/roles/0_RP0_CPU0"), "w") as f:
            f.write("standby\n")
        second = Run(root, port)
        runs.append(second)
        second.wait_running()
        check(not failed_inits(root), "second start: %s" % failed_inits(root))
        # A daemon killed outright is started again by its process manager.
        procs = os.path.join(root, "var/run/sysmgr/procs/0_RP0_CPU0/tessald")

        def tessald_pid():
            try:
                with open(procs) as f:
                    return int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                return 0
        killed = tessald_pid()
        check(killed > 0 and session_of(killed) in second.pids(), "no supervised tessald (%s)" % procs)
        os.kill(killed, signal.SIGKILL)
        back = lambda: tessald_pid() not in (0, killed) and tcp_listeners(port, [tessald_pid()])
        check(wait_for(back, 120), "tessald was not started again after a kill:\n" + second.out())
        mine = lambda: tcp_listeners(ssh_port, sessions_alive(second.pids()))
        check(wait_for(mine, 60), "ossery does not listen on %d" % ssh_port)
        check(mine() == sorted(["127.0.0.1:%d" % ssh_port, "[::1]:%d" % ssh_port]), "ossery listens on %s" % mine())

        # Another instance, its own root, the same port; its daemon's log
        # holds a failure of an earlier run, which it does not show.
        old_log = os.path.join(tmp, "r2", "var/log/tessald_go.log")
        os.makedirs(os.path.dirname(old_log))
        with open(old_log, "w") as f:
            f.write("2026/01/01 00:00:00.000000 error: an earlier run failed here\n")
        clash = Run(os.path.join(tmp, "r2"), port)
        runs.append(clash)
        rc = clash.wait_end(UP_LIMIT)
        check(rc == 1, "second instance: status %d:\n%s" % (rc, clash.out()))
        check("tessald is not up: port %d is in use by another process" % port in clash.out(),
              "second instance does not name the port:\n" + clash.out())
        check("an earlier run failed here" not in clash.out(), "an earlier run's line shown:\n" + clash.out())
        clash.check_nothing_left()
        check(not sockets_under(clash.root), "sockets left by the failed start: %s" % sockets_under(clash.root))
        check(second.proc.poll() is None, "the first instance ended:\n" + second.out())

        # SIGTERM stops it as cleanly as Ctrl-C.
        check(second.stop(signal.SIGTERM) == 143, "SIGTERM: run.sh status:\n" + second.out())
        second.check_nothing_left()
        check(not sockets_under(root), "sockets left after SIGTERM: %s" % sockets_under(root))
    finally:
        for r in runs:
            r.kill_all()
        hold.close()


def main():
    tmp = tempfile.mkdtemp(prefix="tessa-run-")
    try:
        scenario(tmp)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
