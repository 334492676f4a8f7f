#!/usr/bin/env python3
"""Checks that draws which several clients fetched together are exactly the
first COUNT states of the generator from seed 0, none twice, and that each
client received its own draws in the order of the sequence.

    sequence.py COUNT FILE...

Each FILE holds one client's draws, one per line: the fraction scaled by
2^32, which is the generator's new state. The expected states come from a
stepper of our own, not from the library.
"""
import sys

MULTIPLIER = 134775813
MODULUS = 2 ** 32


def first_states(count):
    """Maps each of the first COUNT states after seed 0 to its position."""
    position, state = {}, 0
    for index in range(count):
        state = (state * MULTIPLIER + 1) % MODULUS
        position[state] = index
    return position


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    count = int(argv[1])
    position = first_states(count)
    seen = set()
    problems = []
    for name in argv[2:]:
        with open(name) as f:
            draws = [int(line) for line in f if line.strip()]
        last = -1
        for value in draws:
            index = position.get(value)
            if index is None:
                problems.append(f"{name}: {value} is not among the first {count} states")
            elif value in seen:
                problems.append(f"{name}: {value} (draw {index + 1}) came twice")
            elif index < last:
                problems.append(f"{name}: draw {index + 1} came after draw {last + 1}")
            else:
                last = index
            seen.add(value)
    if len(seen) != count:
        problems.append(f"{len(seen)} distinct draws, expected {count}")
    for line in problems[:20]:
        print(line)
    print(f"{len(seen)} distinct draws from {len(argv) - 2} clients, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
