#!/usr/bin/python3
"""Fails when a tracked file, or the message of a commit made after the
base commit below, points at an outside document or its sections instead of
saying what it means: a section word with its number or used of the
document ("the ...s say", "its ... gives", "The ...s"), the document itself
("as the s... says", "per the s..."), a document file name, or a
trailing column of subsystem.section numbers (" 31.103" after a name), a
thing said to be "as s...ed", a document that "says", or a subsystem by
its number.
Older messages are history and stay as they are.
Ordinary English ("part of", "partial", the capitalised word starting a
sentence) and code names (a type of that name) pass. Each hit is listed as file:line.

Usage: tree_names_test.py [source-dir]; exits 77 (skipped) outside a git
checkout. With --check-text, reads lines from standard input instead and
prints their hits, for trying the rules on a text."""
import os
import re
import subprocess
import sys

# The words are built from pieces so this file does not match itself.
WORD = "P" + "arts?"
SEC = "P" + "art"
DOC = "pie" + "ce"
SPEC = "sp" + "ec" + r"(ification)?s?"
SPECIFIED = "sp" + "ecified"
SUB = "sub" + "system"
# Commit messages after this one are checked too.
MESSAGES_AFTER = "3ced1289"

RULES = [
    # The word with a section number: "<word> 14", "<word> 14.102", "<word>s 3-5".
    ("numbered section", re.compile(r"\b" + WORD + r"\s+[0-9]+(\.[0-9]+)?\b")),
    # The word, capitalised, after an article, a possessive or a qualifier
    # ("the <word>s'", "its <word>", "no server <word> gives"): prose about
    # a document, not the start of a sentence.
    ("section named in prose", re.compile(
        r"\b(the|The|its|their|our|this|that|these|those|a|an|each|every|any|no|which|whose|other|some|per|by|in|from)"
        r"\s+([A-Za-z0-9+/-]+\s+)?" + WORD + r"('s?|s')?(?![A-Za-z0-9_])(?!\s*[&*>(]|\s+[a-z_][a-z0-9_]*\s*[;,=)\[{:])")),
    # The document named as such: "as the <document> says", "per the <document>".
    ("document named in prose", re.compile(r"\b(the|The|per|this|that|its|our)\s+" + SPEC + r"\b")),
    # A document file name: "<doc>-06", "<doc>_6.md".
    ("document name", re.compile(r"\b" + DOC + r"[-_][0-9]+")),
    # A thing done "as <specified>" of a document, not of a caller's input.
    ("done as the document says", re.compile(
        r"\b[Aa]s\s+" + SPECIFIED + r"\b(?!\s+(by|in|on)\s+(the\s+)?(caller|request|call|user|client|command"
        r"|peer|operator|flag|option)s?\b)")),
    # The document, any case, saying or giving something: "<Doc> says".
    ("document says", re.compile(
        r"\b[Ss]" + SPEC[1:] + r"\s+(says?|said|gives?|lists?|requires?|wants?|asks?|describes?|defines?|notes?)\b")),
    # A subsystem by its number: "<subsystem> 14".
    ("numbered subsystem", re.compile(r"\b[Ss]" + SUB[1:] + r"s?\s+[0-9]+\b")),
    # A name followed by a trailing subsystem.section column ("* walker 31.103").
    ("section number column", re.compile(r"[^\s0-9.]\S*[ \t]+[0-9]{1,2}\.[12][0-9]{2}[ \t]*$", re.M)),
]
# Text a line must hold for any rule to match it: most files hold none and
# are passed over whole.
QUICK = re.compile(r"[Pp]" + "art|" + DOC + "|[Ss]p" + "ec|ub" + "system" + r"|\.[12][0-9]{2}[ \t]*$", re.M)

# Lines that must and must not be caught; checked first, so a loosened or
# broken rule fails here rather than passing the tree silently.
SELF_CHECK_HITS = [
    "* ymap_ov_ocsystem_cont_lvla_system_memory 31.103",
    "W ymap_vo_tacacsservergroup_vrf\t37.106",
    "// its exports against the OSPF " + SEC + "s' name lists",
    "# libbrekkan exports, from the " + SEC + "s' name lists",
    "no server " + SEC + " gives a root the public flag",
    "see P" + "art 14.102 for the order",
    "as P" + "art 3 says",
    "# Internal by its " + SEC + ", exported for its tests.",
    "described in " + DOC + "-06.md",
    "as the " + "sp" + "ec says",
    "per the " + "sp" + "ecification",
    "The " + SEC + "s give the order",
    "as " + "The " + SEC + " says",
    "// the texts, as " + SPECIFIED,
    "As " + SPECIFIED + ", the reply carries the code",
    "// Sp" + "ec says the election id comes first",
    "the sp" + "ecification lists three",
    "runs on " + SUB + " 14's thread",
    "// " + SUB[0].upper() + SUB[1:] + " 3 owns the table",
]
SELF_CHECK_PASSES = [
    SEC + "s of the opaque and path-feature folders run without a RIB.",
    "// " + SEC + " of the reply went out at once and the rest later",
    "D partial_config_status_bag",
    "it is part of the walker; the parts are freed",
    "struct " + SEC + " {",
    "    void send_apply(const " + SEC + " &p, bool abort, bool reverse);",
    "        for (const " + SEC + " &p : a.parts)",
    "    std::vector<" + SEC + "> parts;",
    "        std::vector<const " + SEC + " *> kept;",
    "class Suite" + SEC + "s : public ::testing::Test {",
    "                  id = \"eth0/1.100\" [key]",
    "ERR: subinterface number Ethernet0/0/0/0.100 doesn't match",
    "rib_server_scenario_test 27 13.264",
    "    EXPECT_STREQ(out, \"2026-12-19 20:41:07.123\");",
    "        // \" 1  name (address)  0.116 ms !H\"",
    "a " + DOC + " of the reply",
    "    struct timespec ts;",
    "the format sp" + "ecifier of the line",
    "fails when a sp" + "ectrum write fails",
    "the address as " + SPECIFIED + " by the caller",
    "the port as " + SPECIFIED + " on the command line",
    "the " + SUB + " manager restarts it",
    "a sp" + "ec of the route says nothing",
]


def hits_in(line):
    return [why for why, rule in RULES if rule.search(line)]


def self_check():
    bad = []
    for line in SELF_CHECK_HITS:
        if not hits_in(line):
            bad.append("not caught: " + line)
    for line in SELF_CHECK_PASSES:
        if hits_in(line):
            bad.append("wrongly caught (%s): %s" % (", ".join(hits_in(line)), line))
    return bad


def message_hits(src):
    """The hits in the messages of the commits after MESSAGES_AFTER (none
    when that commit is not in this checkout's history)."""
    try:
        subprocess.run(["git", "-C", src, "cat-file", "-e", MESSAGES_AFTER + "^{commit}"], capture_output=True,
                       check=True)
        log = subprocess.run(["git", "-C", src, "log", "--format=%h%x00%B%x01", MESSAGES_AFTER + "..HEAD"],
                             capture_output=True, check=True).stdout.decode("utf-8", "replace")
    except (OSError, subprocess.CalledProcessError):
        return []
    found = []
    for entry in log.split("\x01"):
        if "\0" not in entry:
            continue
        commit, body = entry.strip("\n").split("\0", 1)
        for n, line in enumerate(body.splitlines(), 1):
            for why in hits_in(line):
                found.append("commit %s message line %d: %s: %s" % (commit, n, why, line.strip()[:160]))
    return found


def main():
    if "--check-text" in sys.argv[1:]:
        for n, line in enumerate(sys.stdin, 1):
            for why in hits_in(line.rstrip("\n")):
                print("%d: %s: %s" % (n, why, line.rstrip()))
        return 0
    bad = self_check()
    if bad:
        print("the rules themselves are wrong:")
        print("\n".join(bad))
        return 1
    src = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("TESSA_SRC", ".")
    try:
        out = subprocess.run(["git", "-C", src, "ls-files", "-z"], capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        print("%s is not a git checkout: nothing to scan" % src)
        return 77
    found = []
    for name in out.decode().split("\0"):
        if not name:
            continue
        try:
            with open(os.path.join(src, name), "rb") as f:
                data = f.read()
        except OSError:
            continue  # listed but not checked out (a deleted file)
        if b"\0" in data[:8192]:
            continue  # binary
        text = data.decode("utf-8", "replace")
        if not QUICK.search(text):
            continue
        for n, line in enumerate(text.splitlines(), 1):
            if QUICK.search(line):
                for why in hits_in(line):
                    found.append("%s:%d: %s: %s" % (name, n, why, line.strip()[:160]))
    found += message_hits(src)
    if found:
        print("%d line(s) point at outside document sections; say what they mean instead:" % len(found))
        print("\n".join(found))
        return 1
    print("no section references in %d tracked files" % len(out.split(b"\0")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
