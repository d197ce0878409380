# The one line per goal that goal_table.py reads at the end of a benchmark run, for the shell
# comparisons (sourced, not run; goal_line.h and goal_line.py print the same line):
#     GOAL <benchmark> <label> <value> <op> <bound>
# The value is the ratio numerator / denominator, printed in full: rounded, one just past its
# bound would read as on it, and met. A ratio that cannot be computed (an operand that is not a
# number, a zero denominator) is printed as "n/a", which the table counts as missed.
#
#   . "$(dirname "$0")/goal_line.sh"
#   print_goal_ratio download FileDownloader/curl-throughput "$curl_ns" "$our_ns" '>=' 0.8

print_goal_ratio() {
    awk -v benchmark="$1" -v label="$2" -v n="$3" -v d="$4" -v op="$5" -v bound="$6" 'BEGIN {
        number = "^[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?$"
        if (n ~ number && d ~ number && d + 0 != 0)
            printf "GOAL %s %s %.17g %s %s\n", benchmark, label, n / d, op, bound
        else
            printf "GOAL %s %s n/a %s %s\n", benchmark, label, op, bound
    }'
}
