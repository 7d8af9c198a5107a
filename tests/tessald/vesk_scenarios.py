#!/usr/bin/python3
"""Scenarios of the daemon's platform library and the secure-object store:
configuration through the data store's command-line tool starts, moves and
stops the real server; the Brindle service keeps each application's objects;
a certificate ID from the store is verified, served and kept across a
restart. Usage: scenario name."""

import json
import os
import random
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

import grpc

import tessald_brindle_pb2 as bpb
import tessald_brindle_pb2_grpc as bpbg
from oper_records import oper_datalist, oper_get
from tessald_scenarios import (BRINDLE_APPS, ENABLE, GRPC_CFG, HOST, Daemon, check, free_port, handshake_ok,
                               reserve_port, run_scenario, s_client, tls_channel, wait_for)


OC_ROOT = "/oper/overlays/gl/oc_tessal/openconfig-system/"


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        return True
    except OSError:
        return False


def grpc_ready(d, port):
    """A Python gRPC client reaches the server over TLS on port."""
    ch = tls_channel(d, port=port)
    try:
        grpc.channel_ready_future(ch).result(timeout=10)
        return True
    except grpc.FutureTimeoutError:
        return False
    finally:
        ch.close()


class HostDaemon(Daemon):
    def register_default_vrf(self):
        super().register_default_vrf()
        with open(self.path("/etc/platform.conf"), "a") as f:
            f.write("hostname=edge-7\n")


def scenario_config():
    d = HostDaemon()
    try:
        # The host name service's answer reaches the daemon through slot 13.
        d.wait_log("hostname edge-7")
        rc, out = d.dravo("set", "-t", "uint32", GRPC_CFG + "port", d.port)
        check(rc != 0 and "Need to enable GRPC first" in out, "port before running: %r" % out)
        rc, out = d.dravo("set", "-t", "flag", GRPC_CFG + "running")
        check(rc == 0, "running refused: %s" % out)
        d.wait_listening()
        check(handshake_ok(d.port), "no TLS on the configured port")
        check(grpc_ready(d, d.port), "no gRPC client reaches the configured port")

        # A new port: the server restarts there and leaves the old one.
        p2, p2_hold = reserve_port()  # held until the scenario ends
        rc, out = d.dravo("set", "-t", "uint32", GRPC_CFG + "port", p2)
        check(rc == 0, "port refused: %s" % out)
        check(wait_for(lambda: listening(p2)), "no listener on the new port")
        check(wait_for(lambda: not listening(d.port)), "old port still open")
        check(grpc_ready(d, p2), "no gRPC client reaches the new port")

        rc, out = d.dravo("set", "-t", "uint32", GRPC_CFG + "max-request-per-user", 20)
        check(rc == 0, "per-user limit refused: %s" % out)
        rc, out = d.dravo("set", "-t", "uint32", GRPC_CFG + "max-request-total", 10)
        check(rc != 0 and "Max-request-total less than max-request-per-user" in out, "limit check: %r" % out)
        rc, out = d.dravo("set", "-t", "string", GRPC_CFG + "tls_cipher/enable", ",aes128-sha")
        check(rc != 0 and "Contains a leading or trailing ','" in out, "cipher check: %r" % out)

        # The status and statistics records read back through the data store
        # and decode by their registered descriptions.
        rc, out = d.dravo("get", "/oper/tessal/gl/status")
        check(rc == 0 and "grpc" in out and str(p2) in out and "enabled" in out, "status record: %r" % out)
        rc, out = d.dravo("get", "/oper/tessal/gl/statistics")
        check(rc == 0 and "CtGetConfigReqRecv" in out, "statistics record: %r" % out)
        st = oper_get(d, "/oper/tessal/gl/state")
        want = {"@record": "grpc_state 5.0", "Port": str(p2), "TLS": "1", "MaxRequestsPerUser": "20",
                "Server": "1", "ServerDisableReason": "0", "ListenAddressCount": "0", "AddressFamily": "2"}
        check({k: st.get(k) for k in want} == want, "state record %s" % st)
        check(oper_datalist(d, "/oper/tessal/gl/streams/") == [], "streams without a stream")
        certs = oper_datalist(d, "/oper/tessal/gl/certificates/")
        check([(c["CertificateID"], c["IsActive"]) for _, c in certs] == [("--DEFAULT--", "1")], "certs %s" % certs)
        # No edit session is open.
        check(oper_datalist(d, "/oper/tessal/gl/session/") == [], "sessions listed")
        oc = OC_ROOT + "system/grpc-servers/grpc-server__list_S__bag_overlay_oc_tessal_grpc_server/"
        servers = oper_datalist(d, oc)
        check(len(servers) == 1 and servers[0][0] == "DEFAULT", "overlay list %s" % servers)
        o = oper_get(d, oc + "DEFAULT")
        want = {"@record": "overlay_oc_tessal_grpc_server 1.0", "State.Name": "DEFAULT", "State.Enable": "true",
                "State.Port": str(p2), "State.TransportSecurity": "true", "State.ListenAddresses.count": "1",
                "State.ListenAddresses[0]": "ANY"}
        check({k: o.get(k) for k in want} == want, "overlay record %s" % o)

        # The clear actions reach the daemon; one it cannot do says so.
        for path, text in (("tessal/gl/clear_statistics", "Cleared grpc statistics"),
                           ("gnmi/gl/clear_statistics", "Cleared gnmi statistics"),
                           ("gnoi/gl/clear_statistics", "Cleared gnoi statistics")):
            rc, out = d.dravo("action", "-t", "flag", "/action/" + path)
            check(rc == 0, "action %s failed: %s" % (path, out))
            d.wait_log(text)
        rc, out = d.dravo("action", "-t", "flag", "/action/tessal/gl/clear_session")
        check(rc != 0, "clear_session claimed success")

        # clear_trace 1 empties the daemon's own trace buffers; the log keeps
        # the lines, and 3 clears nothing.
        marker = "dravo bind/registration successful"
        check(marker in trace_buffer(d, "tessal/conf"), "trace buffer lacks %r" % marker)
        rc, out = d.dravo("action", "-t", "uint32", "/action/tessal/gl/clear_trace", 3)
        check(rc == 0 and marker in trace_buffer(d, "tessal/conf"), "clear_trace 3: %s" % out)
        rc, out = d.dravo("action", "-t", "uint32", "/action/tessal/gl/clear_trace", 1)
        check(rc == 0, "clear_trace refused: %s" % out)
        check(marker not in trace_buffer(d, "tessal/conf") and marker in d.log(), "buffer not cleared")

        # Removing the root stops the server.
        rc, out = d.dravo("delete", GRPC_CFG + "running")
        check(rc == 0, "delete refused: %s" % out)
        check(wait_for(lambda: not listening(p2)), "server still listening after the root went")
        d.wait_log("Verify if no grpc can reach here")
    finally:
        d.stop()


def trace_buffer(d, name):
    r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "vorrik_dump"), "-b", name], env=d.env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return r.stdout.decode(errors="replace")


def brindle_stub(d):
    return bpbg.BrindleStub(tls_channel(d))


class BrindleDaemon(Daemon):
    brindle_apps = dict(BRINDLE_APPS, app2=("pw2", 2), alice=("alice-pw", 3), a=("pa", 4), a_b=("pab", 4))

    def register_default_vrf(self):
        super().register_default_vrf()
        with open(self.path("/etc/platform.conf"), "a") as f:
            f.write("brindle_token_lifetime=4\n")


def scenario_brindle():
    d = BrindleDaemon()
    try:
        d.start_server()
        d.wait_listening()
        s = brindle_stub(d)
        r = s.login(bpb.LoginRequest(uname="alice", pwd="alice-pw"), timeout=30)
        check(r.status == 1 and r.msg == "Login Successful" and r.token not in ("", "0"), "login: %s" % r)
        tok = r.token
        check(tok not in d.log(), "token written to the log")
        r = s.brindle_write(bpb.WriteRequest(token=tok, so_name="k1", content="v1"), timeout=30)
        check((r.status, r.msg) == (1, "Write Successful"), "write: %s" % r)
        r = s.brindle_read(bpb.ReadRequest(token=tok, so_name="k1"), timeout=30)
        check((r.status, r.msg, r.content) == (1, "Read Successful", "v1"), "read: %s" % r)
        r = s.brindle_update(bpb.UpdateRequest(token=tok, so_name="k1", content="v2"), timeout=30)
        check((r.status, r.msg) == (1, "Update Successful"), "update: %s" % r)
        r = s.brindle_read(bpb.ReadRequest(token=tok, so_name="k1"), timeout=30)
        check(r.content == "v2", "read after update: %s" % r)
        s.brindle_write(bpb.WriteRequest(token=tok, so_name="k2", content="x"), timeout=30)
        r = s.brindle_list(bpb.ListRequest(token=tok), timeout=30)
        check((r.status, r.count) == (1, 2), "list: %s" % r)
        r = s.brindle_list_detail(bpb.ListDetailRequest(token=tok), timeout=30)
        check([(e.id, e.so_name) for e in r.SoList] == [(1, "k1"), (2, "k2")], "list detail: %s" % r)
        r = s.brindle_write(bpb.WriteRequest(token=tok, so_name="", content="x"), timeout=30)
        check((r.status, r.msg) == (1793, "Write Failed No SoName"), "empty name: %s" % r)
        r = s.brindle_read(bpb.ReadRequest(token=tok, so_name="missing"), timeout=30)
        check((r.msg, r.content) == ("Read Failed", "NONE"), "missing object: %s" % r)

        # Another application sees none of it.
        r2 = s.login(bpb.LoginRequest(uname="app2", pwd="pw2"), timeout=30)
        check(r2.status == 1 and r2.token != tok, "second login: %s" % r2)
        r = s.brindle_read(bpb.ReadRequest(token=r2.token, so_name="k1"), timeout=30)
        check(r.msg == "Read Failed", "second application read the first one's object: %s" % r)
        r = s.brindle_list_detail(bpb.ListDetailRequest(token=r2.token), timeout=30)
        check((r.status, r.msg, len(r.SoList)) == (1793, "Count zero,No secure objects", 0), "second list: %s" % r)

        r = s.brindle_delete(bpb.DeleteRequest(token=tok, so_name="k1"), timeout=30)
        check((r.status, r.msg) == (1, " Delete Successful"), "delete: %s" % r)
        r = s.brindle_read(bpb.ReadRequest(token=tok, so_name="k1"), timeout=30)
        check(r.msg == "Read Failed", "read after delete: %s" % r)

        # Users "a" and "a_b" of one application: "b_x" of the one and "x" of
        # the other are different objects.
        ra = s.login(bpb.LoginRequest(uname="a", pwd="pa"), timeout=30)
        s.brindle_write(bpb.WriteRequest(token=ra.token, so_name="b_x", content="of a"), timeout=30)
        rab = s.login(bpb.LoginRequest(uname="a_b", pwd="pab"), timeout=30)
        check(rab.token == ra.token, "one application, one token: %s %s" % (ra.status, rab.status))
        r = s.brindle_read(bpb.ReadRequest(token=rab.token, so_name="x"), timeout=30)
        check(r.msg == "Read Failed", "a_b's x is a's b_x: %s" % r)

        # Refusals.
        r = s.login(bpb.LoginRequest(uname="nobody", pwd="x"), timeout=30)
        check((r.token, r.status, r.msg) == ("0", 259, "Username Mismatch"), "unknown user: %s" % r)
        # A burst of bad passwords is slowed down: later ones wait.
        t0 = time.monotonic()
        for _ in range(6):
            r = s.login(bpb.LoginRequest(uname="alice", pwd="wrong"), timeout=60)
            check((r.token, r.status, r.msg) == ("0", 259, "Password Mismatch"), "bad password: %s" % r)
        check(time.monotonic() - t0 >= 0.8, "bad logins were not slowed down")
        # The token expires.
        check(wait_for(lambda: s.brindle_read(bpb.ReadRequest(token=tok, so_name="k2"), timeout=30).msg ==
                       "Incorrect Token", limit=30), "token never expired")
        r = s.brindle_write(bpb.WriteRequest(token="12345", so_name="k", content="x"), timeout=30)
        check((r.status, r.msg) == (259, "Incorrect token"), "made-up token: %s" % r)
    finally:
        d.stop()


def self_signed(d, cn):
    key, crt = d.path("/tmp-%s.key" % cn), d.path("/tmp-%s.pem" % cn)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                    "-days", "2", "-subj", "/CN=%s" % cn], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(crt) as f, open(key) as g:
        return f.read(), g.read()


def encode_cert(cert, key):
    return json.dumps({"Certificate": cert, "PrivKey": key, "ModificationTime": time.time_ns()})


def served_cn(port):
    rc, out = s_client(port)
    return out


def scenario_certid():
    d = Daemon()
    try:
        d.start_server()
        d.wait_listening()
        rc, out = d.dravo("set", "-t", "string", GRPC_CFG + "certid", "mycert")
        check(rc != 0 and "Invalid Certificate ID" in out, "unknown certificate id accepted: %r" % out)
        cert, key = self_signed(d, "store-cert-cn")
        s = brindle_stub(d)
        r = s.login(bpb.LoginRequest(uname="tessald", pwd=BRINDLE_APPS["tessald"][0]), timeout=30)
        check(r.status == 1, "login: %s" % r)
        r = s.brindle_write(bpb.WriteRequest(token=r.token, so_name="mycert.crt", content=encode_cert(cert, key)),
                            timeout=30)
        check(r.status == 1, "write: %s" % r)
        rc, out = d.dravo("set", "-t", "string", GRPC_CFG + "certid", "mycert")
        check(rc == 0, "stored certificate id refused: %s" % out)
        check(wait_for(lambda: "store-cert-cn" in served_cn(d.port)), "new connections do not see the certificate")
        # A restart of the daemon: the same broker, the same store.
        d.proc.terminate()
        d.proc.wait(20)
        d.proc = subprocess.Popen(d.argv, env=d.env, stdin=subprocess.DEVNULL)
        d.wait_listening()
        check(wait_for(lambda: "store-cert-cn" in served_cn(d.port)), "certificate not in use after a restart")
    finally:
        d.stop()


KEY_FILE = "/misc/config/grpc/tessal.key"
CERT_FILE = "/misc/config/grpc/tessal.pem"
# The checkpoint table of the key file, as the checkpoint service keeps it.
KEY_TABLE = "6633/t1_v0"


class NodeDaemon(Daemon):
    """One route processor: its own root and data store, the checkpoint
    service's folder shared with its partner, the role from its platform
    description."""

    def __init__(self, shared, role, files=None):
        self.shared, self.role, self.files = shared, role, files or {}
        super().__init__()

    def register_default_vrf(self):
        super().register_default_vrf()
        with open(self.path("/etc/platform.conf"), "a") as f:
            f.write("node_role=%s\n" % self.role)
        os.makedirs(self.path("/var"), exist_ok=True)
        os.symlink(self.shared, self.path("/var/chkpt"))
        for name, (data, mode) in self.files.items():
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            with open(self.path(name), "wb") as f:
                f.write(data)
            os.chmod(self.path(name), mode)

    def set_role(self, role):
        write_desc(self, ("node_role=",), ["node_role=%s\n" % role])


def write_desc(d, drop, add):
    """Rewrites the node's platform description in one step (a reader never
    sees it half written): lines starting with one of drop go, add is added."""
    with open(d.path("/etc/platform.conf")) as f:
        lines = [ln for ln in f if not ln.startswith(drop)]
    tmp = d.path("/etc/.platform.conf.new")
    with open(tmp, "w") as f:
        f.writelines(lines + add)
    os.replace(tmp, d.path("/etc/platform.conf"))


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def key_records(shared):
    """Lengths of the key table's records in key order."""
    d = os.path.join(shared, KEY_TABLE)
    try:
        names = sorted(n for n in os.listdir(d) if n.startswith("r"))
    except OSError:
        return []
    return [os.path.getsize(os.path.join(d, n)) for n in names]


def scenario_standby():
    shared = tempfile.mkdtemp(prefix="tessald-chkpt-")
    tmp = tempfile.mkdtemp(prefix="tessald-keys-")
    a = b = c = None
    try:
        key, crt = os.path.join(tmp, "k.pem"), os.path.join(tmp, "c.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                        "-days", "2", "-subj", "/CN=node-a-served"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # A key file of 10000 bytes whose tail holds a zero byte and a
        # percent sign: text past the key's end is kept byte for byte.
        key_data = read_bytes(key) + b"trailer %s %d\0after the zero byte\n"
        key_data += b"#" * (9999 - len(key_data)) + b"\n"
        check(len(key_data) == 10000, "key file is %d bytes" % len(key_data))
        cert_data = read_bytes(crt)
        # One standby runs before the active saves (it follows the saved
        # records), one starts after (it reads the tables when it joins).
        b = NodeDaemon(shared, "standby")
        b.item(ENABLE)
        a = NodeDaemon(shared, "active", {KEY_FILE: (key_data, 0o600), CERT_FILE: (cert_data, 0o644)})
        a.start_server()
        a.wait_listening()
        check(wait_for(lambda: key_records(shared) == [4067, 4067, 1866]),
              "key table records %s" % key_records(shared))
        c = NodeDaemon(shared, "standby")
        for d in (b, c):
            check(wait_for(lambda: read_bytes(d.path(KEY_FILE)) == key_data), "key file never reached the standby")
            mode = stat.S_IMODE(os.stat(d.path(KEY_FILE)).st_mode)
            check(mode == 0o600, "standby key mode %o" % mode)
            check(wait_for(lambda: read_bytes(d.path(CERT_FILE)) == cert_data),
                  "certificate never reached the standby")
            check(wait_for(lambda: [n for n in os.listdir(d.path("/misc/config/grpc")) if "tmp" in n] == []),
                  "temporary files left")
        check(not listening(b.port), "the standby serves")
        check("SAVE NDT" in b.log() and "restore it if rec exists" in c.log(), "a standby path was not taken")

        # The active fails; the standby's description makes it active.
        a.proc.terminate()
        a.proc.wait(20)
        b.set_role("active")
        b.wait_listening()
        check("node-a-served" in served_cn(b.port), "the new active does not serve the checkpointed certificate")
        check("Receive role signal standby to active" in b.log(), "item 18 never reached the daemon")
    finally:
        for d in (c, b, a):
            if d:
                d.stop()
        shutil.rmtree(shared, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)


def scenario_exit():
    d = Daemon()
    try:
        d.start_server()
        d.wait_listening()
        rc, out = d.dravo("set", "-t", "uint32", GRPC_CFG + "dscp", 10)
        check(rc == 0, "dscp refused: %s" % out)
        # Configuration left under the subtree keeps the process.
        rc, out = d.dravo("delete", GRPC_CFG + "running")
        check(rc == 0, "delete refused: %s" % out)
        check(wait_for(lambda: not listening(d.port)), "server still listening after the root went")
        check(d.proc.poll() is None and "Process shudown requested" not in d.log(), "left with configuration held")
        # The last leaf gone: the process ends, in order, with status 0.
        rc, out = d.dravo("delete", GRPC_CFG + "dscp")
        check(rc == 0, "delete refused: %s" % out)
        try:
            status = d.proc.wait(60)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, "exit status %s" % status)
        log = d.log()
        check("Shutdown still possible, going ahead" in log and ">>>tessald shuting down<<<" in log,
              "no orderly exit in the log")
    finally:
        d.stop()


class IntfDaemon(Daemon):
    def register_default_vrf(self):
        super().register_default_vrf()
        self.set_facts(intf="192.0.2.10##default#down")

    def set_facts(self, intf, extra=""):
        write_desc(self, ("intf.Mgmt0=", "node_state=", "#"), ["intf.Mgmt0=%s\n" % intf, extra])


def scenario_platform_notices():
    d = IntfDaemon()
    try:
        d.start_server()
        d.wait_listening()
        dest = GRPC_CFG + "grpc_tunnel/dest/127.0.0.1/port/%d/" % free_port()
        for args in (["-t", "flag", dest + "enter"], ["-t", "string", dest + "src-intf", "Mgmt0"]):
            rc, out = d.dravo("set", *args)
            check(rc == 0, "tunnel configuration refused: %s" % out)
        d.wait_log("Source Interface Mgmt0 (default) not UP")
        # Each change of the source interface reaches the daemon once; a
        # rewrite that leaves it as it was sends nothing.
        d.set_facts("192.0.2.20##default#up")
        d.wait_log("Source interface Mgmt0#192.0.2.20#default#up")
        d.set_facts("192.0.2.20##default#up", "# rewritten\n")
        d.set_facts("192.0.2.20##default#down")
        d.wait_log("Source interface Mgmt0#192.0.2.20#default#down")
        notices = [ln.split("Source interface ")[1] for ln in d.log().splitlines() if "Source interface Mgmt0#" in ln]
        check(notices == ["Mgmt0#192.0.2.20#default#up", "Mgmt0#192.0.2.20#default#down"], "notices %s" % notices)

        # The platform's node-down notice reaches the daemon and the process
        # manager hears that the daemon is done with it.
        d.set_facts("192.0.2.20##default#down", "node_state=down\n")
        d.wait_log("tessald_nodedown_notification_cb node down")
        check(d.proc.poll() is None, "daemon ended at node-down")
    finally:
        d.stop()


def main():
    random.seed(os.getpid() ^ int(time.time() * 1000))
    return run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else "")


if __name__ == "__main__":
    sys.exit(main())
