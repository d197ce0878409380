// A test run again in a child process of its own program (in another environment, as another
// user, in a namespace of its own): the filter that selects the running test by the name
// GoogleTest knows it by, and the child's verdict read from its output. The child's exit status
// alone does not say that it ran the test: a filter that names no test, or a test that skips
// there, ends 0 all the same.
#pragma once

#include <gtest/gtest.h>

#include <string>

/// "--gtest_filter=<suite>.<test>" of the test that runs now.
inline std::string currentTestFilter()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
}

/// Whether a child's output shows that it ran one test and that this test passed.
inline bool ranOnePassingTest(const std::string& output)
{
    return output.find("[  PASSED  ] 1 test.\n") != std::string::npos;
}
