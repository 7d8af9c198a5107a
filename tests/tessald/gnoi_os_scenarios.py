#!/usr/bin/python3
"""Scenarios of the gNOI OS service: the real tessald under a private
runtime root with the front-end and install-manager stand-ins, driven over
TLS by Python clients generated from the published gNOI schema; the partner
route processor is a network namespace with its own sshd and runtime root.
Usage: scenario name."""

import glob
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading

import grpc

from gnoi import os_pb2 as op
from gnoi import os_pb2_grpc as og
from gnoi_system_scenarios import GnoiDaemon, call
from oper_records import oper_get
from tessald_scenarios import SKIP, check, run_scenario, wait_for

CHUNK = 64 * 1024
IMAGE = 20 * 1000 * 1000
FIXED = "red_supported=0\n"


class Install:
    """One Install stream fed from a queue; responses gathered as they come."""
    def __init__(self, stub, md_):
        self.q = queue.Queue()
        self.got = []
        self.err = None
        self.done = threading.Event()
        self.call = stub.Install(self._gen(), metadata=md_, timeout=120)
        self.t = threading.Thread(target=self._run, daemon=True)
        self.t.start()

    def _gen(self):
        while True:
            m = self.q.get()
            if m is None:
                return
            yield m

    def _run(self):
        try:
            for r in self.call:
                self.got.append(r)
        except grpc.RpcError as e:
            self.err = (e.code(), e.details())
        self.done.set()

    def send(self, **kw):
        self.q.put(op.InstallRequest(**kw))

    def content(self, size):
        block = os.urandom(CHUNK)
        left = size
        while left > 0:
            self.send(transfer_content=block[:min(CHUNK, left)])
            left -= CHUNK

    def kinds(self):
        return [r.WhichOneof("response") for r in self.got]

    def finish(self):
        self.q.put(None)
        check(self.done.wait(120), "install did not end")
        return self


def start_install(stub, md_):
    return Install(stub, md_)


def image_name(version):
    return "unknown-golden-x-%s.iso" % version


def staged_left(d):
    return [p for p in glob.glob(d.path("/misc/disk1/gNOI/*"))]


def can_mount():
    """Whether this process may mount a file system (root, and not a
    container that forbids it)."""
    if os.geteuid() != 0:
        return False
    d = tempfile.mkdtemp()
    try:
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tessa-probe", d],
                          stderr=subprocess.DEVNULL).returncode != 0:
            return False
        subprocess.run(["umount", d], check=False)
        return True
    finally:
        os.rmdir(d)


def own_disk(folder):
    """Mounts a small empty file system over folder, so the room an Install
    checks is this test's and not the host's (a nearly full build machine
    would refuse the image). Returns the undo."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256m", "tessa-disk", folder], check=True)
    # Lazy: the daemon may still hold a file there when the test ends.
    return lambda: subprocess.run(["umount", "-l", folder], check=False)


def scenario_install():
    """A 20 MB image: TransferReady, progress every 5 MiB, Validated, the
    file named for its version; a concurrent Install is turned away;
    unsafe versions are refused before anything runs."""
    from cfg_scenarios import md
    # Where no file system can be mounted the daemon is told the disk's use.
    mountable = can_mount()
    d = GnoiDaemon(facts=FIXED + ("" if mountable else "disk_use_percent=10\n"))
    undo = None
    try:
        if mountable:
            undo = own_disk(d.path("/misc/disk1"))
        stub = og.OSStub(d.ch)
        a = start_install(stub, md())
        a.send(transfer_request=op.TransferRequest(version="7.12.1"))
        check(wait_for(lambda: a.kinds() == ["transfer_ready"]), "no TransferReady: %s" % a.kinds())
        # A second Install meanwhile.
        b = start_install(stub, md())
        b.send(transfer_request=op.TransferRequest(version="7.12.2"))
        b.finish()
        check(b.kinds() == ["install_error"] and b.got[0].install_error.type == op.InstallError.INSTALL_IN_PROGRESS and
              b.err and b.err[0] == grpc.StatusCode.UNAVAILABLE, "second install %s %s" % (b.got, b.err))
        a.content(IMAGE)
        a.send(transfer_end=op.TransferEnd())
        a.finish()
        kinds = a.kinds()
        check(a.err is None and kinds == ["transfer_ready"] + ["transfer_progress"] * 3 + ["validated"],
              "install %s %s" % (kinds, a.err))
        prog = [r.transfer_progress.bytes_received for r in a.got[1:4]]
        check(prog == [81 * CHUNK, 162 * CHUNK, 243 * CHUNK], "progress %s" % prog)
        v = a.got[-1].validated
        check(v.version == "7.12.1" and v.description == "TransferEnd received, image validated", "validated %s" % v)
        img = d.path("/misc/disk1/" + image_name("7.12.1"))
        check(os.path.getsize(img) == IMAGE, "image %s" % img)
        check(not staged_left(d), "staging left %s" % staged_left(d))
        # Present now: validated at once.
        c = start_install(stub, md())
        c.send(transfer_request=op.TransferRequest(version="7.12.1"))
        c.finish()
        check(c.kinds() == ["validated"] and
              c.got[0].validated.description == "Image with the specified version exists on the target", c.got)
        # The version the device runs is installed: validated at once too.
        r = start_install(stub, md())
        r.send(transfer_request=op.TransferRequest(version="7.11.1"))
        r.finish()
        check(r.err is None and r.kinds() == ["validated"] and r.got[0].validated.version == "7.11.1" and
              r.got[0].validated.description == "Image with the specified version exists on the target",
              "running version %s %s" % (r.got, r.err))

        # An empty version is absent everywhere: the transfer runs, but its
        # end has no destination.
        f = start_install(stub, md())
        f.send(transfer_request=op.TransferRequest(version=""))
        check(wait_for(lambda: f.kinds() == ["transfer_ready"]), "empty version %s" % f.kinds())
        f.content(CHUNK)
        f.send(transfer_end=op.TransferEnd())
        f.finish()
        check(f.err is None and f.kinds() == ["transfer_ready", "install_error"] and
              f.got[1].install_error.type == op.InstallError.PARSE_FAIL, "empty version end %s %s" % (f.got, f.err))
        # Exactly 5 MiB since the last progress message sends none; one byte more does.
        g = start_install(stub, md())
        g.send(transfer_request=op.TransferRequest(version="7.14.0"))
        g.content(80 * CHUNK)
        g.send(transfer_content=b"x")
        g.send(transfer_end=op.TransferEnd())
        g.finish()
        check(g.err is None and g.kinds() == ["transfer_ready", "transfer_progress", "validated"] and
              g.got[1].transfer_progress.bytes_received == 80 * CHUNK + 1, "progress threshold %s" % g.kinds())

        cwd = tempfile.mkdtemp()
        for version in ("../x", "a';touch p;'", "-rf", ".hidden"):
            e = start_install(stub, md())
            e.send(transfer_request=op.TransferRequest(version=version))
            e.finish()
            check(e.kinds() == ["install_error"] and e.err is None, "%r: %s %s" % (version, e.got, e.err))
        check(not glob.glob(d.path("/misc/*x*")) and not os.path.exists(d.path("/misc/disk1/p")) and
              not os.path.exists(os.path.join(cwd, "p")) and not os.path.exists("p"), "a refused version ran")
        shutil.rmtree(cwd)
        sb = start_install(stub, md())
        sb.send(transfer_request=op.TransferRequest(version="7.12.3", standby_supervisor=True))
        sb.finish()
        check(sb.kinds() == ["install_error"] and sb.err is None and
              sb.got[0].install_error.detail == "Standby supervisor doesnt exist for fixed platform", sb.got)
        # Content before TransferReady is an error, not a quiet end.
        f = start_install(stub, md())
        f.send(transfer_content=b"x")
        f.finish()
        check(f.err and f.err[0] == grpc.StatusCode.FAILED_PRECONDITION and not f.got, "early content %s" % (f.err,))
        # The client ending before TransferEnd places nothing.
        g = start_install(stub, md())
        g.send(transfer_request=op.TransferRequest(version="7.13.0"))
        g.content(CHUNK)
        g.finish()
        check(g.err and g.err[0] == grpc.StatusCode.FAILED_PRECONDITION and "EOF" in g.err[1] and
              not os.path.exists(d.path("/misc/disk1/" + image_name("7.13.0"))) and not staged_left(d),
              "early end %s" % (g.err,))
        c = oper_get(d, "/oper/gnoi/gl/statistics")
        got = {k: c["OSProto." + k] for k in ("InstallRequests", "TransferReadyMsgs", "TransferProgressMsgsSent",
                                               "TransferEndValidatedMsgsSent", "TransferValidateRespImgExists",
                                               "Unavailable", "FailedPrecondition", "ForcedTransferRequests",
                                               "TransferEndParseFail")}
        check(got == {"InstallRequests": "13", "TransferReadyMsgs": "4", "TransferProgressMsgsSent": "4",
                      "TransferEndValidatedMsgsSent": "2", "TransferValidateRespImgExists": "2", "Unavailable": "1",
                      "FailedPrecondition": "2", "ForcedTransferRequests": "1", "TransferEndParseFail": "1"},
              "counters %s" % got)
    finally:
        if undo:
            undo()
        d.stop()


def scenario_disk_full():
    """96 % of the disk in use refuses the transfer, 95 % takes it."""
    from cfg_scenarios import md
    for pct, want in ((96, "install_error"), (95, "transfer_ready")):
        d = GnoiDaemon(facts=FIXED + "disk_use_percent=%d\n" % pct)
        try:
            e = start_install(og.OSStub(d.ch), md())
            e.send(transfer_request=op.TransferRequest(version="7.12.1"))
            check(wait_for(lambda: e.got), "no answer at %d %%" % pct)
            check(e.kinds()[0] == want, "%d %%: %s" % (pct, e.got))
            if want == "install_error":
                check(e.got[0].install_error.type == op.InstallError.TOO_LARGE and
                      e.got[0].install_error.detail == "Too large, no disk space", e.got)
            e.finish()
        finally:
            d.stop()


def scenario_disk_fills():
    """The disk filling up while the image arrives ends the transfer with
    TOO_LARGE at the next progress point; nothing is placed."""
    from cfg_scenarios import md
    d = GnoiDaemon(facts=FIXED + "disk_use_percent=95\n")
    try:
        stub = og.OSStub(d.ch)
        e = start_install(stub, md())
        e.send(transfer_request=op.TransferRequest(version="7.14.0"))
        check(wait_for(lambda: e.kinds() == ["transfer_ready"]), "no TransferReady: %s" % e.got)
        with open(d.path("/etc/platform.conf")) as f:
            text = f.read()
        with open(d.path("/etc/platform.conf"), "w") as f:
            f.write(text.replace("disk_use_percent=95", "disk_use_percent=97").replace("red_supported=0",
                                                                                       "red_supported=1"))
        # The facts are read again once the file is written: the standby
        # answer of Verify shows when.
        check(wait_for(lambda: call(stub.Verify, op.VerifyRequest()).verify_standby.standby_state.state ==
                       op.StandbyState.NON_EXISTENT), "facts not reloaded")
        e.content(6 * 1024 * 1024)
        e.finish()
        check(e.kinds() == ["transfer_ready", "transfer_progress", "install_error"] and
              e.got[2].install_error.type == op.InstallError.TOO_LARGE and e.err and
              e.err[0] == grpc.StatusCode.RESOURCE_EXHAUSTED, "filled %s %s" % (e.kinds(), e.err))
        check(not os.path.exists(d.path("/misc/disk1/" + image_name("7.14.0"))) and not staged_left(d),
              "image placed")
    finally:
        d.stop()


def put_image(d, version, size=1000):
    os.makedirs(d.path("/misc/disk1"), exist_ok=True)
    with open(d.path("/misc/disk1/" + image_name(version)), "wb") as f:
        f.write(b"i" * size)


def scenario_activate():
    """Activate goes through the install system; Verify then reports the
    version; refusals are answered in the response."""
    d = GnoiDaemon(facts=FIXED)
    try:
        stub = og.OSStub(d.ch)
        v = call(stub.Verify, op.VerifyRequest())
        check(v.version == "7.11.1" and v.verify_standby.standby_state.state == op.StandbyState.UNSUPPORTED,
              "verify %s" % v)
        # The install record is logged as decoded: every member the query
        # reads, those the reply left out as empty texts, no other.
        d.wait_log('gNOI:OS.proto:Verify:  {"request":{"error":"","request":"","state":"success"},"version":{"Packages":[],'
                   '"chassis-description":"","chassis-pid":"","copyright-info":"","hardware-info":"",'
                   '"label":"7.11.1","processor":"","total-ram":"","uptime":"","vesk-host-name":""}}')
        put_image(d, "7.12.1")
        r = call(stub.Activate, op.ActivateRequest(version="7.12.1"))
        check(r.HasField("activate_ok"), "activate %s" % r)
        check(glob.glob(d.path("/var/log/install/instdb/log/install_operation_*.log")), "no install log")
        v = call(stub.Verify, op.VerifyRequest())
        check(v.version == "7.12.1" and v.activation_fail_message == "", "verify after %s" % v)
        r = call(stub.Activate, op.ActivateRequest(version="7.12.1"))
        check(r.HasField("activate_ok"), "again %s" % r)
        E = op.ActivateError
        table = [
            (op.ActivateRequest(version="7.12.1", standby_supervisor=True, no_reboot=True), E.UNSPECIFIED,
             "activate operation on a fixed chassis"),
            (op.ActivateRequest(version="7.12.1", no_reboot=True), E.UNSPECIFIED, "no_reboot not supported"),
            (op.ActivateRequest(version="9.9.9"), E.NON_EXISTENT_VERSION, "9.9.9 doesn't exist"),
            (op.ActivateRequest(version=""), E.NON_EXISTENT_VERSION, " doesn't exist"),
            (op.ActivateRequest(version="../x"), E.NON_EXISTENT_VERSION, "invalid version"),
        ]
        for req, typ, detail in table:
            r = call(stub.Activate, req)
            check(r.activate_error.type == typ and r.activate_error.detail == detail, "%s: %s" % (req, r))
        # While the last install request failed, Verify names no version
        # but that request's error; the running version, with no image file,
        # activates at once.
        d.set_replies({"Zorvane-Kelvo-Vesk-install-oper:install": {"reply": json.dumps(
            {"Zorvane-Kelvo-Vesk-install-oper:install": {"version": {"label": "7.12.1"}, "request": {
                "request": "install replace", "state": "failure", "error": "no room for the image"}}})}})
        v = call(stub.Verify, op.VerifyRequest())
        check(v.version == "unknown" and v.activation_fail_message == "no room for the image", "failed install %s" % v)
        os.unlink(d.path("/misc/disk1/" + image_name("7.12.1")))
        r = call(stub.Activate, op.ActivateRequest(version="7.12.1"))
        check(r.HasField("activate_ok"), "running version without its image %s" % r)
    finally:
        d.stop()


def scenario_activate_reload():
    """Reduced-image platform: while the install reports itself in progress,
    Activate waits for the reload marker to be created; a marker left by an
    earlier install does not count."""
    d = GnoiDaemon(facts=FIXED + "sparvel=1\n")
    try:
        stub = og.OSStub(d.ch)
        put_image(d, "7.12.1")
        d.set_replies({"Zorvane-Kelvo-Vesk-install-oper:install": {"reply": json.dumps(
            {"Zorvane-Kelvo-Vesk-install-oper:install": {"request": {"request": "install replace",
                                                                     "state": "in-progress", "error": ""}}})}})
        marker = d.path("/var/volatile/tmp/zorvane/kelvovesk/install/reload-pending")
        os.makedirs(os.path.dirname(marker), exist_ok=True)
        with open(marker, "w") as f:
            f.write("stale\n")
        done = {}

        def run():
            try:
                done["r"] = call(stub.Activate, op.ActivateRequest(version="7.12.1"), timeout=120)
            except grpc.RpcError as e:
                done["err"] = (e.code(), e.details())
        t = threading.Thread(target=run)
        t.start()
        d.wait_log("gNOI: yang get res : ")
        check(not done, "Activate ended on the stale marker: %s" % done)
        os.unlink(marker)
        with open(marker, "w") as f:
            f.write("now\n")
        t.join(60)
        check(done.get("r") is not None and done["r"].HasField("activate_ok"), "activate %s" % done)
        d.wait_log("gNOI: File Created /var/volatile/tmp/zorvane/kelvovesk/install/reload-pending")
        d.wait_log("gNOI received on reload chan")
    finally:
        d.stop()


def scenario_partner():
    """With a partner route processor: a standby image ends up only on the
    partner, an image there is fetched, Verify names the partner, and the
    node going down mid-transfer is reported."""
    from cfg_scenarios import md
    from gnoi_partner import unavailable
    why = unavailable()
    if why or not shutil.which("rsync") or not shutil.which("sshd"):
        print("skipped: %s" % (why or "rsync or sshd missing"))
        return SKIP
    from gnoi_partner import Partner
    p = Partner()
    d = None
    undo = []
    try:
        proot = p.dir + "/root"
        os.makedirs(proot + "/misc/disk1")
        keydir = tempfile.mkdtemp()
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keydir + "/id"], check=True)
        facts = ("red_supported=1\npartner_internal_ip=%s\npartner_root=%s\nknown_hosts=/misc/config/grpc/known_hosts\n"
                 "ssh_identity=/misc/config/grpc/partner_id\n" % (p.addr, proot))
        d = GnoiDaemon(facts=facts)
        # Without a mount the partner's room is the host's.
        if can_mount():
            undo.append(own_disk(proot + "/misc/disk1"))
            undo.append(own_disk(d.path("/misc/disk1")))
        os.makedirs(d.path("/misc/config/grpc"), exist_ok=True)
        with open(keydir + "/id.pub") as f:
            p.start_sshd(f.read(), d.path("/misc/config/grpc/known_hosts"))
        shutil.copy(keydir + "/id", d.path("/misc/config/grpc/partner_id"))
        os.chmod(d.path("/misc/config/grpc/partner_id"), 0o644)
        stub = og.OSStub(d.ch)
        # A key open to others is not used.
        e = start_install(stub, md())
        e.send(transfer_request=op.TransferRequest(version="7.20.0", standby_supervisor=True))
        e.finish()
        check(e.err and e.err[0] == grpc.StatusCode.INTERNAL and "0600" in e.err[1], "open key %s" % (e.err,))
        os.chmod(d.path("/misc/config/grpc/partner_id"), 0o600)

        a = start_install(stub, md())
        a.send(transfer_request=op.TransferRequest(version="7.20.0", standby_supervisor=True))
        check(wait_for(lambda: a.got), "no answer")
        a.content(3 * CHUNK)
        a.send(transfer_end=op.TransferEnd())
        a.finish()
        check(a.err is None and a.kinds() == ["transfer_ready", "validated"], "standby %s %s" % (a.got, a.err))
        name = image_name("7.20.0")
        check(os.path.getsize(proot + "/misc/disk1/" + name) == 3 * CHUNK and
              not os.path.exists(d.path("/misc/disk1/" + name)), "standby image placement")
        # On the partner only: fetched for this route processor.
        b = start_install(stub, md())
        b.send(transfer_request=op.TransferRequest(version="7.20.0"))
        b.finish()
        check(b.kinds() == ["validated"] and os.path.getsize(d.path("/misc/disk1/" + name)) == 3 * CHUNK,
              "fetch %s %s" % (b.got, b.err))
        v = call(stub.Verify, op.VerifyRequest())
        check(v.verify_standby.HasField("verify_response") and v.verify_standby.verify_response.id == "0/RP1/CPU0"
              and v.version == "7.11.1", "verify %s" % v)
        r = call(stub.Activate, op.ActivateRequest(version="7.20.0", standby_supervisor=True))
        check(r.activate_error.detail == "activate operation on standby supervisor is not supported", "%s" % r)
        # The node going down mid-transfer.
        c = start_install(stub, md())
        c.send(transfer_request=op.TransferRequest(version="7.21.0"))
        check(wait_for(lambda: c.got), "no TransferReady")
        with open(d.path("/etc/platform.conf"), "a") as f:
            f.write("node_state=down\n")
        check(wait_for(lambda: len(c.got) >= 2), "no switchover notice")
        check(c.got[1].install_error.type == op.InstallError.UNEXPECTED_SWITCHOVER, "notice %s" % c.got)
        c.finish()
        shutil.rmtree(keydir)
    finally:
        for u in undo:
            u()
        if d:
            d.stop()
        p.stop()
    return 0


def main():
    return run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else "")


if __name__ == "__main__":
    sys.exit(main())
