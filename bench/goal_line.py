"""The one line per goal that goal_table.py reads at the end of a benchmark run:
GOAL <benchmark> <label> <value> <op> <bound> [when <measure> <value> <op> <bound>]...
A value that could not be measured (None, a division by zero) is printed as "n/a", which the
table counts as missed. The value is printed in full: rounded, one just past its bound would
read as on it, and met.
Each "when" states a condition the verdict holds under only (the competition for the CPU the
run measured, a premise of the comparison), as measured in the same run: the table states no
verdict on a goal whose run measured a condition outside its bound, or could not measure it,
and counts that goal as not met."""

import math


def _number(value):
    return "%.17g" % value if value is not None and math.isfinite(value) else "n/a"


def print_goal(benchmark, label, value, op, bound, when=()):
    """when: the conditions of the verdict, (measure, value, op, bound) each."""
    line = "GOAL %s %s %s %s %s" % (benchmark, label, _number(value), op, bound)
    for measure, measured, condition_op, condition_bound in when:
        line += " when %s %s %s %s" % (measure, _number(measured), condition_op, condition_bound)
    print(line, flush=True)


def ratio(numerator, denominator):
    """numerator / denominator, or None when the denominator is zero."""
    return numerator / denominator if denominator else None
