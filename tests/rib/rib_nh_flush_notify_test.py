#!/usr/bin/python3
"""The next-hop folder's flushed re-send row against the system with the
test-only IPv4 server that evaluates next hops after a flush too: the row
must fail, and with "Should not have received Notify"."""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    bin_dir = os.environ["TESSA_BIN"]
    src = os.environ.get("TESSA_SRC") or os.path.join(HERE, "..", "..")
    variant = os.path.join(bin_dir, "coprin4_nh_event_after_flush")
    if not os.access(variant, os.X_OK):
        sys.exit("no test-only server %s" % variant)
    with tempfile.TemporaryDirectory(prefix="nh-flush-bin-") as d:
        # The same programs, but coprin4 is the test-only build; it keeps
        # the name the system knows it by.
        for name in os.listdir(bin_dir):
            os.symlink(os.path.join(bin_dir, name), os.path.join(d, name))
        os.remove(os.path.join(d, "coprin4"))
        os.symlink(variant, os.path.join(d, "coprin4"))
        rc = subprocess.call(
            [sys.executable, os.path.join(src, "ip/rib/test/scripts/coprin_test_folder.py"),
             "--script", os.path.join(HERE, "rib_nh_flush_notify.script"), "--status", "1",
             "--expect", "FAIL nh_tests/test_nh_notify_flush_dest_path_no_change",
             "--expect", "Should not have received Notify"],
            env=dict(os.environ, TESSA_BIN=d, TESSA_SRC=src))
    sys.exit(rc)


if __name__ == "__main__":
    main()
