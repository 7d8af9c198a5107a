#!/usr/bin/python3
"""The remote partner of the gNOI file and package scenarios: a network
namespace reached over a veth pair, holding an HTTP and an HTTPS receiver
(PUT or POST bodies stored by their last path element) and an OpenSSH sshd
with a test user key. Needs root; `unavailable()` says why it cannot run.

Run inside the namespace as: gnoi_partner.py serve <dir> <port> [cert key]"""

import http.server
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time


def unavailable():
    if os.geteuid() != 0:
        return "network namespaces need root"
    for prog in ("ip", "openssl"):
        if not shutil.which(prog):
            return "%s not installed" % prog
    return ""


def _run(*argv):
    subprocess.run(list(argv), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Partner:
    def __init__(self):
        # One of the 16384 /30 networks of 10.213.0.0/16 by process id: two
        # partners at once (one per scenario process) share one, leaving the
        # host two routes to it, only when their ids differ by 16384 or a
        # multiple of it.
        base = os.getpid() % 16384 * 4
        self.ns = "tessa-partner-%d" % os.getpid()
        self.host_if, self.peer_if = "tpa%d" % os.getpid(), "tpb%d" % os.getpid()
        self.host_addr, self.addr = ("10.213.%d.%d" % (base >> 8, (base & 255) + i) for i in (1, 2))
        self.dir = tempfile.mkdtemp(prefix="tessa-partner-")
        self.procs = []
        _run("ip", "netns", "add", self.ns)
        try:
            _run("ip", "link", "add", self.host_if, "type", "veth", "peer", "name", self.peer_if)
            _run("ip", "link", "set", self.peer_if, "netns", self.ns)
            _run("ip", "addr", "add", self.host_addr + "/30", "dev", self.host_if)
            _run("ip", "link", "set", self.host_if, "up")
            _run("ip", "netns", "exec", self.ns, "ip", "addr", "add", self.addr + "/30", "dev", self.peer_if)
            _run("ip", "netns", "exec", self.ns, "ip", "link", "set", self.peer_if, "up")
            _run("ip", "netns", "exec", self.ns, "ip", "link", "set", "lo", "up")
            self.cert, self.key = self.dir + "/partner.pem", self.dir + "/partner.key"
            _run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                 "/CN=" + self.addr, "-addext", "subjectAltName=IP:" + self.addr, "-keyout", self.key,
                 "-out", self.cert)
            os.makedirs(self.dir + "/recv")
            self.http_port, self.https_port = 8080, 8443
            self._serve(self.http_port)
            self._serve(self.https_port, self.cert, self.key)
        except Exception:
            self.stop()
            raise

    def _serve(self, port, *tls):
        p = subprocess.Popen(["ip", "netns", "exec", self.ns, sys.executable, os.path.abspath(__file__), "serve",
                              self.dir + "/recv", str(port)] + list(tls), stdin=subprocess.DEVNULL)
        self.procs.append(p)
        end = time.time() + 20
        while time.time() < end:
            try:
                socket.create_connection((self.addr, port), timeout=0.5).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("partner receiver on %d did not start" % port)

    def facts(self):
        """Platform facts naming the partner as a host file copies may reach."""
        return ("upload_hosts=%s\ninstall_hosts=%s\nupload_cafile=/misc/config/grpc/partner_ca.pem\n"
                "filesystem.harddisk=/misc/disk1\nknown_hosts=/misc/config/grpc/known_hosts\n"
                "ssh_identity=/misc/config/grpc/partner_id\n"
                % (self.addr, self.addr))

    def allow_in(self, d):
        with open(d.path("/etc/platform.conf"), "a") as f:
            f.write(self.facts())
        os.makedirs(d.path("/misc/config/grpc"), exist_ok=True)
        shutil.copy(self.cert, d.path("/misc/config/grpc/partner_ca.pem"))

    def start_sshd(self, user_pub_key, known_hosts_path):
        """sshd in the namespace admitting the holder of user_pub_key (as
        root, into the partner's folder); its host key is written to
        known_hosts_path. Returns the port."""
        sdir = self.dir + "/ssh"
        os.makedirs(sdir, mode=0o700)
        _run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", sdir + "/host_key")
        with open(sdir + "/authorized_keys", "w") as f:
            f.write(user_pub_key)
        os.chmod(sdir + "/authorized_keys", 0o600)
        with open(sdir + "/host_key.pub") as f:
            host_pub = f.read().split()
        with open(known_hosts_path, "w") as f:
            f.write("%s %s %s\n" % (self.addr, host_pub[0], host_pub[1]))
        conf = sdir + "/sshd_config"
        with open(conf, "w") as f:
            f.write("Port 22\nListenAddress %s\nHostKey %s/host_key\nAuthorizedKeysFile %s/authorized_keys\n"
                    "PasswordAuthentication no\nPermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\n"
                    "PidFile %s/sshd.pid\nSubsystem sftp internal-sftp\n" % (self.addr, sdir, sdir, sdir))
        os.makedirs("/run/sshd", exist_ok=True)
        self.procs.append(subprocess.Popen(["ip", "netns", "exec", self.ns, shutil.which("sshd") or "/usr/sbin/sshd",
                                            "-D", "-e", "-f", conf], stdin=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        end = time.time() + 20
        while time.time() < end:
            try:
                socket.create_connection((self.addr, 22), timeout=0.5).close()
                return 22
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("sshd did not start")

    def received(self, name, limit=20.0):
        path = os.path.join(self.dir, "recv", name)
        end = time.time() + limit
        while time.time() < end:
            if os.path.exists(path + ".done"):
                with open(path, "rb") as f:
                    return f.read()
            time.sleep(0.05)
        return None

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        subprocess.run(["ip", "link", "del", self.host_if], stderr=subprocess.DEVNULL)
        subprocess.run(["ip", "netns", "del", self.ns], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


class _Receiver(http.server.BaseHTTPRequestHandler):
    folder = "."

    def _store(self):
        n = int(self.headers.get("Content-Length", "0"))
        name = os.path.basename(self.path.split("?")[0]) or "upload"
        body = self.rfile.read(n) if n > 0 else b""
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(body)
        open(path + ".done", "w").close()
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_PUT = _store
    do_POST = _store

    def log_message(self, *a):
        pass


def _serve(folder, port, cert=None, key=None):
    _Receiver.folder = folder
    srv = http.server.ThreadingHTTPServer(("0.0.0.0", port), _Receiver)
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    srv.serve_forever()


if __name__ == "__main__" and len(sys.argv) >= 4 and sys.argv[1] == "serve":
    _serve(sys.argv[2], int(sys.argv[3]), *sys.argv[4:6])
