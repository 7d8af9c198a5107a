#!/usr/bin/python3
"""The daemon and its disk: a full disk refuses Sets with their reason while
Gets are served, Sets succeed again once space returns, and the log stays
bounded, a GetRequest logged by its size and shape. Usage: scenario name."""

import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile

import grpc

import gnmi_pb2 as g
from cfg_scenarios import md
from gnmi_scenarios import GnmiDaemon, jval, path
from tessald_scenarios import SKIP, Failure, check, run_scenario, wait_for

HOSTNAME = "tessa-sys:system/config/hostname"
MOTD = "tessa-sys:system/config/motd"


def mount_tmpfs(size):
    """A fresh folder with a tmpfs of its own over it, or None where this
    process may not mount one."""
    d = tempfile.mkdtemp(prefix="tessald-disk-")
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % size, "tmpfs", d],
                       stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        os.rmdir(d)
        return None
    return d


class SmallDiskDaemon(GnmiDaemon):
    """A daemon whose whole runtime root is a small disk of its own."""

    def __init__(self, disk, **kw):
        self.disk = disk
        super().__init__(**kw)

    def make_root(self):
        return self.disk

    def stop(self):
        super().stop()
        subprocess.run(["umount", self.disk], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        shutil.rmtree(self.disk, ignore_errors=True)


class BoundLogDaemon(GnmiDaemon):
    """A daemon whose log may have moved aside: both files are read."""

    def log(self):
        try:
            with open(self.path("/var/log/tessald_go.log.1"), errors="replace") as f:
                old = f.read()
        except OSError:
            old = ""
        return old + super().log()


def set_leaf(d, leaf, value):
    d.gnmi.Set(g.SetRequest(update=[g.Update(path=path(leaf), val=jval(value))]), metadata=md(), timeout=60)


def get_leaf(d, leaf):
    r = d.gnmi.Get(g.GetRequest(path=[path(leaf)], encoding=g.JSON_IETF), metadata=md(), timeout=60)
    return json.loads(r.notification[0].update[0].val.json_ietf_val)


def fill(file):
    """Writes file until the disk is full."""
    block = b"f" * (1 << 20)
    with open(file, "wb", buffering=0) as f:
        try:
            while True:
                f.write(block)
        except OSError as e:
            check(e.errno == errno.ENOSPC, "filling the disk: %s" % e)


# ---------------------------------------------------------------- scenarios

def scenario_full_disk():
    disk = mount_tmpfs("64m")
    if disk is None:
        print("SKIP: no rights to mount a tmpfs of the test's own")
        return SKIP
    d = SmallDiskDaemon(disk)
    set_leaf(d, HOSTNAME, "r1")
    check(get_leaf(d, HOSTNAME) == "r1", "host name before the disk filled")

    filler = d.path("/filler")
    fill(filler)
    acked, refused = None, None
    for i in range(3000):
        motd = "%d %s" % (i, "m" * 2000)
        try:
            set_leaf(d, MOTD, motd)
            acked = motd
        except grpc.RpcError as e:
            refused = e
            break
        if i % 20 == 0:
            check(get_leaf(d, HOSTNAME) == "r1", "Get while the disk fills")
    check(refused is not None, "3000 Sets on a full disk, none refused")
    text = refused.details() or ""
    check("No space left on device" in text, "the refusal does not say why: %s %r" % (refused.code(), text))
    # Reads go on, and what was acknowledged is what is read.
    for _ in range(3):
        check(get_leaf(d, HOSTNAME) == "r1", "Get after a refused Set")
    if acked is not None:
        check(get_leaf(d, MOTD) == acked, "the last acknowledged Set is not what is read")
    check(d.proc.poll() is None, "the daemon ended on a full disk (status %s)" % d.proc.poll())

    os.unlink(filler)

    def set_again():
        try:
            set_leaf(d, MOTD, "space again")
            return True
        except grpc.RpcError:
            return False
    check(wait_for(set_again, 60, 0.5), "no Set succeeds once space is back")
    check(get_leaf(d, MOTD) == "space again", "the Set after space came back is not read")
    check(d.proc.poll() is None, "the daemon ended")


def scenario_log_bound():
    cap = 65536
    d = BoundLogDaemon(extra_flags=["-max-log-bytes=%d" % cap])
    log = d.path("/var/log/tessald_go.log")
    marker = "zorvane-marker-element"
    req = g.GetRequest(path=[path("%s%d/x" % (marker, i)) for i in range(50)], encoding=g.JSON_IETF)
    for _ in range(400):
        if os.path.exists(log + ".1"):
            break
        try:
            d.gnmi.Get(req, metadata=md(), timeout=60)
        except grpc.RpcError:
            pass  # nothing there: the request is what is logged
    check(os.path.exists(log + ".1"), "the log never moved aside")
    with open(log + ".1", errors="replace") as f:
        old = f.read()
    # Moved once past the cap: what one batch of lines adds at most beyond it.
    check(len(old.encode()) <= cap + 65536, "the older log holds %d bytes" % len(old.encode()))
    # The move is a rename and then an open: the fresh file may not be there
    # yet when the older one is.
    check(wait_for(lambda: os.path.exists(log), 10, 0.05), "no fresh log after the move")
    check(os.path.getsize(log) <= cap + 65536, "the log holds %d bytes" % os.path.getsize(log))
    both = d.log()
    check(marker not in both, "a GetRequest's paths are in the log")
    want = "gNMI GetRequest: %d bytes, 50 paths" % req.ByteSize()
    check(want in both, "no line %r in the log" % want)
    # The daemon still logs into the fresh file.
    try:
        d.gnmi.Get(g.GetRequest(path=[path(HOSTNAME)], encoding=g.JSON_IETF), metadata=md(), timeout=60)
    except grpc.RpcError:
        pass  # no host name set: the request is still logged
    check(wait_for(lambda: "gNMI GetRequest: " in GnmiDaemon.log(d)), "nothing logged after the move")


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
