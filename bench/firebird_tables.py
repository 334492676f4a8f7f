#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tables of the in-host benchmark from its raw timings.

    bench/firebird_tables.py TIMINGS.tsv

bench/firebird/rows.py writes TIMINGS.tsv and runs this on it: one line a
measurement, tab-separated, after a header line "host round measure case
value". The measures:

    select_ms, insert_ms  milliseconds of the SELECT or INSERT of one case
    pair_ms               the same of a SELECT timed in pairs, the fastest
                          of the round's repeats
    server1, serverN      rows (calls) per second of 1 and of N clients
    dataset_ms, dataset_rows, dataset_sum
                          the seeded data set, made by one attachment
                          ("one") and by N at once ("partitions"): its wall
                          time, its rows and its checksum
    keyed_dataset_ms, keyed_dataset_rows, keyed_dataset_sum
                          the same of the unique-key data set (the sum of
                          its keys)
    syscalls_NAME         system calls (all, rt_sigprocmask, rt_sigaction)
                          of one isql process counting the sample's rows
    info                  what the host's tables name: engine, load_before,
                          load_after, rows, clients, rounds, sample,
                          sections (all, or keyed: the keyed measures only)

For each host, in the order of the file, it prints the time per row of
each SELECT, then ratios taken within each round (so a change in the
machine's load touches both sides alike), summarised as the median with
the lowest and highest round, and the goals with whether this run met
them: in every round, by the median, or missed.
"""
import csv
import sys

from ratios import median

SELECTS = ("constants", "procedure floor", "procedure", "UDR scalar", "legacy", "SQL RAND()")
SERVER_CASES = ("procedure rows", "UDR GetRandom calls", "seeded rows", "constant rows")
SYSCALLS = ("all", "rt_sigprocmask", "rt_sigaction")


def load(path):
    """Maps each host, in file order, to {(measure, case, round): value}
    and its info."""
    hosts = {}
    with open(path, encoding="utf-8", newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            values, info = hosts.setdefault(row["host"], ({}, {}))
            if row["measure"] == "info":
                info[row["case"]] = row["value"]
            else:
                v = row["value"]
                # Whole numbers stay exact (the data set's checksums pass 2^53).
                number = int(v) if v.lstrip("-").isdigit() else float(v)
                values[row["measure"], row["case"], int(row["round"])] = number
    return hosts


def summary(label, ratios, goal=None, at_least=True):
    """One line: LABEL, the median [min - max] of the per-round RATIOS and
    the verdict on GOAL (at least or at most)."""
    if not ratios:
        return f"  {label:<52} not measurable"
    mid, lo, hi = median(ratios), min(ratios), max(ratios)
    verdict = ""
    if goal is not None:
        worst = lo if at_least else hi
        met = (lambda x: x >= goal) if at_least else (lambda x: x <= goal)
        word = "met in every round" if met(worst) else ("met by the median" if met(mid) else "missed")
        shown = f"{goal:.2f}".rstrip("0")
        shown += "0" if shown.endswith(".") else ""
        verdict = f"  goal {'>=' if at_least else '<='} {shown}: {word}"
    return f"  {label:<52} {mid:7.2f}  [{lo:.2f} - {hi:.2f}]{verdict}"


def host_tables(host, values, info):
    rounds = range(1, int(info["rounds"]) + 1)
    rows, clients = int(info["rows"]), info["clients"]
    selects = [c for c in SELECTS if ("select_ms", c, 1) in values]
    inserts = [c for c in selects if ("insert_ms", c, 1) in values and c != "constants"]
    others = [c for c in ("UDR scalar", "legacy", "SQL RAND()") if c in selects]

    def per_round(f):
        """f(round) for each round where it can be taken (a zero divisor cannot)."""
        out = []
        for i in rounds:
            try:
                out.append(f(i))
            except ZeroDivisionError:
                pass
        return out

    def us(measure, case, i):
        return values[measure, case, i] * 1000 / rows

    out = [f"\n{host}: Firebird {info['engine']} (embedded and SuperServer)",
           f"machine: {info['load_before']} before the rounds, {info['load_after']} after",
           f"\n{len(rounds)} rounds; ratios per round, shown as median [min - max]"]
    if info.get("sections") == "keyed":
        return "\n".join(out + keyed_tables(values, info, rows, per_round))
    out.append(f"\nSELECT of {rows} rows of (number, 5..9-letter string), us per row, median of rounds")
    for case in selects:
        out.append(f"  {case:<20} {median(per_round(lambda i: us('select_ms', case, i))):8.3f}")
    fetch = median(per_round(lambda i: us("select_ms", "procedure", i) - us("select_ms", "procedure floor", i)))
    out.append(f"  {'procedure - floor':<20} {fetch:8.3f}  (the draws and the string: the rest is the engine's fetch)")

    def net(case, i):
        return us("select_ms", case, i) - us("select_ms", "constants", i)

    def positive(x):
        if x <= 0:
            raise ZeroDivisionError
        return x

    out.append("\nSELECT, net cost per row (minus the constant rows' cost) against the procedure's")
    for case in others:
        goal = 4 if case == "UDR scalar" else None
        out.append(summary(f"{case} net / procedure net",
                           per_round(lambda i: net(case, i) / positive(net("procedure", i))), goal))
    out.append("\nSELECT, whole statement against the procedure's")
    for case in others:
        out.append(summary(f"{case} / procedure", per_round(
            lambda i: values["select_ms", case, i] / values["select_ms", "procedure", i])))
    out.append(f"\nINSERT of {rows} rows, against inserting {rows} constant rows")
    for case in inserts:
        goal = 1.3 if case == "procedure" else None
        out.append(summary(f"INSERT {case} / INSERT constants", per_round(
            lambda i: values["insert_ms", case, i] / values["insert_ms", "constants", i]), goal, False))

    many = f"server{clients}"
    out.append(f"\nPrivate SuperServer, {rows} rows or calls per client, total per second")
    server_cases = [c for c in SERVER_CASES if ("server1", c, 1) in values]
    for case in server_cases:
        one = median(per_round(lambda i: values["server1", case, i]))
        all_ = median(per_round(lambda i: values[many, case, i]))
        out.append(f"  {case:<20}  1 client {one:12.0f}/s   {clients} clients {all_:12.0f}/s   (medians)")
    for case in server_cases:
        out.append(summary(f"{case}: {clients} clients / 1 client", per_round(
            lambda i: values[many, case, i] / values["server1", case, i])))
    out.append(summary(f"{clients} clients: procedure rows/s / GetRandom calls/s", per_round(
        lambda i: values[many, "procedure rows", i] / values[many, "UDR GetRandom calls", i]), 3))
    if "constant rows" in server_cases:
        out.append(summary(f"{clients} clients: seeded rows/s / constant rows/s", per_round(
            lambda i: values[many, "seeded rows", i] / values[many, "constant rows", i]), 0.5))
        out.append(summary(f"{clients} clients: procedure rows/s / constant rows/s", per_round(
            lambda i: values[many, "procedure rows", i] / values[many, "constant rows", i])))
    out.extend(seeded_tables(values, info, rows, per_round))
    out.extend(keyed_tables(values, info, rows, per_round))

    strace = [c for (m, c, _) in values if m == "syscalls_all" and c != "constants"]
    if strace:
        sample = int(info["sample"])
        out.append(f"\nSystem calls per row of {sample}, minus those of {sample} rows of constants"
                   " (strace -c -f on the embedded isql)")
        out.append(f"  {'':<22} {'all':>10} {'rt_sigprocmask':>16} {'rt_sigaction':>14}")
        for case in strace:
            cells = [(values[f"syscalls_{s}", case, 1] - values[f"syscalls_{s}", "constants", 1]) / sample
                     for s in SYSCALLS]
            out.append(f"  {case:<22} {cells[0]:10.2f} {cells[1]:16.2f} {cells[2]:14.2f}")
    return "\n".join(out)


def seeded_tables(values, info, rows, per_round):
    """The seeded rows and keyed values of one host: the pairs, timed in
    one attachment, and the data set made in partitions."""
    if ("pair_ms", "seeded", 1) not in values:
        return []

    def pair(case, i):
        return values["pair_ms", case, i]

    def us(case, i):
        return pair(case, i) * 1000 / rows

    def mid(f):
        return median(per_round(f))

    out = [f"\nSeeded rows and keyed values, one attachment, {rows} rows or calls, whole statement"
           " (fastest of each round's repeats)",
           f"  {'SeededRowsE':<20} {mid(lambda i: us('seeded', i)):8.3f} us per row",
           f"  {'RandomRowsE':<20} {mid(lambda i: us('procedure', i)):8.3f} us per row",
           f"  {'skip of ' + str(rows) + ' rows':<20} {mid(lambda i: pair('seeded skip', i)):8.0f} ms",
           f"  {'GetRandomAt':<20} {mid(lambda i: us('GetRandomAt calls', i)):8.3f} us per call",
           f"  {'GetRandom':<20} {mid(lambda i: us('GetRandom calls', i)):8.3f} us per call",
           summary("SeededRowsE / RandomRowsE, per row", per_round(
               lambda i: pair("seeded", i) / pair("procedure", i)), 1.05, False),
           summary(f"skipping {rows} rows / fetching them", per_round(
               lambda i: pair("seeded skip", i) / pair("seeded", i)), 0.05, False),
           summary("GetRandomAt / GetRandom, per call", per_round(
               lambda i: pair("GetRandomAt calls", i) / pair("GetRandom calls", i)), 1.1, False),
           summary("GetRandomAt(42, 7, 0) / GetRandom(0), per call", per_round(
               lambda i: pair("GetRandomAt constants", i) / pair("GetRandom calls", i)))]
    if ("dataset_ms", "one", 0) in values:
        parts = int(info["clients"])
        one_rows, many_rows = (values["dataset_rows", w, 0] for w in ("one", "partitions"))
        one_sum, many_sum = (values["dataset_sum", w, 0] for w in ("one", "partitions"))
        same = "equal" if (one_rows, one_sum) == (many_rows, many_sum) else "DIFFERENT"
        out += [f"\nA data set of {one_rows} seeded rows (SeededRowsE(7, ..., 0, 5, 10)), checksummed in the engine",
                f"  one attachment, every row                  {values['dataset_ms', 'one', 0] / 1000:8.2f} s",
                f"  {parts} attachments at once, {parts} partitions      {values['dataset_ms', 'partitions', 0] / 1000:8.2f} s",
                f"  rows and checksum: one attachment {one_rows} {one_sum}, partitions {many_rows} {many_sum}: {same}"]
    return out


KEYED = ("PermuteAt", "InSample", "GetRandomNormalAt")


def keyed_tables(values, info, rows, per_round):
    """The keyed routines against GetRandomAt, per call, timed as the
    seeded pairs; and the unique-key data set made in partitions."""
    if ("pair_ms", "PermuteAt calls", 1) not in values:
        return []

    def pair(case, i):
        return values["pair_ms", case, i]

    out = [f"\nKeyed routines, one attachment, {rows} calls, whole statement"
           " (fastest of each round's repeats)"]
    for name in ("GetRandomAt",) + KEYED:
        us = median(per_round(lambda i: pair(f"{name} calls", i) * 1000 / rows))
        out.append(f"  {name:<20} {us:8.3f} us per call")
    for name in KEYED:
        out.append(summary(f"{name} / GetRandomAt, per call", per_round(
            lambda i: pair(f"{name} calls", i) / pair("GetRandomAt calls", i)), 1.5, False))
    if ("keyed_dataset_ms", "one", 0) in values:
        parts = int(info["clients"])
        rows_one, rows_many = (values["keyed_dataset_rows", w, 0] for w in ("one", "partitions"))
        sum_one, sum_many = (values["keyed_dataset_sum", w, 0] for w in ("one", "partitions"))
        ms_one, ms_many = (values["keyed_dataset_ms", w, 0] for w in ("one", "partitions"))
        every_key = rows_one * (rows_one - 1) // 2
        same = ("equal, and the sum of 0 .. n - 1" if (rows_one, sum_one) == (rows_many, sum_many)
                and sum_one == every_key else "DIFFERENT")
        out += [f"\nA unique-key data set of {rows_one} rows (PermuteAt(7, row_num - 1, {rows_one}) of"
                " SeededRowsE(7, ..., 0, 5, 10)), keys counted and summed in the engine",
                f"  one attachment, every row              {ms_one / 1000:8.2f} s"
                f" {rows_one / (ms_one / 1000):12.0f} rows/s",
                f"  {parts} attachments at once, {parts} partitions  {ms_many / 1000:8.2f} s"
                f" {rows_many / (ms_many / 1000):12.0f} rows/s",
                f"  rows and sum: one attachment {rows_one} {sum_one}, partitions {rows_many} {sum_many}: {same}"]
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    hosts = load(sys.argv[1])
    if not hosts:
        print(f"firebird_tables.py: no timings in {sys.argv[1]}", file=sys.stderr)
        return 1
    for host, (values, info) in hosts.items():
        print(host_tables(host, values, info))
    return 0


if __name__ == "__main__":
    sys.exit(main())
