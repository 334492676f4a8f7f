#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Ratio table and plot from quarvel_bench's JSON output.

    bench/ratios.py RESULTS.json [MORE.json ...] [--plot OUT.png] [--check]

Prints a Markdown table of the module's speed over each reference: the
ratio of the medians over the rounds (repetitions), with the lowest and
highest ratio of one round to the same round of the reference, and the
speed targets (on the medians) with whether this run met them. --plot
draws bytes per second against string length; --check exits 1 when a
target was missed.
"""
import argparse
import json
import sys

LENGTHS = (8, 16, 255, 4096, 32765)
STRINGS = ("RandomStr", "RandomStrE")
THREADS = (1, 16)



def _vs_plain(fn, impl, n, bound, note=""):
    label = f"{fn} {impl} ÷ plain at {n}{note}"
    return (label, (fn, impl, n), (fn, "plain", n), bound, True)


AVX2 = " (AVX2 dispatch)"
# (label, numerator, denominator, bound, at least?) over rate keys.
TARGETS = [
    # At 8 bytes the one locked instruction costs about as much as the
    # eight plain steps, so matching the plain loop is the floor there.
    _vs_plain("RandomStr", "module", 8, 1.0),
    _vs_plain("RandomStrE", "module", 8, 1.0),
    _vs_plain("RandomStr", "module", 16, 1.3),
    _vs_plain("RandomStrE", "module", 16, 1.3),
    _vs_plain("RandomStr", "baseline", 255, 4.0),
    _vs_plain("RandomStr", "baseline", 4096, 5.0),
    _vs_plain("RandomStrE", "baseline", 255, 2.0),
    _vs_plain("RandomStrE", "baseline", 4096, 3.0),
    _vs_plain("RandomStr", "module", 4096, 9.0, AVX2),
    _vs_plain("RandomStrE", "module", 4096, 6.0, AVX2),
    # The time of a module draw over a plain one is the plain rate over the module's.
    ("GetRandom time, module ÷ plain, 1 thread",
     ("GetRandom", "plain", 1), ("GetRandom", "module", 1), 3.0, False),
    ("GetRandom throughput, module ÷ locked, 16 threads",
     ("GetRandom", "module", 16), ("GetRandom", "locked", 16), 1.2, True),
]


def load_rates(path):
    """Maps (function, implementation, length or threads) to the list of
    bytes or items per second of each round (repetition), in repetition
    order. A file with aggregates only gives its median as one round."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    rounds, medians = {}, {}
    for b in data["benchmarks"]:
        parts = b["run_name"].split("/")
        numbers = [int(p) for p in parts[2:] if p.isdigit()]
        key = (parts[0], parts[1], numbers[0] if numbers else int(b.get("threads", 1)))
        rate = b.get("bytes_per_second", b.get("items_per_second"))
        if rate is None:
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[key] = rate
            continue
        rounds.setdefault(key, []).append((b.get("repetition_index", 0), rate))
    rates = {k: [r for _, r in sorted(v)] for k, v in rounds.items()}
    for k, m in medians.items():
        rates.setdefault(k, [m])
    return rates, data.get("context", {})


def median(xs):
    xs = sorted(xs)
    mid = len(xs) // 2
    return xs[mid] if len(xs) % 2 else (xs[mid - 1] + xs[mid]) / 2


def ratio(rates, num, den):
    """The ratio of the medians over the rounds, and the lowest and highest
    ratio of one round of num over the same round of den."""
    if num not in rates or den not in rates or min(rates[den]) <= 0:
        return None
    per_round = [a / b for a, b in zip(rates[num], rates[den])]
    return median(rates[num]) / median(rates[den]), min(per_round), max(per_round)


def fmt(r):
    if r is None:
        return "n/a"
    mid, lo, hi = r
    return f"{mid:.2f}x ({lo:.2f}-{hi:.2f})"


def cpu_name():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def table(rates):
    lines = ["| Function | Length | module ÷ plain | baseline ÷ plain"
             " | module ÷ cas | baseline ÷ cas |",
             "|---|---:|---:|---:|---:|---:|"]
    for fn in STRINGS:
        for n in LENGTHS:
            cells = [fmt(ratio(rates, (fn, impl, n), (fn, ref, n)))
                     for ref in ("plain", "cas") for impl in ("module", "baseline")]
            lines.append(f"| {fn} | {n} | " + " | ".join(cells) + " |")
    lines += ["", "| GetRandom | Threads | module ÷ plain | module ÷ locked | module ÷ floor |",
              "|---|---:|---:|---:|---:|"]
    for t in THREADS:
        cells = [fmt(ratio(rates, ("GetRandom", "module", t), ("GetRandom", ref, t)))
                 for ref in ("plain", "locked", "floor")]
        lines.append(f"| throughput | {t} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def targets(rates):
    lines, missed = ["| Target | This run | Met |", "|---|---:|:---:|"], 0
    for label, num, den, bound, at_least in TARGETS:
        r = ratio(rates, num, den)
        met = r is not None and (r[0] >= bound if at_least else r[0] <= bound)
        missed += not met
        sign = "≥" if at_least else "≤"
        lines.append(f"| {label} {sign} {bound:g}x | {fmt(r)} | {'yes' if met else 'NO'} |")
    return "\n".join(lines), missed


def plot(rates, out, cpu):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    styles = {"module": ("module (run-time dispatch)", "-o"),
              "baseline": ("module, baseline x86-64", "-s"),
              "plain": ("plain loop, unsynchronised", "--^"),
              "cas": ("compare-and-swap per step", ":v")}
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.6), sharey=True)
    for ax, fn in zip(axes, STRINGS):
        for impl, (label, style) in styles.items():
            points = [(n, median(rates[(fn, impl, n)]) / 1e6) for n in LENGTHS
                      if (fn, impl, n) in rates]
            if points:
                ax.plot(*zip(*points), style, label=label)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xticks(LENGTHS)
        ax.set_xticklabels([str(n) for n in LENGTHS])
        ax.set_title(fn)
        ax.set_xlabel("string length (bytes)")
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("MB/s, one thread")
    handles, labels = axes[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=4, fontsize=8, frameon=False)
    fig.suptitle(f"Bytes written per second against string length ({cpu})", fontsize=10)
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    fig.savefig(out, dpi=110)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("results", nargs="+", help="JSON files of one run, merged")
    p.add_argument("--plot", metavar="PNG")
    p.add_argument("--check", action="store_true", help="exit 1 when a target was missed")
    args = p.parse_args()
    rates, context = {}, {}
    for path in args.results:
        more, context = load_rates(path)
        rates.update(more)
    if not rates:
        print("ratios.py: no benchmark results in " + " ".join(args.results), file=sys.stderr)
        return 1
    cpu = cpu_name()
    print(f"CPU: {cpu} ({context.get('num_cpus', '?')} CPUs); ratios of the medians from one"
          " run, in brackets the lowest and highest ratio of one round\n")
    print(table(rates))
    text, missed = targets(rates)
    print("\n" + text)
    if args.plot:
        plot(rates, args.plot, cpu)
        print(f"\nplot: {args.plot}")
    return 1 if args.check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
