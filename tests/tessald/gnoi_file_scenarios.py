#!/usr/bin/python3
"""Scenarios of the gNOI File service: the real tessald under a private
runtime root, driven over TLS by Python clients generated from the gNOI
schemas. Usage: scenario name."""

import hashlib
import json
import os
import random
import shutil
import subprocess
import stat
import sys
import threading
import time

import grpc

from gnoi import common_pb2 as common
from gnoi import file_pb2 as fpb
from gnoi import file_pb2_grpc as fpbg
from gnoi import types_pb2 as types
from cfg_scenarios import CfgDaemon, md
from oper_records import oper_get
from tessald_scenarios import SKIP, Failure, check, run_scenario, wait_for

DISK = "/misc/disk1"


class FileDaemon(CfgDaemon):
    def __init__(self, partner=None, **kw):
        self.partner = partner
        super().__init__(**kw)
        self.file = fpbg.FileStub(self.ch)

    def register_default_vrf(self):
        super().register_default_vrf()
        os.makedirs(self.path(DISK + "/up"), exist_ok=True)
        with open(self.path("/etc/profile"), "w") as f:
            f.write("export PATH=/bin\numask 022\nif true; then\n  umask 027\nfi\n")
        if self.partner:
            self.partner.allow_in(self)


def rpc_error(fn, *args, **kw):
    try:
        r = fn(*args, **kw)
        if hasattr(r, "__iter__") and not hasattr(r, "ListFields"):
            list(r)
    except grpc.RpcError as e:
        return e.code(), e.details()
    raise Failure("call answered: %s" % (args,))


def put_msgs(remote, data, perms=0o644, method=types.HashType.SHA256, digest=None, chunk=65536):
    yield fpb.PutRequest(open=fpb.PutRequest.Details(remote_file=remote, permissions=perms))
    for i in range(0, len(data), chunk):
        yield fpb.PutRequest(contents=data[i:i + chunk])
    if digest is None:
        digest = hashlib.sha256(data).digest()
    if digest is not False:
        yield fpb.PutRequest(hash=types.HashType(method=method, hash=digest))


def get(d, remote):
    return list(d.file.Get(fpb.GetRequest(remote_file=remote), metadata=md(), timeout=60))


def staging_left(d):
    try:
        return os.listdir(d.path(DISK + "/gNOI"))
    except FileNotFoundError:
        return []


# ---------------------------------------------------------------- scenarios

def scenario_roundtrip():
    d = FileDaemon()
    try:
        data = os.urandom(200 * 1024 + 17)
        d.file.Put(put_msgs(DISK + "/up/a.bin", data, perms=0o640), metadata=md(), timeout=60)
        st = os.stat(d.path(DISK + "/up/a.bin"))
        check(stat.S_IMODE(st.st_mode) == 0o640, "mode %o" % st.st_mode)
        msgs = get(d, DISK + "/up/a.bin")
        body = b"".join(m.contents for m in msgs[:-1])
        check(body == data, "Get returned %d bytes of %d" % (len(body), len(data)))
        check(all(len(m.contents) <= 65536 for m in msgs[:-1]), "chunk over 64 KiB")
        check(msgs[-1].hash.method == types.HashType.MD5 and msgs[-1].hash.hash == hashlib.md5(data).digest(),
              "hash %s" % msgs[-1].hash)
        # Chunk edges: an empty file, and one byte over a chunk.
        for size, contents in ((0, 0), (65537, 2)):
            blob = os.urandom(size)
            d.file.Put(put_msgs("harddisk:/up/s%d" % size, blob, method=types.HashType.MD5,
                                digest=hashlib.md5(blob).digest()), metadata=md(), timeout=60)
            msgs = get(d, DISK + "/up/s%d" % size)
            check(len(msgs) == contents + 1 and [len(m.contents) for m in msgs[:-1]] == [65536, 1][:contents],
                  "size %d came as %s" % (size, [len(m.contents) for m in msgs]))
            check(msgs[-1].hash.hash == hashlib.md5(blob).digest(), "size %d hash" % size)
        # Stat: a file by its base name, a directory sorted, the profile's umask.
        r = d.file.Stat(fpb.StatRequest(path=DISK + "/up/a.bin"), metadata=md(), timeout=30)
        check(len(r.stats) == 1 and r.stats[0].path == "a.bin" and r.stats[0].permissions == 640 and
              r.stats[0].size == len(data) and r.stats[0].umask == 27, "stat %s" % r)
        check(abs(r.stats[0].last_modified - st.st_mtime_ns) < 10 ** 9, "mtime %s" % r.stats[0].last_modified)
        r = d.file.Stat(fpb.StatRequest(path=DISK + "/up"), metadata=md(), timeout=30)
        check([s.path for s in r.stats] == ["a.bin", "s0", "s65537"], "directory %s" % r)
        # Failures leave the destination untouched.
        table = [
            (put_msgs(DISK + "/up/a.bin", b"other", digest=b"\x00" * 32), grpc.StatusCode.FAILED_PRECONDITION,
             "gNOI: Put: file hash do not match with input hash"),
            (put_msgs(DISK + "/up/a.bin", b"other", digest=False), grpc.StatusCode.FAILED_PRECONDITION,
             "gNOI: Put: File streaming terminated abruptly"),
            (put_msgs(DISK + "/up/a.bin", b"other", method=types.HashType.UNSPECIFIED),
             grpc.StatusCode.FAILED_PRECONDITION, "gNOI: Put: error getting hash of file: Unknown Hash Type received"),
            (put_msgs(DISK + "/up/a.bin", b"x", perms=512), grpc.StatusCode.INVALID_ARGUMENT,
             "gNOI: Put: Invalid file permissions"),
            (iter([fpb.PutRequest(contents=b"x")]), grpc.StatusCode.FAILED_PRECONDITION,
             "gNOI: Put: could not find Open message"),
            (iter(list(put_msgs(DISK + "/up/a.bin", b"x")) + [fpb.PutRequest(contents=b"late")]),
             grpc.StatusCode.FAILED_PRECONDITION, "gNOI: Put: Could not write into file"),
        ]
        for msgs, code, text in table:
            c, t = rpc_error(d.file.Put, msgs, metadata=md(), timeout=60)
            check(c == code and t.startswith(text), "%s answered %s %r" % (text, c, t))
        with open(d.path(DISK + "/up/a.bin"), "rb") as f:
            check(f.read() == data, "a failed Put changed the destination")
        # No destination: streamed, checked, kept nowhere.
        d.file.Put(put_msgs("", b"discard me"), metadata=md(), timeout=60)
        check(sorted(os.listdir(d.path(DISK + "/up"))) == ["a.bin", "s0", "s65537"], "an empty name left a file")
        check(staging_left(d) == [], "staging left behind: %s" % staging_left(d))
        c, t = rpc_error(d.file.Get, fpb.GetRequest(remote_file=DISK + "/up/a.bin"), metadata=md(pw="wrong"),
                         timeout=30)
        check(c == grpc.StatusCode.UNAUTHENTICATED and t.startswith("gNOI: file get: "), t)
        # The calls above as the statistics record counts them: Put counts
        # only its requests, successes and failed logins.
        rec = oper_get(d, "/oper/gnoi/gl/statistics")
        want = {"Get.Requests": "4", "Get.Responses": "3", "Get.Unauthenticated": "1",
                "Put.Requests": "10", "Put.Responses": "4", "Put.Unauthenticated": "0", "Put.InvalidArgument": "0",
                "Stat.Requests": "2", "Stat.Responses": "2"}
        got = {k: rec.get(k) for k in want}
        check(got == want, "file counters %s" % got)
    finally:
        d.stop()


def scenario_refusals():
    """Escapes out of the file root, links and wildcards: every RPC refuses
    them and nothing outside is read, written or listed."""
    d = FileDaemon()
    try:
        outside = os.path.join(os.path.dirname(d.root), "outside-%d" % os.getpid())
        os.makedirs(outside, exist_ok=True)
        with open(outside + "/secret", "w") as f:
            f.write("secret")
        os.symlink("/etc/passwd", d.path(DISK + "/pw"))
        os.symlink(outside, d.path(DISK + "/out"))
        with open(d.path(DISK + "/plain"), "w") as f:
            f.write("plain")
        bad = [DISK + "/../../../etc/passwd", "../etc/passwd", DISK + "/pw", DISK + "/out/secret",
               "/..//" + outside.lstrip("/") + "/secret", DISK + "/pl*n", "nofs:/plain"]
        # An absent file is refused as the file service's validation and
        # status steps say: InvalidArgument, not NotFound.
        c, t = rpc_error(d.file.Stat, fpb.StatRequest(path=DISK + "/absent"), metadata=md(), timeout=30)
        check((c, t) == (grpc.StatusCode.INVALID_ARGUMENT, "gNOI: File-Stat: File does not exist"), "Stat absent %s %s" % (c, t))
        c, t = rpc_error(d.file.Get, fpb.GetRequest(remote_file=DISK + "/absent"), metadata=md(), timeout=30)
        check(c == grpc.StatusCode.INVALID_ARGUMENT and t.startswith("gNOI:file get: remote file error: "),
              "Get absent %s %s" % (c, t))
        # A Put message that does not decode is a receive error, not the
        # end of the stream.
        c, t = rpc_error(d.ch.stream_unary("/gnoi.file.File/Put"), iter([b"\x0a\x05ab"]), metadata=md(), timeout=30)
        check((c, t) == (grpc.StatusCode.FAILED_PRECONDITION, "gNOI: Put: stream receive returned error: grpc: failed "
                         "to unmarshal the received message: failed to unmarshal gnoi.file.PutRequest"),
              "Put that does not decode %s %s" % (c, t))
        try:
            for p in bad:
                c, t = rpc_error(d.file.Get, fpb.GetRequest(remote_file=p), metadata=md(), timeout=30)
                check(c == grpc.StatusCode.INVALID_ARGUMENT, "Get %s: %s %s" % (p, c, t))
                c, t = rpc_error(d.file.Stat, fpb.StatRequest(path=p), metadata=md(), timeout=30)
                check(c == grpc.StatusCode.INVALID_ARGUMENT, "Stat %s: %s %s" % (p, c, t))
                c, t = rpc_error(d.file.Remove, fpb.RemoveRequest(remote_file=p), metadata=md(), timeout=30)
                check(c == grpc.StatusCode.INVALID_ARGUMENT, "Remove %s: %s %s" % (p, c, t))
                c, t = rpc_error(d.file.Put, put_msgs(p + "/new", b"x"), metadata=md(), timeout=30)
                check(c == grpc.StatusCode.INVALID_ARGUMENT and t.startswith("gNOI: Put: file error: "),
                      "Put %s: %s %s" % (p, c, t))
                c, t = rpc_error(d.file.TransferToRemote, fpb.TransferToRemoteRequest(
                    local_path=p, remote_download=common.RemoteDownload(path="h/x", protocol=common.RemoteDownload.HTTP)),
                    metadata=md(), timeout=30)
                check(c == grpc.StatusCode.INVALID_ARGUMENT, "TransferToRemote %s: %s %s" % (p, c, t))
            c, t = rpc_error(d.file.Get, fpb.GetRequest(remote_file=DISK + "/pw"), metadata=md(), timeout=30)
            check(t == "gNOI:file get: remote file error: Destination file is a link", t)
            c, t = rpc_error(d.file.Get, fpb.GetRequest(remote_file=DISK + "/a b"), metadata=md(), timeout=30)
            check(t == "gNOI: file get: regular expression in filename is not supported", t)
            c, t = rpc_error(d.file.Remove, fpb.RemoveRequest(remote_file=DISK + "/a b"), metadata=md(), timeout=30)
            check(t == "gNOI: file remove: regular expression in filename is not supported", t)
            # A Put through a link to a folder outside, and over a link.
            c, t = rpc_error(d.file.Put, put_msgs(DISK + "/out/new", b"x"), metadata=md(), timeout=30)
            check(t == "gNOI: Put: file error: Destination file is a link", t)
            check(os.listdir(outside) == ["secret"], "something was written outside: %s" % os.listdir(outside))
            d.file.Put(put_msgs(DISK + "/pw", b"replaced link"), metadata=md(), timeout=30)
            check(not os.path.islink(d.path(DISK + "/pw")), "the link was written through")
            with open("/etc/passwd", "rb") as f:
                check(b"replaced link" not in f.read(), "written through a link")
            # TransferToRemote's own checks, before anything is sent.
            rd = common.RemoteDownload(path="h/x", protocol=common.RemoteDownload.HTTP)
            for req, code, text in (
                    (fpb.TransferToRemoteRequest(local_path="", remote_download=rd), grpc.StatusCode.INVALID_ARGUMENT,
                     "gNOI: TransferToRemote: local file name is empty"),
                    (fpb.TransferToRemoteRequest(local_path="harddisk:/plain"), grpc.StatusCode.INVALID_ARGUMENT,
                     "gNOI: TransferToRemote: remote file name is empty"),
                    (fpb.TransferToRemoteRequest(local_path="harddisk:/", remote_download=rd),
                     grpc.StatusCode.INVALID_ARGUMENT, "gNOI: TransferToRemote: local file path is a directory"),
                    (fpb.TransferToRemoteRequest(local_path="harddisk:/nothing", remote_download=rd),
                     grpc.StatusCode.INVALID_ARGUMENT, "gNOI: TransferToRemote: local file path does not exits"),
                    (fpb.TransferToRemoteRequest(local_path=DISK + "/plain", remote_download=rd),
                     grpc.StatusCode.INTERNAL, "gNOI: TransferToRemote: srcFilesystem is empty"),
                    (fpb.TransferToRemoteRequest(local_path="harddisk:/plain", remote_download=common.RemoteDownload(
                        path="h:/x", protocol=common.RemoteDownload.SCP)), grpc.StatusCode.UNIMPLEMENTED,
                     "gNOI: TransferToRemote: sftp/scp unimplmented"),
                    (fpb.TransferToRemoteRequest(local_path="harddisk:/plain", remote_download=common.RemoteDownload(
                        path="h/x")), grpc.StatusCode.INVALID_ARGUMENT, "gNOI: transferToRemote: Unknown protocol")):
                c, t = rpc_error(d.file.TransferToRemote, req, metadata=md(), timeout=30)
                check(c == code and t == text, "%s answered %s %r" % (text, c, t))
            # A second colon ends the source name: a:/b:c copies b of a:. The
            # front end refuses the copy, after it was sent.
            with open(d.path(DISK + "/plain:c"), "w") as f:
                f.write("c")
            copy = "Zorvane-Kelvo-Vesk-shellutil-copy-act:copy"
            os.makedirs(d.path("/etc/yfed"), exist_ok=True)
            with open(d.path("/etc/yfed/native.json"), "w") as f:
                json.dump({copy: {"error": "not copied"}}, f)
            c, t = rpc_error(d.file.TransferToRemote, fpb.TransferToRemoteRequest(
                local_path="harddisk:/plain:c", remote_download=rd), metadata=md(), timeout=30)
            os.unlink(d.path("/etc/yfed/native.json"))
            with open(d.path("/var/log/yfed/native.log")) as f:
                sent = [json.loads(line.split(" ", 1)[1]) for line in f.read().splitlines()
                        if copy in line.split(" ", 1)[1]]
            check(c == grpc.StatusCode.INTERNAL and sent and sent[-1][copy]["sourcename"] == "plain" and
                  sent[-1][copy]["sourcefilesystem"] == "harddisk:", "two colons: %s %s %s" % (c, t, sent))
        finally:
            for n in os.listdir(outside):
                os.unlink(os.path.join(outside, n))
            os.rmdir(outside)
    finally:
        d.stop()


def scenario_areas():
    """Only the user file areas are open: the daemon's key, the AAA password
    files and the runtime's configuration are refused by every RPC, nothing
    of them is read, written or removed; a file on the disk works."""
    d = FileDaemon()
    try:
        key = "/misc/config/grpc/tessal.key"
        os.makedirs(d.path("/etc/aaa"), exist_ok=True)
        with open(d.path("/etc/aaa/demo.password"), "w") as f:
            f.write("pw-never-handed-out\n")
        guarded = [key, "/etc/aaa/demo.password", "/etc/aaa/aaa.conf", "/etc/platform.conf"]

        def snapshot():
            out = {}
            for top in ("/misc/config", "/etc"):
                for dirpath, _, files in os.walk(d.path(top)):
                    for n in files:
                        with open(os.path.join(dirpath, n), "rb") as f:
                            out[os.path.join(dirpath, n)] = hashlib.sha256(f.read()).hexdigest()
            return out
        check(os.path.exists(d.path(key)), "the daemon has no key to guard")
        before = snapshot()
        denied = "Permission denied"
        for p in guarded + ["config:grpc/tessal.key", "/misc/config/grpc", "/etc/aaa", "/"]:
            c, t = rpc_error(d.file.Get, fpb.GetRequest(remote_file=p), metadata=md(), timeout=30)
            check((c, t) == (grpc.StatusCode.INVALID_ARGUMENT, "gNOI:file get: remote file error: " + denied),
                  "Get %s: %s %r" % (p, c, t))
            c, t = rpc_error(d.file.Stat, fpb.StatRequest(path=p), metadata=md(), timeout=30)
            check((c, t) == (grpc.StatusCode.INVALID_ARGUMENT, "gNOI: File-Stat: file error: " + denied),
                  "Stat %s: %s %r" % (p, c, t))
            c, t = rpc_error(d.file.Remove, fpb.RemoveRequest(remote_file=p), metadata=md(), timeout=30)
            check((c, t) == (grpc.StatusCode.INVALID_ARGUMENT, "gNOI: file remove: file error: " + denied),
                  "Remove %s: %s %r" % (p, c, t))
            c, t = rpc_error(d.file.TransferToRemote, fpb.TransferToRemoteRequest(
                local_path=p, remote_download=common.RemoteDownload(path="h/x", protocol=common.RemoteDownload.HTTP)),
                metadata=md(), timeout=30)
            check(c == grpc.StatusCode.INVALID_ARGUMENT and t.endswith(denied), "TransferToRemote %s: %s %r" % (p, c, t))
        for p in ["/etc/aaa/new.password", "/etc/aaa/demo.password", key, "/etc/platform.conf", "/top-level"]:
            c, t = rpc_error(d.file.Put, put_msgs(p, b"planted"), metadata=md(), timeout=30)
            check((c, t) == (grpc.StatusCode.INVALID_ARGUMENT, "gNOI: Put: file error: " + denied),
                  "Put %s: %s %r" % (p, c, t))
        check(snapshot() == before, "a refused call changed a guarded file")
        check(not os.path.exists(d.path("/top-level")), "a Put created a file at the top")
        check("pw-never-handed-out" not in d.log(), "a password file's contents reached the log")
        # The disk is a user area: a file there works as before.
        d.file.Put(put_msgs(DISK + "/up/ok.txt", b"fine"), metadata=md(), timeout=60)
        msgs = get(d, "harddisk:/up/ok.txt")
        check(b"".join(m.contents for m in msgs[:-1]) == b"fine", "Get on the disk: %s" % msgs)
        r = d.file.Stat(fpb.StatRequest(path=DISK + "/up/ok.txt"), metadata=md(), timeout=30)
        check([s.path for s in r.stats] == ["ok.txt"], "Stat on the disk: %s" % r)
    finally:
        d.stop()


def scenario_staging():
    """Two Puts at once stage apart, unreadable to others; a Put held open
    is not disturbed by another that ends."""
    d = FileDaemon()
    try:
        gate = threading.Event()
        data = os.urandom(100000)

        def slow():
            yield fpb.PutRequest(open=fpb.PutRequest.Details(remote_file=DISK + "/up/slow.bin", permissions=0o644))
            yield fpb.PutRequest(contents=data[:50000])
            gate.wait(60)
            yield fpb.PutRequest(contents=data[50000:])
            yield fpb.PutRequest(hash=types.HashType(method=types.HashType.SHA256, hash=hashlib.sha256(data).digest()))

        result = {}

        def run():
            try:
                d.file.Put(slow(), metadata=md(), timeout=120)
                result["ok"] = True
            except grpc.RpcError as e:
                result["err"] = e.details()
        t = threading.Thread(target=run)
        t.start()
        check(wait_for(lambda: any(os.path.exists(d.path(DISK + "/gNOI/%s/gnoi_temp" % n)) and
                                   os.path.getsize(d.path(DISK + "/gNOI/%s/gnoi_temp" % n)) == 50000
                                   for n in staging_left(d)), 30), "no staged half file")
        for n in staging_left(d):
            dm = stat.S_IMODE(os.stat(d.path(DISK + "/gNOI/" + n)).st_mode)
            fm = stat.S_IMODE(os.stat(d.path(DISK + "/gNOI/%s/gnoi_temp" % n)).st_mode)
            check(dm & 0o077 == 0 and fm & 0o077 == 0, "staging modes %o %o" % (dm, fm))
        check(stat.S_IMODE(os.stat(d.path(DISK + "/gNOI")).st_mode) & 0o077 == 0, "staging root open to others")
        # Another Put comes and goes while the first is half way.
        d.file.Put(put_msgs(DISK + "/up/quick.bin", b"quick"), metadata=md(), timeout=60)
        gate.set()
        t.join(120)
        check(result.get("ok"), "held Put failed: %s" % result)
        with open(d.path(DISK + "/up/slow.bin"), "rb") as f:
            check(f.read() == data, "held Put's file differs")
        check(staging_left(d) == [], "staging left behind: %s" % staging_left(d))
    finally:
        d.stop()


def front_end_knows(reply_text):
    return "Unknown action" not in reply_text


def scenario_remove():
    d = FileDaemon()
    try:
        with open(d.path(DISK + "/gone.txt"), "w") as f:
            f.write("x")
        try:
            d.file.Remove(fpb.RemoveRequest(remote_file=DISK + "/gone.txt"), metadata=md(), timeout=30)
        except grpc.RpcError as e:
            if not front_end_knows(e.details()):
                print("SKIP: the front end in this build has no delete action: %s" % e.details())
                return SKIP
            raise Failure("Remove: %s" % e.details())
        check(not os.path.exists(d.path(DISK + "/gone.txt")), "file still there")
    finally:
        d.stop()


def scenario_transfer():
    import gnoi_partner
    reason = gnoi_partner.unavailable()
    if reason:
        print("SKIP: %s" % reason)
        return SKIP
    d = None
    p = gnoi_partner.Partner()
    try:
        d = FileDaemon(partner=p)
        data = os.urandom(30000)
        with open(d.path(DISK + "/up/t.bin"), "wb") as f:
            f.write(data)
        results = []
        for proto, port in ((common.RemoteDownload.HTTP, p.http_port), (common.RemoteDownload.HTTPS, p.https_port)):
            req = fpb.TransferToRemoteRequest(local_path="harddisk:/up/t.bin", remote_download=common.RemoteDownload(
                path="%s:%d/upload/t-%d.bin" % (p.addr, port, proto), protocol=proto,
                credentials=types.Credentials(username="u", cleartext="never-sent")))
            try:
                r = d.file.TransferToRemote(req, metadata=md(), timeout=60)
            except grpc.RpcError as e:
                if not front_end_knows(e.details()):
                    print("SKIP: the front end in this build has no copy action: %s" % e.details())
                    return SKIP
                raise Failure("TransferToRemote: %s" % e.details())
            check(r.hash.method == types.HashType.MD5 and r.hash.hash == hashlib.md5(data).digest(), "hash %s" % r)
            results.append(p.received("t-%d.bin" % proto))
        check(all(x == data for x in results), "the partner got other bytes")
        check("never-sent" not in d.log(), "credentials in the log")
        rec = oper_get(d, "/oper/gnoi/gl/statistics")
        got = {k: rec.get(k) for k in ("TransferToRemote.Requests", "TransferToRemote.Responses")}
        check(got == {"TransferToRemote.Requests": "2", "TransferToRemote.Responses": "2"}, "transfer counters %s" % got)
    finally:
        if d:
            d.stop()
        p.stop()


def scenario_setpackage():
    """A 50 MB package streamed with its SHA256 and activated; a second
    SetPackage meanwhile is refused, a Put meanwhile succeeds."""
    from gnoi import system_pb2 as spb
    from gnoi import system_pb2_grpc as spbg
    d = FileDaemon()
    try:
        sysstub = spbg.SystemStub(d.ch)
        data = os.urandom(50 * 1024 * 1024)
        gate = threading.Event()
        sent_half = threading.Event()

        def msgs():
            yield spb.SetPackageRequest(package=spb.Package(filename=DISK + "/pkg-7.12.1.iso", version="7.12.1",
                                                            activate=True))
            half = len(data) // 2
            for i in range(0, len(data), 65536):
                if i >= half and not sent_half.is_set():
                    sent_half.set()
                    gate.wait(120)
                yield spb.SetPackageRequest(contents=data[i:i + 65536])
            yield spb.SetPackageRequest(hash=types.HashType(method=types.HashType.SHA256,
                                                            hash=hashlib.sha256(data).digest()))

        result = {}

        def run():
            try:
                sysstub.SetPackage(msgs(), metadata=md(), timeout=600)
                result["ok"] = True
            except grpc.RpcError as e:
                result["err"] = (e.code(), e.details())
        t = threading.Thread(target=run)
        t.start()
        check(sent_half.wait(120), "the stream never reached its middle")
        c, text = rpc_error(sysstub.SetPackage, iter([spb.SetPackageRequest(package=spb.Package(
            filename=DISK + "/other.iso", activate=True))]), metadata=md(), timeout=60)
        check(c == grpc.StatusCode.UNAVAILABLE and text == "gNOI: another setPackage operation is in progress!",
              "concurrent SetPackage: %s %s" % (c, text))
        d.file.Put(put_msgs(DISK + "/up/during.bin", b"put during a package"), metadata=md(), timeout=60)
        for n in staging_left(d):
            for dirpath, _, files in os.walk(d.path(DISK + "/gNOI/" + n)):
                for f in files + [""]:
                    m = stat.S_IMODE(os.stat(os.path.join(dirpath, f) if f else dirpath).st_mode)
                    check(m & 0o077 == 0, "staging %s/%s mode %o" % (dirpath, f, m))
        gate.set()
        t.join(600)
        # A stream that opens without its Package message is refused as the
        # SetPackage steps say: FailedPrecondition.
        c, text = rpc_error(sysstub.SetPackage, iter([spb.SetPackageRequest(contents=b"x")]), metadata=md(), timeout=60)
        check((c, text) == (grpc.StatusCode.FAILED_PRECONDITION, "gNOI: setPackage: could not find Package message"),
              "SetPackage without a package: %s %s" % (c, text))
        if "err" in result and "Unknown action" in result["err"][1]:
            print("SKIP: the front end in this build has no install action: %s" % (result["err"],))
            return 77
        check(result.get("ok"), "SetPackage: %s" % result)
        with open(d.path(DISK + "/pkg-7.12.1.iso"), "rb") as f:
            check(hashlib.sha256(f.read()).digest() == hashlib.sha256(data).digest(), "package bytes differ")
        check(staging_left(d) == [], "staging left behind: %s" % staging_left(d))
    finally:
        d.stop()


def scenario_scpdownload():
    """SetPackage from the partner over SCP activates; the password shows in
    no log, trace, journal, file of the root or process argument list."""
    import gnoi_partner
    reason = gnoi_partner.unavailable() or ("" if shutil.which("ssh-keygen") and shutil.which("sshd")
                                            else "OpenSSH not installed")
    if reason:
        print("SKIP: %s" % reason)
        return 77
    from gnoi import system_pb2 as spb
    from gnoi import system_pb2_grpc as spbg
    p = gnoi_partner.Partner()
    d = None
    secret = "pw-%d-never-shown" % random.randint(10 ** 6, 10 ** 7)
    try:
        d = FileDaemon(partner=p)
        # The partner admits the daemon's install manager by the key its
        # platform facts name; the password still travels, and must not show.
        key = d.path("/misc/config/grpc/partner_id")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        with open(key + ".pub") as f:
            p.start_sshd(f.read(), d.path("/misc/config/grpc/known_hosts"))
        with open(os.path.join(p.dir, "pkg-7.13.1.iso"), "wb") as f:
            f.write(os.urandom(4096))
        seen = []
        stop = threading.Event()

        def watch_cmdlines():
            while not stop.is_set():
                for pid in os.listdir("/proc"):
                    if pid.isdigit():
                        try:
                            with open("/proc/%s/cmdline" % pid, "rb") as f:
                                if secret.encode() in f.read():
                                    seen.append(pid)
                        except OSError:
                            pass
                time.sleep(0.01)
        w = threading.Thread(target=watch_cmdlines)
        w.start()
        try:
            sysstub = spbg.SystemStub(d.ch)
            sysstub.SetPackage(iter([spb.SetPackageRequest(package=spb.Package(
                version="7.13.1", activate=True, remote_download=common.RemoteDownload(
                    path="%s:%s/pkg-7.13.1.iso" % (p.addr, p.dir), protocol=common.RemoteDownload.SCP,
                    credentials=types.Credentials(username="root", cleartext=secret))))]),
                metadata=md(), timeout=300)
        finally:
            stop.set()
            w.join()
        check(not seen, "the password was in the argument list of %s" % seen)
        for dirpath, _, files in os.walk(d.root):
            for f in files:
                try:
                    with open(os.path.join(dirpath, f), "rb") as fh:
                        body = fh.read()
                        i = body.find(secret.encode())
                        check(i < 0, "the password is in %s: %r" % (os.path.join(dirpath, f), body[max(0, i - 300):i + 50]))
                except OSError:
                    pass
        with open(d.path("/var/log/instmgr/requests.log")) as f:
            req = f.read()
        check("scp://root:*****@" + p.addr in req and "pkg-7.13.1.iso" in req, "install request %r" % req)
    finally:
        if d:
            d.stop()
        p.stop()


def main():
    random.seed(os.getpid() ^ int(time.time() * 1000))
    return run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else "")


if __name__ == "__main__":
    sys.exit(main())
