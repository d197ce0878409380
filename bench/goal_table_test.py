#!/usr/bin/env python3
"""The goal table reads only GOAL lines, and counts every goal it cannot read, or that no line
stated, as missed."""

import contextlib
import glob
import io
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import goal_line  # noqa: E402
import goal_table  # noqa: E402

GOALS = {"spawn": {"daemon/child": "<= 1.3"}, "pump": {"ours/c-pump": ">= 0.9", "ours/socat": "> 1"}}
# A goal judged only under conditions its run measures.
CONDITIONAL = dict(GOALS, beat={"ours/client": "<= 1.3 when kept >= 1 when wait/cpu <= 0.2"})


def shell_goal(*arguments):
    """The line bench/goal_line.sh prints for print_goal_ratio with these arguments."""
    script = '. "$0"; print_goal_ratio "$@"'
    return subprocess.run(["sh", "-c", script, os.path.join(HERE, "goal_line.sh")] + list(arguments),
                          capture_output=True, text=True, check=True).stdout


def verdicts(log, goals=GOALS):
    return {(r.benchmark, r.label): (r.met, r.why.split(":")[0]) for r in goal_table.table(log.splitlines(), goals)}


class GoalTableTest(unittest.TestCase):
    def test_verdict_per_goal(self):
        cases = [
            # (what, log, goal, expected (met, why))
            ("met", "GOAL spawn daemon/child 1.12 <= 1.3", ("spawn", "daemon/child"), (True, "")),
            ("at the bound", "GOAL spawn daemon/child 1.3 <= 1.3", ("spawn", "daemon/child"), (True, "")),
            ("missed", "GOAL pump ours/socat 1 > 1", ("pump", "ours/socat"), (False, "")),
            ("exponent", "GOAL pump ours/c-pump 1.2e+03 >= 0.9", ("pump", "ours/c-pump"), (True, "")),
            ("colour escape before it", "\x1b[0mGOAL spawn daemon/child 1.0 <= 1.3", ("spawn", "daemon/child"),
             (True, "")),
            ("n/a", "GOAL spawn daemon/child n/a <= 1.3", ("spawn", "daemon/child"), (False, "not measured")),
            ("nan", "GOAL spawn daemon/child nan <= 1.3", ("spawn", "daemon/child"), (False, "not measured")),
            ("field missing", "GOAL spawn daemon/child <= 1.3", ("spawn", "daemon/child"), (False, "unreadable")),
            ("label with a space", "GOAL spawn daemon / child 1.1 <= 1.3", ("spawn", "daemon"), (False, "unreadable")),
            ("unknown operator", "GOAL spawn daemon/child 1.1 =< 1.3", ("spawn", "daemon/child"), (False, "unreadable")),
            ("another bound", "GOAL spawn daemon/child 1.4 <= 1.5", ("spawn", "daemon/child"), (False, "stated as <= 1.5")),
            ("same bound spelt otherwise", "GOAL spawn daemon/child 1.2 <= 1.30", ("spawn", "daemon/child"), (True, "")),
            ("a goal not listed", "GOAL spawn daemon/other 0.5 <= 1.3", ("spawn", "daemon/other"),
             (False, "a goal the table does not list")),
            ("prose is not read", "daemon / child (goal <= 1.3) 1.1", ("spawn", "daemon/child"), (False, "not stated")),
            ("no line at all", "== spawn\nspawn: median 800 us", ("spawn", "daemon/child"), (False, "not stated")),
        ]
        for what, log, goal, expected in cases:
            with self.subTest(what):
                self.assertEqual(verdicts(log)[goal], expected)

    def test_a_value_just_past_its_bound_is_missed(self):
        # The goal line carries the value as measured: rounded, these would read as on the bound.
        cases = [
            # (value, op, bound, goal, met)
            (1.3049, "<=", "1.3", ("spawn", "daemon/child"), False),
            (0.8996, ">=", "0.9", ("pump", "ours/c-pump"), False),
            (1.0004, ">", "1", ("pump", "ours/socat"), True),
            (1.3, "<=", "1.3", ("spawn", "daemon/child"), True),
        ]
        for value, op, bound, (benchmark, label), met in cases:
            with self.subTest(value=value, goal=op + " " + bound):
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    goal_line.print_goal(benchmark, label, value, op, bound)
                self.assertEqual(verdicts(out.getvalue())[(benchmark, label)], (met, ""))
                # The shell comparisons' printer, given the value as a ratio, prints the same line.
                self.assertEqual(shell_goal(benchmark, label, repr(value * 8), "8", op, bound), out.getvalue())

    def test_the_shell_printer_leaves_a_ratio_it_cannot_compute_unmeasured(self):
        for numerator, denominator in [("1", "0"), ("1", ""), ("", "2"), ("12ms", "3")]:
            with self.subTest(numerator=numerator, denominator=denominator):
                self.assertEqual(verdicts(shell_goal("spawn", "daemon/child", numerator, denominator, "<=", "1.3"))
                                 [("spawn", "daemon/child")], (False, "not measured"))

    def test_a_goal_is_judged_only_under_its_conditions(self):
        goal = ("beat", "ours/client")
        cases = [
            # (what, the words after "GOAL beat ours/client", expected (met, why))
            ("met", "1.1 <= 1.3 when kept 1 >= 1 when wait/cpu 0.05 <= 0.2", (True, "")),
            ("missed", "1.5 <= 1.3 when kept 1 >= 1 when wait/cpu 0.05 <= 0.2", (False, "")),
            ("conditions in another order", "1.1 <= 1.3 when wait/cpu 0.2 <= 0.2 when kept 1 >= 1", (True, "")),
            # A value that would meet the goal is no pass when the run was outside a condition.
            ("a condition outside its bound", "1.1 <= 1.3 when kept 1 >= 1 when wait/cpu 0.21 <= 0.2",
             (False, "no verdict")),
            ("a premise that failed", "1.5 <= 1.3 when kept 0 >= 1 when wait/cpu 0.05 <= 0.2", (False, "no verdict")),
            ("a condition not measured", "1.1 <= 1.3 when kept 1 >= 1 when wait/cpu n/a <= 0.2", (False, "no verdict")),
            ("the value not measured", "n/a <= 1.3 when kept 1 >= 1 when wait/cpu 0.05 <= 0.2",
             (False, "not measured")),
            ("a laxer condition", "1.1 <= 1.3 when kept 1 >= 1 when wait/cpu 0.3 <= 0.5",
             (False, "stated as <= 1.3 when kept >= 1 when wait/cpu <= 0.5")),
            ("a condition left out", "1.1 <= 1.3 when kept 1 >= 1", (False, "stated as <= 1.3 when kept >= 1")),
            ("no conditions", "1.1 <= 1.3", (False, "stated as <= 1.3")),
            ("a condition not listed", "1.1 <= 1.3 when kept 1 >= 1 when wait/cpu 0.05 <= 0.2 when load 1 < 9",
             (False, "stated as <= 1.3 when kept >= 1 when wait/cpu <= 0.2 when load < 9")),
            ("a measure twice", "1.1 <= 1.3 when kept 1 >= 1 when kept 1 >= 1", (False, "unreadable")),
            ("a condition cut short", "1.1 <= 1.3 when kept 1 >= 1 when wait/cpu 0.05 <=", (False, "unreadable")),
            ("not \"when\"", "1.1 <= 1.3 when kept 1 >= 1 if wait/cpu 0.05 <= 0.2", (False, "unreadable")),
        ]
        for what, words, expected in cases:
            with self.subTest(what):
                self.assertEqual(verdicts("GOAL beat ours/client " + words, CONDITIONAL)[goal], expected)
        # A goal listed without conditions is missed when a line adds one.
        self.assertEqual(verdicts("GOAL spawn daemon/child 1.1 <= 1.3 when kept 1 >= 1")[("spawn", "daemon/child")],
                         (False, "stated as <= 1.3 when kept >= 1"))

    def test_the_printer_states_the_conditions_and_the_table_counts_a_goal_without_verdict_as_not_met(self):
        for kept, wait, expected in [(1, 0.05, (True, "")), (1, None, (False, "no verdict")),
                                     (0, 0.05, (False, "no verdict"))]:
            with self.subTest(kept=kept, wait=wait):
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    goal_line.print_goal("beat", "ours/client", 1.1, "<=", "1.3",
                                         when=[("kept", kept, ">=", "1"), ("wait/cpu", wait, "<=", "0.2")])
                self.assertEqual(verdicts(out.getvalue(), CONDITIONAL)[("beat", "ours/client")], expected)
        log = ("GOAL spawn daemon/child 1.1 <= 1.3\n"
               "GOAL beat ours/client 1.1 <= 1.3 when kept 0 >= 1 when wait/cpu 0 <= 0.2")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            goal_table.print_table(goal_table.table(log.splitlines(), CONDITIONAL))
        self.assertTrue(out.getvalue().endswith("1 of 4 goals met (1 without a verdict)\n"), out.getvalue())
        self.assertIn("no verdict: kept 0", out.getvalue())

    def test_a_benchmark_without_goal_lines_misses_all_its_goals(self):
        rows = goal_table.table("== spawn\nGOAL spawn daemon/child 1.1 <= 1.3\n== pump\nfailed\n".splitlines(), GOALS)
        self.assertEqual(len(rows), 3)
        self.assertEqual([(r.label, r.met) for r in rows if r.benchmark == "pump"],
                         [("ours/c-pump", False), ("ours/socat", False)])

    def test_the_count_keeps_every_goal(self):
        # Three goal lines, one of them not measured, and every other goal not stated: the count
        # is over every listed goal.
        every = sum(len(labels) for labels in goal_table.GOALS.values())
        log = "\n".join(["== daemon_spawn", "GOAL daemon_spawn daemon/fixed-reply-cxx-child 1.1 <= 1.3",
                         "== download", "GOAL download FileDownloader/curl-throughput n/a >= 0.8",
                         "GOAL download peak-rss/rss-before 1.2 <= 1.5", ""])
        with tempfile.NamedTemporaryFile("w", suffix=".log") as f:
            f.write(log)
            f.flush()
            out = subprocess.run([sys.executable, os.path.join(HERE, "goal_table.py"), f.name], capture_output=True,
                                 text=True, check=True).stdout
        self.assertTrue(out.endswith("2 of %d goals met\n" % every), out)
        self.assertIn("download: FileDownloader/curl-throughput", out)
        self.assertEqual(out.count("NO (not stated)"), every - 3, out)


class StatedGoalsTest(unittest.TestCase):
    # A goal whose name a benchmark spells one way and the table another is missed on every
    # run, however the benchmark does: read the names the benchmarks print where they are
    # written out.
    CALL = re.compile(r'\b(?:print_goal|PrintGoal|PrintGoalRatio)\(\s*"([^"\s]+)",\s*"([^"\s]+)"')
    SHELL_CALL = re.compile(r"^\s*print_goal_ratio\s+([\w./-]+)\s+([\w./-]+)\s", re.MULTILINE)

    def test_every_goal_a_benchmark_names_is_listed(self):
        stated = {}
        for path in glob.glob(os.path.join(HERE, "*")):
            if path.endswith(("_test.py", "_test.cpp")) or not path.endswith((".sh", ".py", ".cpp", ".h")):
                continue
            with open(path) as f:
                text = f.read()
            for benchmark, label in self.CALL.findall(text) + self.SHELL_CALL.findall(text):
                stated.setdefault(os.path.splitext(path)[1], set()).add((benchmark, label))
        # Each language's printer is found, so that a pattern that matches nothing cannot pass.
        self.assertEqual(sorted(stated), [".cpp", ".py", ".sh"])
        listed = {(benchmark, label) for benchmark, labels in goal_table.GOALS.items() for label in labels}
        self.assertEqual(set.union(*stated.values()) - listed, set())


if __name__ == "__main__":
    unittest.main()
