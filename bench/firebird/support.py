# SPDX-License-Identifier: MIT
"""What the Firebird benchmarks (rows.py, instructions.py) share beyond
tools/firebird/harness.py: quiet set-up steps, running a counting tool
over an engine program, and reading the tool's numbers. The benchmarks
put harness.py on the import path before they import this."""
import contextlib
import os
import subprocess
import sys

import harness as fb


@contextlib.contextmanager
def quiet():
    """Sends standard output, this process's and its children's, to
    /dev/null for the block: the set-up steps' messages are not the
    benchmark's output, which is its tables."""
    sys.stdout.flush()
    saved = os.dup(1)
    try:
        with open(os.devnull, "w") as null:
            os.dup2(null.fileno(), 1)
        yield
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(saved)


def run_group(argv, env, timeout):
    """Runs ARGV with ENV in a process group of its own, its output
    dropped, killed with its group after TIMEOUT seconds; returns its exit
    status (negative for a signal) and its standard error."""
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        fb.stop_group(process, grace=0)
        _, err = process.communicate()
        return -9, err.decode("utf-8", "replace") + f" (killed after {timeout} s)"
    return process.returncode, err.decode("utf-8", "replace")


def leading_number(text):
    """TEXT's leading digits as a number, 0 when there are none: how awk's
    %d reads a field of strace's or callgrind_annotate's listing."""
    digits = ""
    for ch in text:
        if not ch.isdigit():
            break
        digits += ch
    return int(digits) if digits else 0
