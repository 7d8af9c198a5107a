#!/usr/bin/python3
"""A folder script against the system with a test-only IPv4 server in place
of coprin4: run as rib_variant_folder_test.py VARIANT SCRIPT [folder-runner
arguments], for instance the exit status and the texts that must appear."""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: rib_variant_folder_test.py VARIANT SCRIPT [--status N] [--expect TEXT]...")
    variant_name, script, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    bin_dir = os.environ["TESSA_BIN"]
    src = os.environ.get("TESSA_SRC") or os.path.join(HERE, "..", "..")
    test_bin = os.environ.get("TESSA_TEST_BIN") or os.path.join(os.path.dirname(bin_dir), "test-bin")
    variant = os.path.join(test_bin, variant_name)
    if not os.access(variant, os.X_OK):
        sys.exit("no test-only server %s" % variant)
    with tempfile.TemporaryDirectory(prefix="rib-variant-bin-") as d:
        # The same programs, but coprin4 is the test-only build; it keeps
        # the name the system knows it by.
        for name in os.listdir(bin_dir):
            os.symlink(os.path.join(bin_dir, name), os.path.join(d, name))
        os.remove(os.path.join(d, "coprin4"))
        os.symlink(variant, os.path.join(d, "coprin4"))
        rc = subprocess.call(
            [sys.executable, os.path.join(src, "ip/rib/test/scripts/coprin_test_folder.py"),
             "--script", os.path.join(HERE, script)] + rest,
            env=dict(os.environ, TESSA_BIN=d, TESSA_TEST_BIN=test_bin, TESSA_SRC=src))
    sys.exit(rc)


if __name__ == "__main__":
    main()
