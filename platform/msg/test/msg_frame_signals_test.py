#!/usr/bin/env python3
"""Fuzzes the channel frames for two seconds while signals keep arriving.

libFuzzer's own timer signal (SIGALRM, handled without SA_RESTART) cuts
short whatever blocking call it lands in, as it does every few minutes in
a long run: a wait on the server that took such a return for a hang
stopped the run with no fault in the server. Every blocking call on the
way (the harness's, the client library's and the server's) has to carry
on after one.

Usage: msg_frame_signals_test.py <msg_frame_fuzz> <corpus>
"""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time


def main():
    fuzzer, corpus = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        # New inputs go to the first folder, so the corpus stays as it is.
        p = subprocess.Popen([fuzzer, "-max_total_time=2", "-print_final_stats=1",
                              "-artifact_prefix=" + work + "/", work, corpus],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        log = []
        ready = threading.Event()

        def read():
            for line in p.stderr:
                log.append(line)
                # From here libFuzzer handles the signal; before, it would end the run.
                if "INITED" in line:
                    ready.set()
            ready.set()

        reader = threading.Thread(target=read)
        reader.start()
        ready.wait(120)
        sent = 0
        while p.poll() is None:
            try:
                os.kill(p.pid, signal.SIGALRM)
                sent += 1
            except ProcessLookupError:
                break
            time.sleep(0.002)
        rc = p.wait()
        reader.join()
        runs = [l for l in log if "number_of_executed_units" in l]
        print(f"{sent} signals, rc {rc}, {runs[0].strip() if runs else 'no runs'}")
        if rc != 0 or not runs:
            sys.stdout.write("".join(log[-40:]))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
