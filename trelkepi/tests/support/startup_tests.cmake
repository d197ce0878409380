# Read by CTest each time it reads the tests (TEST_INCLUDE_FILES, trelkepi/tests/CMakeLists.txt):
# a test for each test of startup_test.py, named epi_startup_<TestClass>.<test> as the script's
# --list names them. A test or a class added to the script runs without a list to keep here, and
# CTest's time limit bounds each test alone, however many its class holds.
# Set by the including file: TRELK_STARTUP_CMAKE (cmake, for its "-E env"), TRELK_STARTUP_COMMAND
# (the interpreter and the script), TRELK_STARTUP_ENV (the tests' environment) and
# TRELK_STARTUP_DIR (their working folder).
set(_list ${TRELK_STARTUP_CMAKE} -E env ${TRELK_STARTUP_ENV} ${TRELK_STARTUP_COMMAND} --list)
execute_process(COMMAND ${_list} OUTPUT_VARIABLE _names RESULT_VARIABLE _status ERROR_QUIET TIMEOUT 120)
string(STRIP "${_names}" _names)
if(NOT _status EQUAL 0 OR _names STREQUAL "")
    # A list that cannot be read is one failed test instead of no tests at all. It runs the
    # listing again to show why (a traceback, say) and fails whatever that prints or answers
    # now: no start test ran.
    if(_status EQUAL 0)
        set(_why "it named no test")
    else()
        set(_why "it ended with: ${_status}")
    endif()
    add_test(epi_startup_list sh -c [[why=$1; shift; "$@"
echo "epi_startup_list: the start tests could not be listed when CTest read them ($why), so none of them ran" >&2
exit 1]] sh "${_why}" ${_list})
    set_tests_properties(epi_startup_list PROPERTIES TIMEOUT 120)
    return()
endif()
string(REPLACE "\n" ";" _names "${_names}")
foreach(_name IN LISTS _names)
    add_test(epi_startup_${_name} ${TRELK_STARTUP_COMMAND} -v ${_name})
    set_tests_properties(epi_startup_${_name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${TRELK_STARTUP_ENV}"
                         WORKING_DIRECTORY "${TRELK_STARTUP_DIR}")
endforeach()
