#!/usr/bin/python3
"""Scenario tests of tessald: each starts the real daemon under a private
runtime root next to its own data store broker, configures it through the
data store's command-line tool and checks it with gRPC clients and openssl
s_client. Usage: scenario name."""

import collections
import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import traceback

import grpc
from google.protobuf import descriptor_pb2

import gnmi_pb2
import gnmi_pb2_grpc
import reflection_pb2
import reflection_pb2_grpc

SKIP = 77
SERIAL = "TSA0000TEST"
HOST = "tessa-router"

# Item codes of the platform library.
ENABLE, BAND_READY, ROLE_ACTIVE, CFG_DONE = 0, 16, 17, 21
TLS_MUTUAL_SET, CIPHER_DEFAULT_SET, CIPHER_ENABLE_SET = 34, 40, 44
DSCP_SET, LOCAL_CONN_SET, LISTEN_ADDRS_SET = 46, 111, 120
MAX_REQ_SET, MAX_REQ_PER_USER_SET, CERT_AUTH_SET, CREDENTIALS_CHANGED = 5, 7, 54, 100

GRPC_CFG = "/cfg/gl/tessal/ord_A/grpc/"
# The leaf (and its data-store type) whose setting yields each item.
ITEM_LEAVES = {
    ENABLE: ("running", "flag"),
    MAX_REQ_SET: ("max-request-total", "uint32"),
    MAX_REQ_PER_USER_SET: ("max-request-per-user", "uint32"),
    TLS_MUTUAL_SET: ("tls/mutual", "flag"),
    CIPHER_DEFAULT_SET: ("tls_cipher/default", "uint32"),
    CIPHER_ENABLE_SET: ("tls_cipher/enable", "string"),
    DSCP_SET: ("dscp", "uint32"),
    CERT_AUTH_SET: ("certauth", "flag"),
    LOCAL_CONN_SET: ("local-connection", "flag"),
    LISTEN_ADDRS_SET: ("listen-addresses", "tuple"),
}
NEEDS_RUNNING = ("port", "name", "min_ka_intvl", "local-connection")
# Items the library sends by itself: band ready and the role come from the
# process manager, the end of a batch follows every applied change.
AUTOMATIC_ITEMS = (BAND_READY, ROLE_ACTIVE, CFG_DONE)


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def reserve_port():
    """A port free on the loopback, and a socket that holds it until closed.
    Picked at random below the kernel's ephemeral range (from 32768), so an
    outgoing connection of another test cannot take it. The holder is bound
    but does not listen and allows reuse once bound: another scenario's check
    finds the port taken, while the daemon, which binds with SO_REUSEADDR,
    can still listen there. Without it, two daemons starting side by side
    could be given one port, and a scenario could talk to the other's."""
    for _ in range(50):
        p = random.randint(20000, 32000)
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", p))
        except OSError:
            s.close()
            continue
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        return p, s
    raise Failure("no free port")


def free_port():
    p, s = reserve_port()
    s.close()
    return p


def wait_for(cond, limit=20.0, step=0.05):
    end = time.time() + limit
    while time.time() < end:
        if cond():
            return True
        time.sleep(step)
    return False


def bcrypt_hash(pw):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        import crypt
    return crypt.crypt(pw, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16))


BRINDLE_APPS = {"tessald": ("cert-store-pw", 1)}


def write_mode(path, data, mode):
    """Writes bytes to a file created with the given mode, never wider."""
    with os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode), "wb") as f:
        f.write(data)


def write_brindle(root, apps=None):
    """The secure store's application list and the certificate store's
    login (0600)."""
    apps = apps or BRINDLE_APPS
    os.makedirs(root + "/pkg/bin", exist_ok=True)
    creds = [{"username": u, "password": bcrypt_hash(pw), "app_id": n} for u, (pw, n) in apps.items()]
    with open(root + "/pkg/bin/brin_app_config.json", "w") as f:
        json.dump({"creds": creds}, f)
    os.makedirs(root + "/misc/config/grpc", exist_ok=True)
    write_mode(root + "/misc/config/grpc/brindle_cert.cred", ("tessald\n%s\n" % apps["tessald"][0]).encode(), 0o600)


def start_broker(root, env):
    """The data store broker under the root; returns its process."""
    # The daemon takes configuration on one thread and a server start can
    # take long on a loaded machine: verifiers get a minute, as a client of
    # the old item socket did.
    env = dict(env, DRAVO_TIMEOUT_MS="60000")
    proc = subprocess.Popen([os.path.join(os.environ["TESSA_BIN"], "dravod")], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sock = root + "/var/run/dravo/dravod.sock"
    check(wait_for(lambda: os.path.exists(sock)), "data store broker did not start")
    return proc


def test_bin():
    """Where the tests' helper programs are built, apart from the shipped ones."""
    return os.environ.get("TESSA_TEST_BIN") or os.path.join(os.path.dirname(os.environ["TESSA_BIN"]), "test-bin")


def stop_proc(proc):
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()



def private_tmp(root):
    """A temporary folder inside the root for the daemon: what a stop by a
    signal leaves there (its exit handler skipped) goes with the root."""
    d = os.path.join(root, "tmp")
    os.makedirs(d, mode=0o700, exist_ok=True)
    return d


def cert_cache(facts):
    """Where the daemons of one build share a certificate one of them made,
    named by the daemon binary and the facts a certificate carries."""
    exe = os.path.join(os.environ["TESSA_BIN"], "tessald")
    try:
        st = os.stat(exe)
    except OSError:
        return None
    key = hashlib.sha256(("%d %d\n" % (st.st_mtime_ns, st.st_size) + facts).encode()).hexdigest()[:24]
    return os.path.join(os.path.dirname(os.path.abspath(os.environ["TESSA_BIN"])), "tests", "tessald", "cert-cache",
                        key)


# The logs of the daemons a scenario stopped, printed if it fails.
STOPPED_LOGS = []
# Daemons started and not yet stopped: what a scenario, or a set-up that
# failed halfway, leaves running is stopped when the scenario ends.
LIVE = []


class Daemon:
    # A daemon makes a 2048-bit key at the first start of its server in a new
    # root: a fifth of a second and more under the sanitizers, at nearly every
    # start. A scenario that does not look at how the certificate is made
    # starts with a non-mutual one its daemon made earlier in the run; the
    # others set this.
    fresh_cert = False

    def __init__(self, extra_flags=(), ns_path="", register=True, fresh_cert=None, facts=""):
        if fresh_cert is not None:
            self.fresh_cert = fresh_cert
        self.mutual = False
        self.local = False
        self.enabled = False
        self.cert_reused = False
        self.cert_kept = False
        self.root = self.make_root()
        LIVE.append(self)
        os.makedirs(self.path("/etc"))
        with open(self.path("/etc/platform.conf"), "w") as f:
            f.write("serial_number=%s\ntessald_cert_host=%s\n%s" % (SERIAL, HOST, facts))
        if register:
            self.register_default_vrf()
        self.port, self.port_hold = reserve_port()
        self.env = dict(os.environ, TESSA_ROOT=self.root, TMPDIR=private_tmp(self.root))
        write_brindle(self.root, getattr(self, "brindle_apps", None))
        self.broker = start_broker(self.root, self.env)
        argv = [os.path.join(os.environ["TESSA_BIN"], "tessald"), "-port=%d" % self.port, "-sl=false",
                "-p4rt=false", "-socket_ns_path=" + ns_path] + list(extra_flags)
        self.argv = argv
        self.proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL)
        self.wait_log("dravo bind/registration successful")

    def make_root(self):
        """A fresh runtime root (a scenario may put its own disk there)."""
        return tempfile.mkdtemp(prefix="tessald-test-")

    def dravo(self, *args):
        """Runs the data store's command-line tool: (status, output)."""
        r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "dravo")] + [str(a) for a in args], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return r.returncode, r.stdout.decode(errors="replace")

    def path(self, p):
        return self.root + p

    def register_default_vrf(self):
        os.makedirs(self.path("/var/run/netns"), exist_ok=True)
        open(self.path("/var/run/netns/global-vrf"), "a").close()

    def log(self):
        try:
            with open(self.path("/var/log/tessald_go.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_log(self, text, limit=30.0):
        check(wait_for(lambda: text in self.log(), limit), "log never showed %r" % text)

    def item(self, code, value=0, *texts):
        """Sets the configuration leaf whose change the library turns into
        item `code`."""
        if code == TLS_MUTUAL_SET:
            self.mutual = True
        if code == LOCAL_CONN_SET:
            self.local = True
        if code == ENABLE and not self.enabled:
            self.enabled = True
            self.reuse_cert()
        if code in AUTOMATIC_ITEMS:
            return
        if code == CREDENTIALS_CHANGED:
            rc, out = self.dravo("set", "-t", "string", "/cfg/gl/aaa/username/any/0/secret", "changed")
            check(rc == 0, "AAA change refused: %s" % out)
            return
        leaf, kind = ITEM_LEAVES[code]
        if leaf in NEEDS_RUNNING and code != ENABLE:
            # These leaves are refused until the server is enabled.
            self.item(ENABLE)
        if kind == "flag":
            args = ["set", "-t", "flag", GRPC_CFG + leaf]
        elif kind == "tuple":
            args = ["set", "-t", "tuple", GRPC_CFG + leaf, "%s" * len(texts)] + list(texts)
        elif kind == "string":
            args = ["set", "-t", "string", GRPC_CFG + leaf, texts[0]]
        else:
            args = ["set", "-t", kind, GRPC_CFG + leaf, value]
        rc, out = self.dravo(*args)
        check(rc == 0, "setting %s for item %d refused: %s" % (leaf, code, out))

    def start_server(self):
        self.item(ENABLE)
        self.item(BAND_READY)
        self.item(ROLE_ACTIVE)
        if self.local:
            # The local-connection item restarts the server the enable item
            # started, five seconds after that start when it came while the
            # first start ran (which then already made the Unix socket). A
            # call before the last queued start has run could meet the
            # restart: wait until the item's start request is in the log and
            # every start asked for has finished.
            def settled():
                log = self.log()
                i = log.find("Enable unix socket")
                if i < 0:
                    return False
                if not any(t in log[i:] for t in ("Request service start ...", "Not starting server now",
                                                  "Not restarting server now")):
                    return False
                return log.count("tessal cfg: lport(") >= log.count("Request service start ...")
            check(wait_for(settled, 60), "the server's starts never settled")
            self.unix_socket(limit=60)

    def unix_socket(self, limit=20.0):
        """The server's Unix socket, once it is there."""
        sock = self.path("/misc/app_host/tessal/grpc.sock")
        check(wait_for(lambda: os.path.exists(sock), limit), "no Unix socket")
        return sock

    def wait_listening(self, host="127.0.0.1", port=None):
        port = port or self.port

        def up():
            try:
                socket.create_connection((host, port), timeout=0.5).close()
                return True
            except OSError:
                return False
        check(wait_for(up), "no listener on %s:%d" % (host, port))
        self.keep_cert()

    def cert_facts(self):
        """The lines of the platform facts a certificate carries."""
        with open(self.path("/etc/platform.conf")) as f:
            return "".join(l for l in f if l.startswith(("serial_number=", "tessald_cert_")))

    def reuse_cert(self):
        """Before the server first starts: the shared certificate, if there
        is one and the scenario placed none of its own."""
        if self.fresh_cert or self.mutual:
            return
        src = cert_cache(self.cert_facts())
        own = self.path("/misc/config/grpc")
        if not src or os.path.exists(own + "/tessal.pem") or os.path.exists(own + "/tessal.key"):
            return
        try:
            with open(src + "/tessal.pem", "rb") as f:
                pem = f.read()
            with open(src + "/tessal.key", "rb") as f:
                key = f.read()
        except OSError:
            return
        os.makedirs(own, exist_ok=True)
        write_mode(own + "/tessal.pem", pem, 0o644)
        write_mode(own + "/tessal.key", key, 0o600)
        self.cert_reused = True

    def keep_cert(self):
        """Once listening: shares the non-mutual certificate this daemon
        made, if none is shared yet."""
        if self.fresh_cert or self.mutual or self.cert_reused or self.cert_kept or not self.enabled:
            return
        self.cert_kept = True
        if "Generate Non-mutual Auth Certificate" not in self.log():
            return
        dst = cert_cache(self.cert_facts())
        if not dst or os.path.exists(dst):
            return
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        tmp = tempfile.mkdtemp(dir=os.path.dirname(dst))
        try:
            for name, mode in (("tessal.pem", 0o644), ("tessal.key", 0o600)):
                with open(self.path("/misc/config/grpc/" + name), "rb") as f:
                    data = f.read()
                check(len(data) >= 100, "short %s" % name)
                write_mode(os.path.join(tmp, name), data, mode)
            os.rename(tmp, dst)  # whole or not at all; another scenario may have won
        except (OSError, Failure):
            shutil.rmtree(tmp, ignore_errors=True)

    def stop(self):
        if self not in LIVE:
            return
        LIVE.remove(self)
        stop_proc(getattr(self, "proc", None))
        stop_proc(getattr(self, "broker", None))
        # Kept for a failure's report: the root and its log go now.
        STOPPED_LOGS.append(self.log())
        shutil.rmtree(self.root, ignore_errors=True)
        if getattr(self, "port_hold", None):
            self.port_hold.close()


def s_client(port, *args, host="127.0.0.1", netns=None, data=b""):
    argv = ["openssl", "s_client", "-connect", "%s:%d" % (host, port), "-servername", HOST] + list(args)
    if netns:
        argv = ["ip", "netns", "exec", netns] + argv
    r = subprocess.run(argv, input=data, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    return r.returncode, r.stdout.decode(errors="replace")


def handshake_ok(port, *args, **kw):
    rc, out = s_client(port, *args, **kw)
    return rc == 0 and "Cipher is (NONE)" not in out and "Verify return code" in out


def tls_channel(d, host="127.0.0.1", port=None):
    with open(d.path("/misc/config/grpc/tessal.pem"), "rb") as f:
        root = f.read()
    creds = grpc.ssl_channel_credentials(root_certificates=root)
    return grpc.secure_channel("%s:%d" % (host, port or d.port), creds,
                               options=[("grpc.ssl_target_name_override", HOST)])


class _Details(collections.namedtuple("_Details", ("method", "timeout", "metadata", "credentials",
                                                   "wait_for_ready", "compression")), grpc.ClientCallDetails):
    pass


class _Creds(grpc.UnaryUnaryClientInterceptor, grpc.UnaryStreamClientInterceptor,
             grpc.StreamUnaryClientInterceptor, grpc.StreamStreamClientInterceptor):
    """Adds a user name and password to every call."""

    def __init__(self, user, password):
        self.md = [("username", user), ("password", password)]

    def _add(self, d):
        return _Details(d.method, d.timeout, list(d.metadata or []) + self.md, d.credentials, d.wait_for_ready,
                        d.compression)

    def intercept_unary_unary(self, continuation, details, request):
        return continuation(self._add(details), request)

    def intercept_unary_stream(self, continuation, details, request):
        return continuation(self._add(details), request)

    def intercept_stream_unary(self, continuation, details, requests):
        return continuation(self._add(details), requests)

    def intercept_stream_stream(self, continuation, details, requests):
        return continuation(self._add(details), requests)


def with_creds(channel, user, password):
    """The channel, with every call made as user."""
    return grpc.intercept_channel(channel, _Creds(user, password))


def reflect(channel, req):
    stub = reflection_pb2_grpc.ServerReflectionStub(channel)
    # A loaded machine can take seconds over the first TLS handshake.
    return list(stub.ServerReflectionInfo(iter([req]), timeout=30))[0]


def file_desc(resp):
    check(resp.HasField("file_descriptor_response"), "no file descriptor in %s" % resp)
    fd = descriptor_pb2.FileDescriptorProto()
    fd.ParseFromString(resp.file_descriptor_response.file_descriptor_proto[0])
    return fd


# ---------------------------------------------------------------- scenarios

def scenario_flags():
    root = tempfile.mkdtemp(prefix="tessald-test-")
    try:
        env = dict(os.environ, TESSA_ROOT=root)
        exe = os.path.join(os.environ["TESSA_BIN"], "tessald")
        for args, rc in ((["-nosuch"], 2), (["-port=12x"], 2), (["-port"], 2), (["-h"], 0)):
            r = subprocess.run([exe] + args, env=env, timeout=20)
            check(r.returncode == rc, "%s exited %d, want %d" % (args, r.returncode, rc))
        with open(root + "/var/log/tessald_go.log") as f:
            log = f.read()
        check("flag provided but not defined: -nosuch" in log, "no error line for the unknown flag")
        check("Maximum TCP connections accepted on gRPC server port" in log, "no usage text")
        mode = stat.S_IMODE(os.stat(root + "/var/log/tessald_go.log").st_mode)
        check(mode & 0o077 == 0, "log file mode %o" % mode)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def scenario_cli_json():
    """The CLI-to-YANG set-up runs once the front end is ready, and only
    with -cli_json."""
    on = Daemon(["-cli_json"])
    on.wait_log("Got 1 on sync channel, proceeding with cli2yang init")
    on.wait_log("Completed cli2yang init")
    log = on.log()
    check("C2Y init error" not in log, "the CLI-to-YANG start failed")
    # The front end's set-up starts after the show-command link is made.
    check(log.find("vesk_cli_acc does not exist, creating symlink") < log.find("Starting routine cli2yangInit..."),
          "the front end's set-up started before the show-command link")
    check(log.find("mdtDial: GRPC Dial Initialization") < log.find("Initialize YFED library..."),
          "telemetry dial-in came after the front end")
    off = Daemon()
    off.wait_log("Got 1 on sync channel, proceeding with cli2yang init")
    check("Starting cli2yang init" not in off.log(), "the CLI-to-YANG start ran without -cli_json")


class StartFilesDaemon(Daemon):
    """A daemon whose root holds a collection target and the show-command
    link before it starts."""

    def make_root(self):
        root = tempfile.mkdtemp(prefix="tessald-test-")
        os.makedirs(root + "/var/volatile")
        with open(root + "/var/volatile/gcpercent", "w") as f:
            f.write("50\n")
        os.makedirs(root + "/pkg/bin")
        with open(root + "/pkg/bin/vesk_cli_acc", "w") as f:
            f.write("")
        return root


def scenario_startup_files():
    """The collection target file replaces the flag's, and a show-command
    program already in place is left as it is."""
    plain = Daemon()
    plain.wait_log("GC percentage 75")
    check("/pkg/bin/vesk_cli_acc does not exist, creating symlink" in plain.log(), "no link made")
    d = StartFilesDaemon()
    d.wait_log("GC percentage 50")
    log = d.log()
    check("/pkg/bin/vesk_cli_acc already exists" in log, "an existing program was not reported")
    check(not os.path.islink(d.path("/pkg/bin/vesk_cli_acc")), "the existing program was replaced")


def scenario_reflection():
    # Checks the key file the daemon writes, and that its log holds no key.
    d = Daemon(fresh_cert=True)
    try:
        d.item(LOCAL_CONN_SET)
        d.start_server()
        d.wait_listening()
        d.wait_log("Start gRPC with TLS (non-mutual)")
        d.wait_log("Spawned Unix listener")
        # The start registers the gNMI statistics through the daemon logger,
        # which writes to the gNMI trace buffer once the server manager runs.
        d.wait_log("gnmi: Register  GNMI  stats service")
        d.wait_log("gnmi: Registration done")
        sock = d.path("/misc/app_host/tessal/grpc.sock")
        check(stat.S_IMODE(os.stat(sock).st_mode) & 0o007 == 0, "Unix socket open to others")
        with open(d.path("/misc/config/grpc/tessal.pem"), "rb") as f:
            uch = grpc.secure_channel("unix:" + sock, grpc.ssl_channel_credentials(root_certificates=f.read()),
                                      options=[("grpc.ssl_target_name_override", HOST)])
        uresp = reflect(uch, reflection_pb2.ServerReflectionRequest(list_services="*"))
        check(len(uresp.list_services_response.service) > 3, "service list over the Unix socket")
        uch.close()
        ch = tls_channel(d)
        resp = reflect(ch, reflection_pb2.ServerReflectionRequest(list_services="*"))
        names = {s.name for s in resp.list_services_response.service}
        want = {"KelvoVeskCordaneService.gRPCConfigOper", "KelvoVeskCordaneService.gRPCExec",
                "KelvoVeskCordaneService.OpenConfiggRPC", "gnmi.gNMI", "gnoi.system.System", "gnoi.os.OS",
                "gnoi.bgp.BGP", "gnoi.file.File", "gnoi.certificate.CertificateManagement",
                "gnoi.interface.Interface", "gnoi.layer2.Layer2", "gnoi.factory_reset.FactoryReset",
                "gnoi.mpls.MPLS", "gribi.gRIBI", "grpc.reflection.v1alpha.ServerReflection"}
        check(want <= names, "missing services: %s" % (want - names))
        check(not any(n.startswith("ZorvaneKelvoVesk_RouterApplicationCfg") for n in names),
              "router application services must not be registered")
        check("gnoi.diag.Diag" not in names and "p4.v1.P4Runtime" not in names, "conditional services listed")

        fd = file_desc(reflect(ch, reflection_pb2.ServerReflectionRequest(file_by_filename="zorvane_router_app.proto")))
        check(fd.name == "zorvane_router_app.proto", fd.name)
        check(fd.package == "ZorvaneKelvoVesk_RouterApplicationCfg", fd.package)
        check(len(fd.message_type) == 16 and len(fd.service) == 27,
              "%d messages, %d services" % (len(fd.message_type), len(fd.service)))
        vp = [m for m in fd.message_type if m.name == "VrfPrefix"][0]
        check([(f.number, f.name) for f in vp.field] == [(4, "use_NextHopAddress"), (5, "Prefix"), (6, "PrefixLength")],
              "VrfPrefix fields")
        check(vp.field[2].type == descriptor_pb2.FieldDescriptorProto.TYPE_SINT32, "PrefixLength is sint32")
        fd2 = file_desc(reflect(ch, reflection_pb2.ServerReflectionRequest(
            file_containing_symbol="ZorvaneKelvoVesk_RouterApplicationCfg.VRF_NEXT_HOP_CONTENT")))
        check(fd2.name == "zorvane_router_app.proto", "symbol lookup")
        fd3 = file_desc(reflect(ch, reflection_pb2.ServerReflectionRequest(file_by_filename="tessal_grpc.proto")))
        check(fd3.package == "KelvoVeskCordaneService" and len(fd3.message_type) == 27 and len(fd3.enum_type) == 3,
              "tessal_grpc.proto shape")

        # gNMI is served (a call without credentials is refused); an
        # unregistered schema is unimplemented.
        try:
            gnmi_pb2_grpc.gNMIStub(ch).Capabilities(gnmi_pb2.CapabilityRequest(), timeout=10)
            raise Failure("Capabilities answered")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.UNAUTHENTICATED, "gNMI: %s" % e.code())
        call = ch.unary_unary("/ZorvaneKelvoVesk_RouterApplicationCfg.VrfUnicast_VrfPrefix_Application/VrfUnicast_VrfPrefix")
        try:
            call(b"", timeout=10)
            raise Failure("router application method answered")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.UNIMPLEMENTED, "router app: %s" % e.code())
        ch.close()

        key_mode = stat.S_IMODE(os.stat(d.path("/misc/config/grpc/tessal.key")).st_mode)
        check(key_mode == 0o600, "key file mode %o" % key_mode)
        log_mode = stat.S_IMODE(os.stat(d.path("/var/log/tessald_go.log")).st_mode)
        check(log_mode & 0o077 == 0, "log file mode %o" % log_mode)
        check("BEGIN" not in d.log(), "key material in the log")
    finally:
        d.stop()


def scenario_tls():
    # Checks the certificate the daemon makes.
    d = Daemon(fresh_cert=True)
    try:
        # Only one TLS 1.2 suite allowed: enabled-list mode with "aes128-sha".
        d.item(CIPHER_DEFAULT_SET, 1)
        d.item(CIPHER_ENABLE_SET, 0, "aes128-sha")
        d.start_server()
        d.wait_listening()
        rc, out = s_client(d.port, "-showcerts", "-tls1_3")
        check(rc == 0 and "TLSv1.3" in out, "TLS 1.3 refused:\n" + out)
        pem = out[out.index("-----BEGIN CERTIFICATE-----"):out.index("-----END CERTIFICATE-----") + 25]
        x = subprocess.run(["openssl", "x509", "-noout", "-text", "-nameopt", "RFC2253"], input=pem.encode(),
                           stdout=subprocess.PIPE, check=True).stdout.decode()
        for want in ("CN=%s" % HOST, "serialNumber=%s" % SERIAL, "DNS:%s" % HOST, "CA:TRUE",
                     "sha512WithRSAEncryption", "Public-Key: (2048 bit)", "X509v3 Subject Key Identifier"):
            check(want in x, "certificate lacks %s:\n%s" % (want, x))
        check("Basic Constraints: critical" in x, "basic constraints not critical")
        check("Extended Key Usage" not in x, "non-mutual certificate carries an extended key usage")
        dates = subprocess.run(["openssl", "x509", "-noout", "-startdate", "-enddate"], input=pem.encode(),
                               stdout=subprocess.PIPE, check=True).stdout.decode().split("\n")
        y0 = int(dates[0].split()[-2])
        y1 = int(dates[1].split()[-2])
        check(y1 - y0 == 20, "validity %s" % dates)

        check(handshake_ok(d.port, "-tls1_2", "-cipher", "AES128-SHA"), "TLS 1.2 with the enabled suite refused")
        check(not handshake_ok(d.port, "-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"),
              "a suite outside the enabled list was accepted")
        check(not handshake_ok(d.port, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"), "TLS 1.1 accepted")
        check(not handshake_ok(d.port, "-tls1", "-cipher", "DEFAULT@SECLEVEL=0"), "TLS 1.0 accepted")
    finally:
        d.stop()


def scenario_mutual():
    d = Daemon()
    try:
        d.item(TLS_MUTUAL_SET)
        d.start_server()
        d.wait_listening()
        d.wait_log("Start gRPC with TLS mutual")
        cert, key = d.path("/misc/config/grpc/tessal.pem"), d.path("/misc/config/grpc/tessal.key")
        x = subprocess.run(["openssl", "x509", "-noout", "-text", "-in", cert], stdout=subprocess.PIPE,
                           check=True).stdout.decode()
        check("TLS Web Server Authentication, TLS Web Client Authentication" in x, "mutual certificate usage")
        check(not handshake_ok(d.port, "-tls1_2", data=b"x"), "client without a certificate accepted (1.2)")
        # TLS 1.3 refuses after the client's Finished: the first read fails.
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.minimum_version = ssl.TLSVersion.TLSv1_3
        s13 = ctx.wrap_socket(socket.create_connection(("127.0.0.1", d.port), timeout=5), server_hostname=HOST)
        try:
            s13.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")
            got = s13.recv(100)
        except OSError:  # an alert or a reset: refused
            got = b""
        check(got == b"", "client without a certificate served (1.3)")
        s13.close()
        check(handshake_ok(d.port, "-tls1_2", "-cert", cert, "-key", key), "client with a certificate refused")
        d.wait_log("Verify Client Certificate, length=1")
        # A client that offers the session of its last connection is served
        # again, its certificate checked afresh.
        ctx12 = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx12.check_hostname = False
        ctx12.verify_mode = ssl.CERT_NONE
        ctx12.maximum_version = ssl.TLSVersion.TLSv1_2
        ctx12.load_cert_chain(cert, key)
        first = ctx12.wrap_socket(socket.create_connection(("127.0.0.1", d.port), timeout=5), server_hostname=HOST)
        check(h2_alive(first), "first TLS 1.2 connection with a certificate not served")
        session = first.session
        first.close()
        again = ctx12.wrap_socket(socket.create_connection(("127.0.0.1", d.port), timeout=5), server_hostname=HOST,
                                  session=session)
        check(h2_alive(again), "a client offering its last session refused")
        check(not again.session_reused, "a session resumed without its certificate checked again")
        again.close()
    finally:
        d.stop()


def scenario_limit():
    # The flag's limit, raised by 12 for the service layer; P4Runtime on but
    # not supported by the platform adds nothing.
    for flags, limit in ((["-max-tcp-con=2"], 2), (["-max-tcp-con=2", "-sl=true", "-p4rt=true"], 14)):
        check_connection_limit(flags, limit)


def check_connection_limit(flags, limit):
    d = Daemon(extra_flags=flags)
    try:
        d.start_server()
        d.wait_listening()
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE

        def tls_conn(timeout, i):
            # Spread over source addresses: an address holds only a few
            # connections that have not authenticated.
            raw = socket.create_connection(("127.0.0.1", d.port), timeout=timeout,
                                           source_address=("127.0.0.%d" % (1 + i % 4), 0))
            return ctx.wrap_socket(raw, server_hostname=HOST)

        # At the limit the daemon stops accepting, so while wait_listening's
        # probes are still counted these queue until they are gone.
        open_ones = [tls_conn(15, i) for i in range(limit)]
        raw = socket.create_connection(("127.0.0.1", d.port), timeout=5, source_address=("127.0.0.5", 0))
        raw.settimeout(1.5)
        held = ctx.wrap_socket(raw, server_hostname=HOST, do_handshake_on_connect=False)
        try:
            held.do_handshake()
            raise Failure("connection %d served while %d are open (%s)" % (limit + 1, limit, flags))
        except (socket.timeout, TimeoutError):
            pass
        open_ones[0].close()
        held.settimeout(10)
        held.do_handshake()
        check(held.version() in ("TLSv1.2", "TLSv1.3"), "handshake after a close")
        held.close()
        for c in open_ones[1:]:
            c.close()
    finally:
        d.stop()


def scenario_port_in_use():
    blocker = socket.socket(socket.AF_INET6)
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    d = Daemon()
    try:
        blocker.bind(("::", d.port))
        blocker.listen(1)
        d.start_server()
        d.wait_log("Failed to open listen port")
        check(d.proc.poll() is None, "daemon ended on a port in use")
        # The listen-address list reopens a listener once the port is free.
        blocker.close()
        d.item(LISTEN_ADDRS_SET, 1, "127.0.0.1")
        d.wait_listening()
    finally:
        blocker.close()
        d.stop()


def scenario_port_zero():
    """Port 0 leaves the port to the kernel: the listener lines name the
    port the daemon took, and it serves there."""
    d = Daemon()
    try:
        d.start_server()
        d.wait_listening()
        spawned = re.compile(r"Spawned TCP listener: address-family=tcp, address=[^,]*:(\d+), ns=")
        before = len(spawned.findall(d.log()))
        rc, out = d.dravo("set", "-t", "uint32", GRPC_CFG + "port", 0)
        check(rc == 0, "port 0 refused: %s" % out)
        check(wait_for(lambda: len(spawned.findall(d.log())) > before, 60), "no new listener after port 0")
        port = int(spawned.findall(d.log())[-1])
        check(port != 0, "the listener line names port 0")
        created = re.findall(r"Created TCP listener: address-family=tcp, address=[^,]*:(\d+), ns=", d.log())
        check(created and int(created[-1]) == port, "created line %s, spawned on %d" % (created[-1:], port))
        d.wait_listening(port=port)
    finally:
        d.stop()


def h2_alive(sock):
    # The client preface and an empty SETTINGS frame; the server answers.
    sock.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00")
    sock.settimeout(5)
    try:
        return len(sock.recv(100)) > 0
    except (OSError, socket.timeout):
        return False


def scenario_listen_addrs():
    d = Daemon()
    try:
        a, b, c = "127.0.0.1", "127.0.0.2", "127.0.0.3"
        d.item(LISTEN_ADDRS_SET, 2, a, b)
        d.start_server()
        d.wait_listening(a)
        d.wait_listening(b)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.set_alpn_protocols(["h2"])
        on_b = []

        def connected_b():
            try:
                on_b.append(ctx.wrap_socket(socket.create_connection((b, d.port), timeout=5), server_hostname=HOST))
                return True
            except OSError:
                return False
        check(wait_for(connected_b), "no TLS service on B")
        on_b = on_b[0]
        check(on_b.selected_alpn_protocol() == "h2", "ALPN h2")
        d.item(LISTEN_ADDRS_SET, 2, b, c)
        d.wait_listening(c)

        def refused():
            try:
                socket.create_connection((a, d.port), timeout=1).close()
                return False
            except ConnectionRefusedError:
                return True
        check(wait_for(refused, 30), "listener on A still open")
        check(h2_alive(on_b), "connection on B was closed by the change")
        on_b.close()
        ch = tls_channel(d, host=c)
        resp = reflect(ch, reflection_pb2.ServerReflectionRequest(list_services="*"))
        check(len(resp.list_services_response.service) > 3, "service list on C")
        ch.close()
    finally:
        d.stop()


def scenario_netns():
    if os.geteuid() != 0 or shutil.which("ip") is None or shutil.which("tcpdump") is None:
        print("skipped: needs root, ip and tcpdump")
        return SKIP
    ns = "tessa-%d-%d" % (os.getpid(), random.randint(0, 1 << 30))
    r = subprocess.run(["ip", "netns", "add", ns])
    if r.returncode != 0:
        print("skipped: cannot create a network namespace")
        return SKIP
    d = None
    dump = None
    try:
        subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        d = Daemon(ns_path="/var/run/netns/global-vrf", register=False)
        d.item(DSCP_SET, 46)
        d.start_server()
        # The VRF is not registered yet: no server.
        d.wait_log("Failed to start gRPC server")
        os.makedirs(d.path("/var/run/netns"), exist_ok=True)
        os.symlink("/run/netns/" + ns, d.path("/var/run/netns/global-vrf"))
        d.wait_log("Watcher notify: create")
        d.wait_log("Spawned TCP listener")
        dump_file = d.path("/dump.txt")
        dump_err = d.path("/dump.err")
        dump = subprocess.Popen(["ip", "netns", "exec", ns, "tcpdump", "-i", "lo", "-n", "-v", "-l", "-c", "6",
                                 "tcp src port %d" % d.port], stdout=open(dump_file, "w"),
                                stderr=open(dump_err, "w"))

        def capturing():
            with open(dump_err) as f:
                return "listening on" in f.read()
        check(wait_for(capturing), "tcpdump did not start")
        check(handshake_ok(d.port, "-tls1_3", netns=ns), "no TLS service inside the namespace")
        try:
            dump.wait(10)
        except subprocess.TimeoutExpired:
            dump.kill()
            dump.wait()
        with open(dump_file) as f:
            text = f.read()
        check("tos 0xb8" in text, "DSCP 46 not seen on the wire:\n" + text)
        # Nothing listens in the daemon's own namespace.
        try:
            socket.create_connection(("127.0.0.1", d.port), timeout=1).close()
            raise Failure("listener visible outside the namespace")
        except ConnectionRefusedError:
            pass
    finally:
        if dump and dump.poll() is None:
            dump.kill()
            dump.wait()
        if d:
            d.stop()
        subprocess.run(["ip", "netns", "del", ns])
    return 0


def run_scenario(scope, name):
    """Runs scenario_<name> of a scenario module: 0 when it passed, SKIP
    when it could not run here, 1 when it failed."""
    fn = scope.get("scenario_" + name)
    if fn is None:
        print("unknown scenario %r" % name)
        return 2
    failed = None
    try:
        rc = fn()
    except Failure as e:
        failed = "FAIL %s: %s" % (name, e)
    except Exception:
        failed = traceback.format_exc()
    finally:
        for d in list(LIVE):
            d.stop()
    if failed:
        print(failed)
        print_stopped_logs()
        return 1
    return rc or 0


def print_stopped_logs(lines=300):
    for i, text in enumerate(STOPPED_LOGS):
        print("-- daemon %d's log, last %d lines:" % (i + 1, lines))
        print("\n".join(text.splitlines()[-lines:]))


def main():
    random.seed(os.getpid() ^ int(time.time() * 1000))
    return run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else "")


if __name__ == "__main__":
    sys.exit(main())
