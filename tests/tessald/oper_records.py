"""Operational records of the running daemon read through the data store by
their registered descriptions (the oper_show program), as flat
dictionaries of "Field.Sub" names to texts."""

import os
import subprocess

from tessald_scenarios import check, test_bin


def _run(d, mode, path):
    r = subprocess.run([os.path.join(test_bin(), "oper_show"), mode, path], env=d.env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    out = r.stdout.decode(errors="replace")
    check(r.returncode == 0, "oper_show %s %s: %s" % (mode, path, out))
    return out.splitlines()


def oper_get(d, path):
    """One record: {"@record": name, field: value}."""
    rec = {}
    for line in _run(d, "get", path):
        key, _, val = line.partition(" ")
        rec[key] = val
    return rec


def oper_datalist(d, path):
    """A list of records: [(item name, record)] in the store's order."""
    items = []
    for line in _run(d, "datalist", path)[1:]:
        name, _, rest = line.partition("/")
        key, _, val = rest.partition(" ")
        if key == "@record":
            items.append((name, {}))
        items[-1][1][key] = val
    return items
