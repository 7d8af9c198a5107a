#!/usr/bin/python3
"""Scenarios of the gNOI certificate management service: the real tessald
under a private runtime root, driven over TLS by Python clients generated
from the gNOI schemas, a test CA made with openssl, and openssl s_client to
see which certificate new connections get. Usage: scenario name."""

import atexit
import os
import queue
import random
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

import grpc

from gnoi import cert_pb2 as cpb
from gnoi import cert_pb2_grpc as cpbg
from cfg_scenarios import CfgDaemon, md
from tessald_scenarios import (HOST, TLS_MUTUAL_SET, Failure, check, handshake_ok, run_scenario, s_client,
                               wait_for)


class TestCA:
    def __init__(self, name):
        self.dir = tempfile.mkdtemp(prefix="tessa-ca-")
        # Its certificates serve the whole scenario, however it ends.
        atexit.register(shutil.rmtree, self.dir, True)
        self.cert, self.key = self.dir + "/ca.pem", self.dir + "/ca.key"
        self._ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                  "-keyout", self.key, "-out", self.cert)
        self.n = 0

    def _ssl(self, *args):
        subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def sign(self, csr_pem, client=False):
        self.n += 1
        csr, out, ext = ["%s/%d.%s" % (self.dir, self.n, x) for x in ("csr", "pem", "ext")]
        with open(csr, "wb") as f:
            f.write(csr_pem)
        with open(ext, "w") as f:
            f.write("extendedKeyUsage=%s\nsubjectAltName=DNS:%s\n" % ("clientAuth" if client else "serverAuth,clientAuth",
                                                                       HOST))
        self._ssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key, "-CAcreateserial", "-days", "2",
                  "-extfile", ext, "-out", out)
        with open(out, "rb") as f:
            return f.read()

    def client_pair(self, cn):
        """A key and a client certificate signed by this CA (files)."""
        key, csr = "%s/%s.key" % (self.dir, cn), "%s/%s.csr" % (self.dir, cn)
        self._ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + cn, "-keyout", key, "-out", csr)
        with open(csr, "rb") as f:
            cert = self.sign(f.read(), client=True)
        path = "%s/%s.pem" % (self.dir, cn)
        with open(path, "wb") as f:
            f.write(cert)
        return path, key

    def pem(self):
        with open(self.cert, "rb") as f:
            return f.read()


class CertDaemon(CfgDaemon):
    # The certificate services start from the certificate the daemon makes.
    fresh_cert = True

    def __init__(self, keep_log=False, **kw):
        self.keep_log = keep_log
        super().__init__(**kw)
        self.certs = cpbg.CertificateManagementStub(self.ch)

    def stop(self):
        if self.keep_log:
            print(self.log()[-3000:])
        super().stop()


def params(cn="router-new", size=2048, key_type=cpb.KT_RSA, ctype=cpb.CT_X509):
    return cpb.CSRParams(type=ctype, min_key_size=size, key_type=key_type, common_name=cn, country="NZ",
                         organization="Tessa", organizational_unit="Lab")


def rpc_error(fn, *args, **kw):
    try:
        r = fn(*args, **kw)
        if hasattr(r, "__iter__") and not hasattr(r, "ListFields"):
            list(r)
    except grpc.RpcError as e:
        return e.code(), e.details()
    raise Failure("call answered: %s" % (args,))


class Stream:
    """A bidirectional call fed message by message."""

    def __init__(self, method, **kw):
        self.q = queue.Queue()
        self.call = method(iter(self.q.get, None), metadata=md(), **kw)

    def send(self, m):
        self.q.put(m)

    def recv(self):
        return next(self.call)

    def close(self):
        self.q.put(None)

    def end(self):
        """(code, details) when the call ends."""
        try:
            for _ in self.call:
                pass
        except grpc.RpcError as e:
            return e.code(), e.details()
        return grpc.StatusCode.OK, ""


def install(d, ca, cid, cn="installed", mismatch=False):
    s = Stream(d.certs.Install, timeout=120)
    s.send(cpb.InstallCertificateRequest(generate_csr=cpb.GenerateCSRRequest(csr_params=params(cn),
                                                                            certificate_id=cid)))
    try:
        r = s.recv()
    except grpc.RpcError as e:
        return (e.code(), e.details()), None
    csr = r.generated_csr.csr.csr
    check(r.generated_csr.csr.type == cpb.CT_X509 and csr.startswith(b"-----BEGIN CERTIFICATE REQUEST-----"),
          "CSR %s" % r)
    if mismatch:  # a certificate for another key
        other = subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "/dev/null",
                                "-subj", "/CN=x"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
        csr = other
    cert = ca.sign(csr)
    s.send(cpb.InstallCertificateRequest(load_certificate=cpb.LoadCertificateRequest(
        certificate=cpb.Certificate(type=cpb.CT_X509, certificate=cert))))
    s.close()
    return s.end(), cert


def subject_of(port):
    rc, out = s_client(port)
    return out


def listed(d):
    r = d.certs.GetCertificates(cpb.GetCertificatesRequest(), metadata=md(), timeout=60)
    return {c.certificate_id: c for c in r.certificate_info}


# ---------------------------------------------------------------- scenarios

def scenario_install():
    d = CertDaemon()
    ca = TestCA("tessa-test-ca")
    try:
        (code, msg), cert = install(d, ca, "mycert")
        check(code == grpc.StatusCode.OK, "install: %s %s" % (code, msg))
        got = listed(d)
        check("mycert" in got and "--DEFAULT--" in got, "listed %s" % list(got))
        c = got["mycert"]
        check(c.certificate.type == cpb.CT_X509 and c.certificate.certificate == cert and
              [(e.type, e.endpoint) for e in c.endpoints] == [(cpb.Endpoint.EP_DAEMON, "Daemon")] and
              abs(c.modification_time - time.time_ns()) < 120 * 10 ** 9, "entry %s" % c)
        (code, msg), _ = install(d, ca, "mycert")
        check(code == grpc.StatusCode.INTERNAL and msg.startswith(
            "failed to add certificate, duplicate certificate ID : mycert"), "duplicate: %s %s" % (code, msg))
        (code, msg), _ = install(d, ca, "other", mismatch=True)
        check(code == grpc.StatusCode.INVALID_ARGUMENT and "does not match" in msg, "mismatch: %s %s" % (code, msg))
        check("other" not in listed(d), "a mismatching certificate was stored")
        s = Stream(d.certs.Install, timeout=60)
        s.send(cpb.InstallCertificateRequest(generate_csr=cpb.GenerateCSRRequest(csr_params=params(),
                                                                                certificate_id="my cert")))
        s.close()
        check(s.end() == (grpc.StatusCode.INVALID_ARGUMENT, "Invalid certificate ID : my cert"), "blank in the id")
        s = Stream(d.certs.Install, timeout=60)
        s.send(cpb.InstallCertificateRequest(generate_csr=cpb.GenerateCSRRequest(certificate_id="noparams")))
        s.close()
        check(s.end()[0] == grpc.StatusCode.INVALID_ARGUMENT, "generate_csr without csr_params")
        # CSR parameter checks, in Install, Rotate and CanGenerateCSR.
        for p, text in ((params(size=4096), "key size 4096 not supported"),
                        (params(key_type=cpb.KT_UNKNOWN), "key type KT_UNKNOWN not supported"),
                        (params(ctype=cpb.CT_UNKNOWN), "certificate type CT_UNKNOWN not supported")):
            s = Stream(d.certs.Install, timeout=60)
            s.send(cpb.InstallCertificateRequest(generate_csr=cpb.GenerateCSRRequest(csr_params=p,
                                                                                    certificate_id="k")))
            s.close()
            check(s.end() == (grpc.StatusCode.INVALID_ARGUMENT, text), "install %s" % text)
        for req, want in ((cpb.CanGenerateCSRRequest(key_type=cpb.KT_RSA, certificate_type=cpb.CT_X509, key_size=512),
                           None),
                          (cpb.CanGenerateCSRRequest(key_type=cpb.KT_RSA, certificate_type=cpb.CT_X509, key_size=2048),
                           None),
                          (cpb.CanGenerateCSRRequest(key_type=cpb.KT_RSA, certificate_type=cpb.CT_X509, key_size=4096),
                           "key size 4096 not supported"),
                          (cpb.CanGenerateCSRRequest(key_type=cpb.KT_RSA, certificate_type=cpb.CT_X509, key_size=17),
                           "key size 17 not supported"),
                          (cpb.CanGenerateCSRRequest(key_type=cpb.KT_UNKNOWN, certificate_type=cpb.CT_UNKNOWN,
                                                     key_size=1024), "certificate type CT_UNKNOWN not supported")):
            if want is None:
                r = d.certs.CanGenerateCSR(req, metadata=md(), timeout=30)
                check(r.can_generate, "can generate %s" % req)
            else:
                check(rpc_error(d.certs.CanGenerateCSR, req, metadata=md(), timeout=30) ==
                      (grpc.StatusCode.INVALID_ARGUMENT, want), want)
        check(rpc_error(d.certs.GenerateCSR, cpb.GenerateCSRRequest(), metadata=md(), timeout=30) ==
              (grpc.StatusCode.UNIMPLEMENTED, "gNOI: GenerateCSR is not supported"), "GenerateCSR")
        check(rpc_error(d.certs.LoadCertificate, cpb.LoadCertificateRequest(), metadata=md(), timeout=30) ==
              (grpc.StatusCode.UNIMPLEMENTED, "gNOI: LoadCertificate is not supported"), "LoadCertificate")
        code, msg = rpc_error(d.certs.GetCertificates, cpb.GetCertificatesRequest(), metadata=md(pw="x"), timeout=30)
        check(code == grpc.StatusCode.UNAUTHENTICATED and msg.startswith("gNOI: "), "%s %s" % (code, msg))
        # Rotate refusals before anything changes.
        s = Stream(d.certs.Rotate, timeout=60)
        s.send(cpb.RotateCertificateRequest(load_certificate=cpb.LoadCertificateRequest()))
        s.close()
        check(s.end() == (grpc.StatusCode.FAILED_PRECONDITION, "expected GenerateCSRRequest, got something else"),
              "rotate load first")
        s = Stream(d.certs.Rotate, timeout=60)
        s.send(cpb.RotateCertificateRequest(generate_csr=cpb.GenerateCSRRequest(csr_params=params(),
                                                                               certificate_id="nope")))
        s.close()
        check(s.end() == (grpc.StatusCode.INVALID_ARGUMENT, "Invalid certificate : nope"), "rotate unknown id")
        # Revocation: the active id and an unknown one refused, a stored one gone.
        r = d.certs.RevokeCertificates(cpb.RevokeCertificatesRequest(certificate_id=["--DEFAULT--", "ghost", "mycert"]),
                                       metadata=md(), timeout=60)
        check(list(r.revoked_certificate_id) == ["mycert"], "revoked %s" % r)
        errs = [(e.certificate_id, e.error_message) for e in r.certificate_revocation_error]
        check(errs[0] == ("--DEFAULT--", "Revoke of active certificate is not allowed : --DEFAULT--") and
              errs[1] == ("ghost", "failed to delete certificate, invalid certificate ID : ghost") and len(errs) == 2,
              "revocation errors %s" % errs)
        check("mycert" not in listed(d), "revoked certificate still listed")
    finally:
        d.stop()


def rotate_until_loaded(d, ca, cid, cn):
    s = Stream(d.certs.Rotate, timeout=180)
    s.send(cpb.RotateCertificateRequest(generate_csr=cpb.GenerateCSRRequest(csr_params=params(cn),
                                                                           certificate_id=cid)))
    r = s.recv()
    cert = ca.sign(r.generated_csr.csr.csr)
    s.send(cpb.RotateCertificateRequest(load_certificate=cpb.LoadCertificateRequest(
        certificate=cpb.Certificate(type=cpb.CT_X509, certificate=cert), certificate_id=cid)))
    r = s.recv()
    check(r.HasField("load_certificate"), "load answer %s" % r)
    return s, cert


def scenario_rotate():
    d = CertDaemon()
    ca = TestCA("tessa-test-ca")
    try:
        check("CN = rotated-cn" not in subject_of(d.port), "already rotated?")
        s, cert = rotate_until_loaded(d, ca, "--DEFAULT--", "rotated-cn")
        check(wait_for(lambda: "CN = rotated-cn" in subject_of(d.port)), "new connections do not see the rotation")
        s.send(cpb.RotateCertificateRequest(finalize_rotation=cpb.FinalizeRequest()))
        s.close()
        code, msg = s.end()
        check(code == grpc.StatusCode.OK, "finalize: %s %s" % (code, msg))
        with open(d.path("/misc/config/grpc/tessal.pem"), "rb") as f:
            check(f.read() == cert, "default certificate file not rewritten")
        kmode = stat.S_IMODE(os.stat(d.path("/misc/config/grpc/tessal.key")).st_mode)
        check(kmode == 0o600, "key file mode %o" % kmode)
        check(listed(d)["--DEFAULT--"].certificate.certificate == cert, "store not updated")
        # Kept across a restart.
        d.proc.terminate()
        d.proc.wait(20)
        d.proc = subprocess.Popen(d.argv, env=d.env, stdin=subprocess.DEVNULL)
        d.wait_listening()
        check(wait_for(lambda: "CN = rotated-cn" in subject_of(d.port), 60),
              "rotation lost in a restart: %s" % subject_of(d.port))
    finally:
        d.stop()


def scenario_rollback():
    d = CertDaemon()
    ca = TestCA("tessa-test-ca")
    try:
        before = listed(d)["--DEFAULT--"].certificate.certificate
        s, _ = rotate_until_loaded(d, ca, "--DEFAULT--", "unconfirmed-cn")
        t0 = time.time()
        check(wait_for(lambda: "CN = unconfirmed-cn" in subject_of(d.port)), "rotation not presented")
        # While it waits, changes that would race with it are refused.
        (code, msg), _ = install(d, ca, "during")
        check((code, msg) == (grpc.StatusCode.FAILED_PRECONDITION, "Rotate certificate in progress"),
              "install during rotation: %s %s" % (code, msg))
        check(rpc_error(d.certs.LoadCertificateAuthorityBundle, cpb.LoadCertificateAuthorityBundleRequest(),
                        metadata=md(), timeout=30) ==
              (grpc.StatusCode.FAILED_PRECONDITION, "Rotate certificate in progress"), "bundle during rotation")
        code, msg = s.end()  # no finalize: the server gives up after 30 s
        check(time.time() - t0 >= 25, "gave up early")
        check(code != grpc.StatusCode.OK, "an unfinalized rotation ended OK")
        check(wait_for(lambda: "CN = unconfirmed-cn" not in subject_of(d.port)), "old certificate not restored")
        check(listed(d)["--DEFAULT--"].certificate.certificate == before, "store changed")
        d.wait_log("Failure!! GetFinalizeRotation timed out in 30 seconds")
    finally:
        d.stop()


def scenario_cabundle():
    d = CertDaemon(items=[(TLS_MUTUAL_SET,)])
    ca2 = TestCA("second-ca")
    try:
        own_cert, own_key = d.path("/misc/config/grpc/tessal.pem"), d.path("/misc/config/grpc/tessal.key")
        with open(own_cert, "rb") as f, open(own_key, "rb") as g:
            own, key = f.read(), g.read()
        ch = grpc.secure_channel("127.0.0.1:%d" % d.port, grpc.ssl_channel_credentials(
            root_certificates=own, private_key=key, certificate_chain=own),
            options=[("grpc.ssl_target_name_override", HOST)])
        stub = cpbg.CertificateManagementStub(ch)
        c2, k2 = ca2.client_pair("second-client")
        check(not handshake_ok(d.port, "-tls1_2", "-cert", c2, "-key", k2), "a client of the new CA admitted early")
        stub.LoadCertificateAuthorityBundle(cpb.LoadCertificateAuthorityBundleRequest(ca_certificates=[
            cpb.Certificate(type=cpb.CT_X509, certificate=own), cpb.Certificate(type=cpb.CT_X509, certificate=ca2.pem())]),
            metadata=md(), timeout=60)
        check(handshake_ok(d.port, "-tls1_2", "-cert", c2, "-key", k2), "a client of the new CA refused")
        with open(d.path("/misc/config/grpc/ca.cert"), "rb") as f:
            check(f.read() == own + ca2.pem(), "ca.cert does not hold the bundle, in order")
        r = stub.GetCertificates(cpb.GetCertificatesRequest(), metadata=md(), timeout=60)
        check("--DEFAULT-CA--" in [c.certificate_id for c in r.certificate_info], "bundle entry missing")
        # A second load replaces the first.
        stub.LoadCertificateAuthorityBundle(cpb.LoadCertificateAuthorityBundleRequest(ca_certificates=[
            cpb.Certificate(type=cpb.CT_X509, certificate=own)]), metadata=md(), timeout=60)
        check(not handshake_ok(d.port, "-tls1_2", "-cert", c2, "-key", k2), "removed CA still admits")
        ch.close()
    finally:
        d.stop()


def main():
    random.seed(os.getpid() ^ int(time.time() * 1000))
    return run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else "")


if __name__ == "__main__":
    sys.exit(main())
