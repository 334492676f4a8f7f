#!/usr/bin/env python3
"""Ratio table and plot from quarvel_bench's JSON output.

    bench/ratios.py RESULTS.json [MORE.json ...] [--plot OUT.png] [--check]

Prints a Markdown table of the module's speed over each reference, from
the medians when the run had repetitions, and the speed targets with
whether this run met them. --plot draws bytes per second against string
length; --check exits 1 when a target was missed.
"""
import argparse
import json
import sys

LENGTHS = (16, 255, 4096, 32765)
STRINGS = ("RandomStr", "RandomStrE")
THREADS = (1, 16)



def _vs_plain(fn, impl, n, bound, note=""):
    label = f"{fn} {impl} ÷ plain at {n}{note}"
    return (label, (fn, impl, n), (fn, "plain", n), bound, True)


AVX2 = " (AVX2 dispatch)"
# (label, numerator, denominator, bound, at least?) over rate keys.
TARGETS = [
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
    """Maps (function, implementation, length or threads) to bytes or items
    per second: the median aggregate where there is one, else the run."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    rates, from_median = {}, set()
    for b in data["benchmarks"]:
        is_median = b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"
        if b.get("run_type") == "aggregate" and not is_median:
            continue
        parts = b["run_name"].split("/")
        numbers = [int(p) for p in parts[2:] if p.isdigit()]
        key = (parts[0], parts[1], numbers[0] if numbers else int(b.get("threads", 1)))
        rate = b.get("bytes_per_second", b.get("items_per_second"))
        if rate is None or (key in from_median and not is_median):
            continue
        rates[key] = rate
        if is_median:
            from_median.add(key)
    return rates, data.get("context", {})


def ratio(rates, num, den):
    if num in rates and den in rates and rates[den] > 0:
        return rates[num] / rates[den]
    return None


def fmt(x):
    return "n/a" if x is None else f"{x:.2f}x"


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
        met = r is not None and (r >= bound if at_least else r <= bound)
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
            points = [(n, rates[(fn, impl, n)] / 1e6) for n in LENGTHS if (fn, impl, n) in rates]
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
    print(f"CPU: {cpu} ({context.get('num_cpus', '?')} CPUs); ratios of medians from one run\n")
    print(table(rates))
    text, missed = targets(rates)
    print("\n" + text)
    if args.plot:
        plot(rates, args.plot, cpu)
        print(f"\nplot: {args.plot}")
    return 1 if args.check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
