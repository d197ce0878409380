# The desktop program's Qt side: the Qt 5 modules it links and the helpers that register its
# tests. Included from the top-level CMakeLists after the other helpers.
# Qt's D-Bus module is the program's only way to the bus: a start leaves the bus at once on a
# connection of its own (trelk/qt/LinuxService.cpp), so the bus library below it is not linked.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network DBus Test)

# Where the Qt tests are built: the daemon is copied there too, because the desktop classes
# start it from their own program folder (QCoreApplication::applicationDirPath).
set(TRELK_QT_TEST_DIR ${CMAKE_BINARY_DIR}/trelkepi/tests)

# trelk_add_qt_test(<name> SOURCES <files...> [LIBS <libs...>] [DEFINES <defs...>]
#                   [DIR <folder>] [WRAPPER <command...>] [AS_TEST_USER] [WHOLE [PARTS <prefix...>]])
# One GoogleTest executable over the desktop library whose main builds the QApplication on the
# offscreen platform (trelkepi/tests/support/QtTestMain.cpp). Any directory may call it.
# DIR builds it into another folder than the real daemon's; WRAPPER runs it (and lists its
# tests) through a command; AS_TEST_USER through trelkepi/tests/support/run-as-user.sh, as an
# unprivileged user (with the test signing key, when there is one), inside WRAPPER when both
# are given. Each test of the program is a test of its own for CTest, run in a process of its
# own; WHOLE makes the program one test instead, for a table whose rows cost little beside the
# process and its WRAPPER (a display server, say), which each process would start anew. PARTS
# cuts such a table into one test per prefix, <name>_<prefix>, each a process of its own that
# runs the rows whose names (the last part of a parameterised test's name) begin with
# "<prefix>_": parts that CTest runs side by side, so that a loaded machine gives the whole
# table its share of every processor instead of one process its share of one. A part that
# runs no row fails. A last part, <name>_others, runs every row that no prefix names: a row
# added under a new name runs there until a part of its own is named, instead of nowhere.
function(trelk_add_qt_test name)
    cmake_parse_arguments(ARG "AS_TEST_USER;WHOLE" "DIR" "SOURCES;LIBS;DEFINES;WRAPPER;PARTS" ${ARGN})
    if(ARG_AS_TEST_USER)
        list(APPEND ARG_WRAPPER ${PROJECT_SOURCE_DIR}/trelkepi/tests/support/run-as-user.sh)
        if(TRELK_TEST_SIGNING_KEY)
            list(APPEND ARG_WRAPPER --key ${TRELK_TEST_SIGNING_KEY})
        endif()
    endif()
    if(NOT ARG_DIR)
        set(ARG_DIR ${TRELK_QT_TEST_DIR})
    endif()
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES
        AUTOMOC ON
        RUNTIME_OUTPUT_DIRECTORY ${ARG_DIR})
    if(ARG_WRAPPER)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_WRAPPER}")
    endif()
    target_link_libraries(${name} PRIVATE trelkepi_qt_test_main ${ARG_LIBS})
    target_compile_options(${name} PRIVATE ${TRELK_TEST_COMPILE_OPTIONS})
    target_compile_definitions(${name} PRIVATE
        TRELK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
        TRELK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TRELK_BINARY_DIR="${CMAKE_BINARY_DIR}"
        TRELK_CLIENT_DATA_KEY_HEX="${TRELK_CLIENT_DATA_KEY}"
        TRELK_GATEWAY_SIMULATOR="${PROJECT_SOURCE_DIR}/tools/gateway_simulator.py"
        ${ARG_DEFINES})
    if(TRELK_TEST_SIGNING_KEY)
        target_compile_definitions(${name} PRIVATE
            TRELK_TEST_SIGNING_KEY="${TRELK_TEST_SIGNING_KEY}"
            TRELK_TEST_SIGNING_CERT="${TRELK_TEST_SIGNING_CERT}")
    endif()
    if(TARGET trelkepi_test_daemon)
        add_dependencies(${name} trelkepi_test_daemon)
    endif()
    # The test user reaches a checkout in a 0700 folder only inside scripts/host-untouched: a
    # test run as that user has its list read when ctest runs there; any other, by the build.
    set(discovery_mode POST_BUILD)
    if(ARG_AS_TEST_USER)
        set(discovery_mode PRE_TEST)
    endif()
    if(ARG_WHOLE)
        # A target named as the command runs through its CROSSCOMPILING_EMULATOR (WRAPPER).
        if(NOT ARG_PARTS)
            add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
            set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        endif()
        foreach(part IN LISTS ARG_PARTS)
            add_test(NAME ${name}_${part} COMMAND ${name} --gtest_filter=*/${part}_*
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
            # GoogleTest passes a filter that matches nothing: a part named after no row fails.
            set_tests_properties(${name}_${part} PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                                 FAIL_REGULAR_EXPRESSION "\\] 0 tests from 0 test suites ran")
            list(APPEND named "*/${part}_*")
        endforeach()
        if(ARG_PARTS)
            # Usually empty, which passes.
            list(JOIN named ":" named)
            add_test(NAME ${name}_others COMMAND ${name} --gtest_filter=*-${named}
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
            set_tests_properties(${name}_others PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        endif()
        return()
    endif()
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_MODE ${discovery_mode}
        DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# trelk_add_qt_test_dir(<prefix> [LIBS <libs...>] [EXCEPT <files...>])
# trelk_add_qt_test for each *_test.cpp of the calling directory, named <prefix>_<file>; the
# files named after EXCEPT are left to an explicit trelk_add_qt_test.
function(trelk_add_qt_test_dir prefix)
    cmake_parse_arguments(ARG "" "" "LIBS;EXCEPT" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(src ${tests})
        get_filename_component(base ${src} NAME_WE)
        get_filename_component(file ${src} NAME)
        if(file IN_LIST ARG_EXCEPT)
            continue()
        endif()
        trelk_add_qt_test(${prefix}_${base} SOURCES ${src} LIBS ${ARG_LIBS})
    endforeach()
endfunction()
