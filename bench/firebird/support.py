# SPDX-License-Identifier: MIT
"""What the Firebird benchmarks (rows.py, instructions.py) share beyond
tools/firebird/harness.py: quiet set-up steps and reading a counting
tool's numbers."""
import contextlib
import os
import sys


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


def leading_number(text):
    """TEXT's leading digits as a number, 0 when there are none: how awk's
    %d reads a field of strace's or callgrind_annotate's listing."""
    digits = ""
    for ch in text:
        if not ch.isdigit():
            break
        digits += ch
    return int(digits) if digits else 0
