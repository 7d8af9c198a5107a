"""What the try-it scripts share: where the running daemon listens, its
certificate, the demo user's credentials, and Python stubs generated from
the project's schemas. The defaults are those of `bash scripts/run.sh`."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ROOT = os.environ.get("TESSA_ROOT", os.path.join(REPO, ".run"))
PORT = int(os.environ.get("TESSALD_PORT", "57400"))


def _explain(kind, value, tb):
    """An error the script does not handle: one line saying what was wrong
    and where the daemon was looked for, instead of a traceback."""
    if issubclass(kind, KeyboardInterrupt):
        return sys.__excepthook__(kind, value, tb)
    where = "runtime root %s (TESSA_ROOT), tessald port %d (TESSALD_PORT)" % (ROOT, PORT)
    if isinstance(value, OSError) and value.filename:
        what = "%s: %s; is bash scripts/run.sh running with this root?" % (value.filename, value.strerror)
    elif callable(getattr(value, "code", None)) and callable(getattr(value, "details", None)):
        what = "tessald at 127.0.0.1:%d answered %s: %s; is it running on that port?" % (
            PORT, value.code().name, value.details())
    elif isinstance(value, subprocess.CalledProcessError):
        what = "%s failed with status %d" % (" ".join(str(a) for a in value.cmd), value.returncode)
    else:
        what = "%s: %s" % (kind.__name__, value)
    print("%s: %s [%s]" % (os.path.basename(sys.argv[0]), what, where), file=sys.stderr)


# The scripts' own errors end them with status 1 and this line.
sys.excepthook = _explain


def stub_folder():
    """A temporary folder for generated stubs, removed when the script ends."""
    out = tempfile.mkdtemp(prefix="tessa-try-")
    atexit.register(shutil.rmtree, out, True)
    return out


def load_stubs(folder, *files):
    """Generates the Python stubs of files (in the daemon's schema folder
    `folder`) into a temporary folder and makes them importable."""
    proto = os.path.join(REPO, "manageability/tessal/proto", folder)
    out = stub_folder()
    plugin = subprocess.run(["which", "grpc_python_plugin"], stdout=subprocess.PIPE,
                            check=True).stdout.decode().strip()
    subprocess.run(["protoc", "-I", proto, "--python_out=" + out, "--grpc_python_out=" + out,
                    "--plugin=protoc-gen-grpc_python=" + plugin] + [os.path.join(proto, f) for f in files],
                   check=True)
    sys.path.insert(0, out)


def channel():
    """A TLS channel to the daemon, trusting its self-signed certificate."""
    import grpc
    with open(os.path.join(ROOT, "misc/config/grpc/tessal.pem"), "rb") as f:
        cert = f.read()
    subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "multiline"], input=cert,
                             stdout=subprocess.PIPE, check=True).stdout.decode()
    cn = [line.split("=", 1)[1].strip() for line in subject.splitlines() if "commonName" in line][0]
    return grpc.secure_channel("127.0.0.1:%d" % PORT, grpc.ssl_channel_credentials(root_certificates=cert),
                               options=[("grpc.ssl_target_name_override", cn)])


def demo_metadata():
    """The call metadata of the demo user the run command creates."""
    with open(os.path.join(ROOT, "etc/aaa/demo.password")) as f:
        return [("username", "demo"), ("password", f.read().strip())]
