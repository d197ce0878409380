"""The one line per goal that goal_table.py reads at the end of a benchmark run:
GOAL <benchmark> <label> <value> <op> <bound>. A value that could not be measured (None, a
division by zero) is printed as "n/a", which the table counts as missed. The value is printed in
full: rounded, one just past its bound would read as on it, and met."""

import math


def print_goal(benchmark, label, value, op, bound):
    measured = value is not None and math.isfinite(value)
    print("GOAL %s %s %s %s %s" % (benchmark, label, "%.17g" % value if measured else "n/a", op, bound), flush=True)


def ratio(numerator, denominator):
    """numerator / denominator, or None when the denominator is zero."""
    return numerator / denominator if denominator else None
