#!/usr/bin/python3
"""One folder of coprin_test against the system as scripts/run.sh starts it
under a runtime root of its own: coprin_test -f SCRIPT must exit 0 with 0
failed cases, print every --expect text and no --absent one; run.sh is
stopped and nothing of it is left running."""

import argparse
import atexit
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SRC = os.environ.get("TESSA_SRC") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")
RUN = os.path.join(SRC, "scripts", "run.sh")
BIN = os.environ["TESSA_BIN"]
# Tests and their helpers are built apart from the shipped programs.
TEST_BIN = os.environ.get("TESSA_TEST_BIN") or os.path.join(os.path.dirname(BIN), "test-bin")
UP_LIMIT = 240.0


def wait_for(cond, limit, step=0.1):
    end = time.time() + limit
    while time.time() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()


def reserve_port(low=20000, high=32000):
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
    raise SystemExit("no free port")


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


STANDBY_NODE = "0/RP1/CPU0"
STANDBY_PROGS = ("coprin6", "coprin4")


def stop_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=30)
    except (ProcessLookupError, PermissionError):
        pass
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def start_standby(root, env, procs):
    """Starts each RIB server of the standby node under its supervisor and
    names the node in the platform facts; true once both serve their
    standby channels."""
    senv = dict(env, TESSA_NODE_NAME=STANDBY_NODE, TESSA_NODE_ROLE="standby")
    # The standby binds to the active once the interface manager is up,
    # which its interface file says; the built-in interfaces need no line.
    imc = os.path.join(root, "etc/imc/interfaces")
    os.makedirs(os.path.dirname(imc), exist_ok=True)
    if not os.path.exists(imc):
        open(imc, "w").close()
    for prog in STANDBY_PROGS:
        out = open(os.path.join(root, "log", "standby-%s.out" % prog), "w")
        procs.append(subprocess.Popen([os.path.join(BIN, "sysmgr"), "-w", "/var/run/dravo/dravod.sock",
                                       os.path.join(BIN, prog)], env=senv, stdout=out, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, preexec_fn=os.setsid))
    chans = [os.path.join(root, "dev/ip", p + "_standby") for p in STANDBY_PROGS]
    if not wait_for(lambda: all(os.path.exists(c) for c in chans) or any(p.poll() is not None for p in procs),
                    UP_LIMIT) or any(p.poll() is not None for p in procs):
        return False
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)
    with open(os.path.join(root, "etc/platform.conf"), "a") as f:
        f.write("standby_node=%s\n" % STANDBY_NODE)
    return True


GRID_SHOW = """#!/bin/sh
# Stand-in of the platform's grid show program: this platform has no grid entries.
echo "grid: 0 entries"
"""


def install_grid_show(root):
    path = os.path.join(root, "pkg/bin/show_grid")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(GRID_SHOW)
    os.chmod(path, 0o755)


def standby_serving(root):
    """True when each standby RIB server runs and serves its standby channel."""
    for prog in STANDBY_PROGS:
        chan = os.path.join(root, "dev/ip", prog + "_standby")
        try:
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(2)
            s.connect(chan)
            s.close()
        except OSError:
            return False
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True, action="append",
                    help="a script; several are run as one, in the order given")
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("--absent", action="append", default=[], help="a text the run must not print")
    ap.add_argument("--status", type=int, default=0)
    ap.add_argument("--program", default="coprin_test")
    ap.add_argument("--standby", action="store_true",
                    help="run a standby node's RIB servers beside the active ones")
    ap.add_argument("--grid-show", action="store_true",
                    help="install a stand-in grid show program under the root, as a platform with grid has it;"
                         " with --standby the standby RIB servers must be up again after the run")
    ap.add_argument("--startup-config", default=None,
                    help="the node's start-up configuration (lines of the configuration stand-in, '\\n' between)")
    ap.add_argument("--vrf", action="append", default=[],
                    help="NAME:INDEX, a VRF whose tables are 0xe0000000 and 0xe0800000 plus INDEX")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="coprin-test-")
    # Gone however the run ends; a failure prints what it needs from it first.
    atexit.register(shutil.rmtree, tmp, True)
    script = os.path.join(tmp, "folder.script")
    with open(script, "w") as f:
        for part in args.script:
            f.write(read(part))
            f.write("\n")
    root = os.path.join(tmp, "root")
    out_path = root + ".run.out"
    # VRFs are namespace files with ids from the registry the platform's
    # VRF library keeps under the root; the RIB makes their tables.
    if args.vrf:
        os.makedirs(os.path.join(root, "var/run/netns"))
        os.makedirs(os.path.join(root, "var/run/welk"))
        with open(os.path.join(root, "var/run/welk/vrf_ids"), "w") as f:
            for v in args.vrf:
                name, index = v.split(":")
                f.write("%s %#x\n" % (name, 0x60000000 + int(index, 0)))
                open(os.path.join(root, "var/run/netns", name), "w").close()
    if args.grid_show:
        install_grid_show(root)
    if args.startup_config is not None:
        os.makedirs(os.path.join(root, "etc"), exist_ok=True)
        with open(os.path.join(root, "etc/startup-config"), "w") as f:
            f.write(args.startup_config.replace("\\n", "\n") + "\n")
    port, hold = reserve_port()
    env = dict(os.environ, TESSA_ROOT=root, TESSALD_PORT=str(port), TESSA_UP_SECS="180")
    run = subprocess.Popen(["bash", RUN], env=env, stdout=open(out_path, "w"), stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL,
                           preexec_fn=lambda: (os.setsid(), signal.signal(signal.SIGINT, signal.SIG_DFL)))
    failures = []
    text = ""
    standby = []
    try:
        up = wait_for(lambda: "running; Ctrl-C" in read(out_path) or run.poll() is not None, UP_LIMIT)
        if not up or run.poll() is not None:
            failures.append("run.sh did not come up:\n" + read(out_path))
        elif args.standby and not start_standby(root, env, standby):
            failures.append("the standby RIB servers did not come up:\n" +
                            "".join(read(os.path.join(root, "log", "standby-%s.out" % p)) for p in STANDBY_PROGS))
        else:
            # Programs the folder runs by name (tracket4 among them) are found
            # among the test helpers as well.
            path = os.pathsep.join([TEST_BIN, BIN, os.environ.get("PATH", "")])
            res = subprocess.run([os.path.join(TEST_BIN, args.program), "-f", script],
                                 env=dict(os.environ, TESSA_ROOT=root, PATH=path), capture_output=True, text=True,
                                 errors="replace", timeout=1200)
            text = res.stdout + res.stderr
            if res.returncode != args.status:
                failures.append("exit status %d, not %d" % (res.returncode, args.status))
            if args.status == 0 and not re.search(r"^\d+ passed, 0 failed$", res.stdout, re.M):
                failures.append("not 0 failed")
            for e in args.expect:
                if e not in text:
                    failures.append("missing: %r" % e)
            for e in args.absent:
                if e in text:
                    failures.append("printed: %r" % e)
            if args.grid_show and args.standby and not wait_for(lambda: standby_serving(root), 30):
                failures.append("the standby RIB servers were not started again")
    finally:
        for p in standby:
            stop_group(p)
        if run.poll() is None:
            os.kill(run.pid, signal.SIGINT)
        try:
            run.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pass
        pids = {int(p) for p in re.findall(r"^  \S+ +pid (\d+) ", read(out_path), re.M)} | {run.pid}
        for sid in pids:
            try:
                os.killpg(sid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        if run.poll() is None:
            run.kill()
            run.wait()
        hold.close()
    sys.stdout.write(text)
    if failures:
        sys.stdout.write("\n".join(["FAILED:"] + failures) + "\n")
        sys.stdout.write("--- run.sh output:\n" + read(out_path))
        # The servers' own words on what went wrong, before the root goes.
        logs = os.path.join(root, "log")
        for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
            lines = read(os.path.join(logs, name)).splitlines()
            sys.stdout.write("--- %s (last 40 lines):\n%s\n" % (name, "\n".join(lines[-40:])))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
