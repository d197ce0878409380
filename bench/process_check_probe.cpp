// One process check per run, as the daemon does it per request: lists the processes and
// evaluates the expression given as the first argument. Exit status 0 when it holds.
#include <cstring>
#include <vector>

#include "ProcessChecker.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    ProcessChecker checker(std::vector<char>(argv[1], argv[1] + std::strlen(argv[1])));
    return checker.Run() ? 0 : 1;
}
