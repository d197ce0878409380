// The one line per goal that goal_table.py reads at the end of a benchmark run:
//     GOAL <benchmark> <label> <value> <op> <bound>
// benchmark and label are single words; a value that could not be measured (a contender that
// failed, a zero time) is printed as "n/a", which the table counts as missed. The value is
// printed in full: rounded, one just past its bound would read as on it, and met.
#pragma once

#include <cmath>
#include <cstdio>

inline void PrintGoal(const char* benchmark, const char* label, double value, const char* op, const char* bound)
{
    if (std::isfinite(value))
        std::printf("GOAL %s %s %.17g %s %s\n", benchmark, label, value, op, bound);
    else
        std::printf("GOAL %s %s n/a %s %s\n", benchmark, label, op, bound);
    std::fflush(stdout);
}
