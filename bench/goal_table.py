#!/usr/bin/env python3
"""Reads the output of bench/run-all and prints one table of every goal: its value, the goal and
whether it is met. Every benchmark states each of its goals on one line of its own,

    GOAL <benchmark> <label> <value> <op> <bound> [when <measure> <value> <op> <bound>]...

(one word each; op is one of <= >= < >; value "n/a" when it could not be measured), and this
table reads nothing else. GOALS lists every goal: one that no line stated (its benchmark
failed, stopped early or printed none), a line that cannot be read, a value that is not a
number, a goal stated with another bound and one that GOALS does not list all count as
missed, so the table never gets shorter than GOALS nor quietly laxer.
A goal's "when" conditions are those its verdict holds under, measured in the same run (the
competition for the CPU, a premise of the comparison): a goal whose run measured one outside
its bound, or could not measure one, gets no verdict, which counts as not met. GOALS lists
them with the goal, and a line that states other conditions, or other bounds for them, is
missed like one with another bound."""

import math
import operator
import re
import sys

# Every goal the benchmarks state: benchmark -> {label: goal}.
GOALS = {
    "cold_start": {"refusal/minimal-qt-time": "<= 1.5", "refusal/minimal-qt-rss": "<= 2",
                   "hand-over/minimal-qt-time": "<= 1.5", "hand-over/minimal-qt-rss": "<= 2"},
    "daemon_spawn": {"daemon/fixed-reply-cxx-child": "<= 1.3"},
    "download": {"FileDownloader/curl-throughput": ">= 0.8", "peak-rss/rss-before": "<= 1.5"},
    "epchecker_version": {"EPChecker/raw-exchange": "<= 1.2"},
    "file_check_bench": {"file-check/md5sum-speed": ">= 0.9"},
    "file_log_bench": {"log-line/plain-write-speed": ">= 0.5"},
    "hdlc_codec_bench": {"%s-%s/plain-speed" % (what, pattern): ">= 3" if pattern == "random" else ">= 2"
                         for pattern in ("random", "lcp_control", "all_7e") for what in ("encode", "decode")},
    "launch_to_last_post": {"inspection/floor-time": "<= 1.5"},
    "md5_bench": {"GetFileDigest/openssl-dgst-speed": ">= 0.9"},
    "process_check": {"check/pgrep-time": "<= 1"},
    "profile_memory": {"profile-peak-growth/size": "<= 1.5", "answer-peak-growth/size": "<= 1.5"},
    "recurring_cpu": {"daemon-cpu/wall-time": "< 0.005",
                      "cpu-per-beat/kept-read-client": "<= 1.3 when found-process-kept >= 1 when load-average <= 4 "
                                                       "when cpu-wait/cpu <= 0.7"},
    "tls_channel": {"ours/plain-reader-throughput": ">= 0.8"},
    "tunnel_pump": {"UTunnel/c-pump-8k-throughput": ">= 0.9", "UTunnel/c-pump-1500-byte-writes": ">= 0.9",
                    "UTunnel/c-pump-8192-byte-writes": ">= 0.9", "UTunnel/socat-throughput": "> 1"},
    "tunnel_ppp": {"ppp/plain-relay-throughput": ">= 0.6"},
    "tunnel_tie": {"tie/socat-throughput": "> 1"},
    "verify_signature": {"VerifySignature/openssl-dgst-speed": ">= 0.9"},
}

COMPARE = {"<=": operator.le, ">=": operator.ge, "<": operator.lt, ">": operator.gt}
NUMBER = re.compile(r"[-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?$")
# A benchmark program's console colours can leave an escape sequence before a line.
ESCAPE = re.compile(r"\x1b\[[0-9;]*m")


class Row:
    """One goal of the table: what was read, and the verdict (none when a condition of the goal
    was not met)."""

    def __init__(self, benchmark, label, goal, value=None, met=False, why="", judged=True, under=""):
        self.benchmark, self.label, self.goal, self.value, self.met, self.why = benchmark, label, goal, value, met, why
        self.judged, self.under = judged, under


def parse_goal(words):
    """(op, bound, {measure: (op, bound)}) of the words "<op> <bound> [when <measure> <op> <bound>]...",
    or None when they are not that."""
    if len(words) < 2 or len(words) % 4 != 2 or any(words[i] != "when" for i in range(2, len(words), 4)):
        return None
    pairs = [tuple(words[i:i + 2]) for i in range(0, len(words), 4)]
    if any(op not in COMPARE or not NUMBER.match(bound) for op, bound in pairs):
        return None
    conditions = {words[i]: (op, float(bound)) for i, (op, bound) in zip(range(3, len(words), 4), pairs[1:])}
    if len(conditions) != len(pairs) - 1:
        return None
    return pairs[0][0], float(pairs[0][1]), conditions


def same_goal(a, b):
    return parse_goal(a.split()) == parse_goal(b.split())


def read_goal(line, goals):
    """The Row of one GOAL line (without its line end), judged against goals."""
    fields = line.split()
    benchmark = fields[1] if len(fields) > 1 else "?"
    label = fields[2] if len(fields) > 2 else "?"
    expected = goals.get(benchmark, {}).get(label)
    # After the value, "<op> <bound>" and per condition "when <measure> <value> <op> <bound>":
    # the goal as GOALS spells it is those words without the conditions' values.
    spelt = fields[4:6] + [word for i in range(6, len(fields), 5) for word in fields[i:i + 2] + fields[i + 3:i + 5]]
    measured = fields[8:len(fields):5]
    if len(fields) < 6 or (len(fields) - 6) % 5 != 0 or parse_goal(spelt) is None:
        return Row(benchmark, label, expected or "", why="unreadable: %s" % line)
    value, goal = fields[3], " ".join(spelt)
    if expected is None:
        return Row(benchmark, label, goal, why="a goal the table does not list")
    if not same_goal(goal, expected):
        return Row(benchmark, label, expected, why="stated as %s" % goal)
    if not NUMBER.match(value) or not math.isfinite(float(value)):
        return Row(benchmark, label, goal, why="not measured: %s" % value)
    _, _, conditions = parse_goal(spelt)
    under = []
    for measure, condition_value in zip(conditions, measured):
        op, bound = conditions[measure]
        number = NUMBER.match(condition_value) and math.isfinite(float(condition_value))
        if not number or not COMPARE[op](float(condition_value), bound):
            shown = "%.3g" % float(condition_value) if number else condition_value
            return Row(benchmark, label, goal, float(value), judged=False,
                       why="no verdict: %s %s, judged when %s %g" % (measure, shown, op, bound))
        under.append("%s %.3g" % (measure, float(condition_value)))
    return Row(benchmark, label, goal, float(value), COMPARE[fields[4]](float(value), float(fields[5])),
               under=", ".join(under))


def table(lines, goals=None):
    """Every goal stated in lines, in their order, then every goal of goals that none stated."""
    goals = GOALS if goals is None else goals
    rows = []
    for line in lines:
        line = ESCAPE.sub("", line).strip()
        if line == "GOAL" or line.startswith("GOAL "):
            rows.append(read_goal(line, goals))
    stated = {(row.benchmark, row.label) for row in rows}
    for benchmark, labels in goals.items():
        for label, goal in labels.items():
            if (benchmark, label) not in stated:
                rows.append(Row(benchmark, label, goal, why="not stated"))
    return rows


def print_table(rows):
    width = max([len(r.benchmark) + len(r.label) + 2 for r in rows] + [20])
    print("%-*s %10s  %-8s %s" % (width, "benchmark: goal", "value", "goal", "met"))
    for r in rows:
        value = "-" if r.value is None else "%.3g" % r.value
        verdict = ("yes" if r.met else "NO" + (" (%s)" % r.why if r.why else "")) if r.judged else r.why
        if r.under:
            verdict += " (at %s)" % r.under
        print("%-*s %10s  %-8s %s" % (width, "%s: %s" % (r.benchmark, r.label), value, " ".join(r.goal.split()[:2]),
                                      verdict))
    unjudged = sum(not r.judged for r in rows)
    print("%d of %d goals met%s" % (sum(r.met for r in rows), len(rows),
                                    " (%d without a verdict)" % unjudged if unjudged else ""))


def main():
    print_table(table(open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin))


if __name__ == "__main__":
    main()
