#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the module's inverse distribution functions against mpmath.

Runs the program named (tests/distribution_points.cpp), which prints k and
the module's normal and exponential values of k in hex, and computes each
exactly enough with mpmath at 40 digits: the normal value of k is
sqrt(2) * erfinv(2p - 1) at p = (k + 1/2) * 2^-53, the exponential value
-log((k + 1) * 2^-53). Prints the largest relative error of each (and where)
and fails when one exceeds the bound below, or when the program printed
fewer than 10,000 distinct points.
"""
import subprocess
import sys

import mpmath

# The largest relative error allowed: a few units in the last place of a
# double (2^-52 is 2.2e-16).
BOUND = 1e-15


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: distributions_reference.py DISTRIBUTION_POINTS_PROGRAM")
    mpmath.mp.dps = 40
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    worst = {"normal": (0, None), "exponential": (0, None)}
    points = set()
    for line in out.splitlines():
        k_text, normal_hex, exponential_hex = line.split()
        k = int(k_text)
        p = mpmath.mpf(2 * k + 1) / mpmath.mpf(2) ** 54
        exact = {
            "normal": mpmath.sqrt(2) * mpmath.erfinv(2 * p - 1),
            "exponential": -mpmath.log(mpmath.mpf(k + 1) / mpmath.mpf(2) ** 53),
        }
        got = {"normal": float.fromhex(normal_hex), "exponential": float.fromhex(exponential_hex)}
        for name in got:
            if exact[name] == 0:
                error = abs(got[name])
            else:
                error = float(abs((mpmath.mpf(got[name]) - exact[name]) / exact[name]))
            if error > worst[name][0]:
                worst[name] = (error, k)
        points.add(k)
    failed = len(points) < 10000
    print(f"{len(points)} distinct points")
    for name, (error, k) in worst.items():
        ok = error <= BOUND
        failed |= not ok
        print(f"{'ok  ' if ok else 'FAIL'} {name}: largest relative error {error:.3e} "
              f"({error / 2 ** -53:.2f} half-units in the last place), at k = {k}; bound {BOUND:g}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
