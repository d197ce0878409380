#!/usr/bin/env python3
"""Reads the output of bench/run-all and prints one table: every result that states a goal,
its ratio, the goal and whether it is met. A result line carries its goal in parentheses,
"(goal >= 0.9)" or, for two figures on one line, "(goal <= 1.5, <= 2)"; the figure is the
number after the parentheses, else the last one (or the last ones marked "x") before them."""

import operator
import re
import sys

COMPARE = {"<=": operator.le, ">=": operator.ge, "<": operator.lt, ">": operator.gt}
GOAL = re.compile(r"\(([^()]*\bgoal\b[^()]*)\)")
LIMIT = re.compile(r"(<=|>=|<|>)\s*([0-9]*\.?[0-9]+)")
NUMBER = re.compile(r"(?<![\w.])x?([0-9]*\.?[0-9]+(?:e[-+]?[0-9]+)?)(?![\w.])")
MARKED = re.compile(r"(\w+)\s+x([0-9]*\.?[0-9]+)")
# A benchmark program's console colours can leave an escape sequence before a result line.
ESCAPE = re.compile(r"\x1b\[[0-9;]*m")


def results(lines):
    benchmark = ""
    for line in lines:
        line = ESCAPE.sub("", line.rstrip("\n"))
        if line.startswith("== "):
            benchmark = line[3:]
            continue
        found = GOAL.search(line)
        if not found:
            continue
        limits = LIMIT.findall(found.group(1))
        before, after = line[:found.start()], line[found.end():]
        label = re.sub(r"^ratio\s+", "", before).strip()
        values = NUMBER.findall(after)
        if values and limits:
            yield benchmark, label, float(values[0]), limits[0]
            continue
        marked = MARKED.findall(before)
        if len(marked) >= len(limits) > 1:
            # The label is the line's first column; the measured figures follow it.
            head = re.split(r"\s{2,}", before.strip())[0]
            for (what, value), limit in zip(marked[-len(limits):], limits):
                yield benchmark, "%s, %s" % (head, what), float(value), limit
            continue
        values = NUMBER.findall(before)
        if values and limits:
            label = re.sub(r"[:\s]*(ratio)?[:\s]*x?[0-9.e+-]+\s*$", "", label).strip()
            yield benchmark, label, float(values[-1]), limits[0]


def main():
    rows = list(results(open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin))
    width = max([len(b) + len(l) + 2 for b, l, _, _ in rows] + [20])
    print("%-*s %10s  %-8s %s" % (width, "benchmark: result", "ratio", "goal", "met"))
    missed = 0
    for benchmark, label, value, (op, bound) in rows:
        met = COMPARE[op](value, float(bound))
        missed += not met
        print("%-*s %10.3g  %-8s %s" % (width, "%s: %s" % (benchmark, label), value, op + " " + bound,
                                         "yes" if met else "NO"))
    print("%d of %d goals met" % (len(rows) - missed, len(rows)))


if __name__ == "__main__":
    main()
