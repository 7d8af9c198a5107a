#!/usr/bin/python3
"""gNOI File and certificate management against the running tessald: puts a
file (checked with its SHA256), reads it back with its MD5, lists its
folder, asks whether a 2048-bit RSA CSR can be made and lists the stored
certificates.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/gnoi_file_cert.py [text]
"""
import hashlib
import os
import sys

import trylib

trylib.load_stubs('', 'gnoi/types.proto', 'gnoi/common.proto', 'gnoi/file.proto', 'gnoi/cert.proto')

from gnoi import cert_pb2 as cpb  # noqa: E402
from gnoi import cert_pb2_grpc as cpbg  # noqa: E402
from gnoi import file_pb2 as fpb  # noqa: E402
from gnoi import file_pb2_grpc as fpbg  # noqa: E402
from gnoi import types_pb2 as types  # noqa: E402

data = (sys.argv[1] if len(sys.argv) > 1 else "hello from gNOI File\n").encode()
os.makedirs(os.path.join(trylib.ROOT, "misc/disk1/try"), exist_ok=True)
md = trylib.demo_metadata()
ch = trylib.channel()
files = fpbg.FileStub(ch)
files.Put(iter([fpb.PutRequest(open=fpb.PutRequest.Details(remote_file="/misc/disk1/try/hello.txt", permissions=0o644)),
                fpb.PutRequest(contents=data),
                fpb.PutRequest(hash=types.HashType(method=types.HashType.SHA256, hash=hashlib.sha256(data).digest()))]),
          metadata=md, timeout=30)
print("Put /misc/disk1/try/hello.txt: %d bytes" % len(data))
got = list(files.Get(fpb.GetRequest(remote_file="harddisk:/try/hello.txt"), metadata=md, timeout=30))
body = b"".join(m.contents for m in got[:-1])
print("Get: %r, MD5 %s (%s)" % (body, got[-1].hash.hash.hex(),
                                 "matches" if got[-1].hash.hash == hashlib.md5(body).digest() else "differs"))
st = files.Stat(fpb.StatRequest(path="/misc/disk1/try"), metadata=md, timeout=30)
for s in st.stats:
    print("Stat: %s size %d permissions %d umask %d" % (s.path, s.size, s.permissions, s.umask))
certs = cpbg.CertificateManagementStub(ch)
r = certs.CanGenerateCSR(cpb.CanGenerateCSRRequest(key_type=cpb.KT_RSA, certificate_type=cpb.CT_X509, key_size=2048),
                         metadata=md, timeout=30)
print("CanGenerateCSR RSA 2048:", r.can_generate)
r = certs.GetCertificates(cpb.GetCertificatesRequest(), metadata=md, timeout=30)
print("Certificates:", ", ".join(c.certificate_id for c in r.certificate_info) or "(none)")
