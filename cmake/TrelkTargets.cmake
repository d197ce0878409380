# Helpers shared by every module's CMakeLists.

# Tests, fuzz replays and benchmarks hand the log and the formatter raw texts as formats on
# purpose; the release flags' -Werror=format-security is for the programs.
set(TRELK_TEST_COMPILE_OPTIONS -Wno-format-security)

# common/tests/support/ScratchFolder.h, header-only, for the test programs and the benchmarks:
# it leaves its folder to scripts/remove-when-closed should the program end without removing it.
add_library(trelkscratchfolder INTERFACE)
target_include_directories(trelkscratchfolder INTERFACE ${PROJECT_SOURCE_DIR}/common/tests)
target_compile_definitions(trelkscratchfolder INTERFACE
    TRELK_REMOVE_WHEN_CLOSED="${PROJECT_SOURCE_DIR}/scripts/remove-when-closed")

# trelk_add_test_dir(<prefix> LIBS <libs...>)
# One GoogleTest executable per *_test.cpp in the calling directory, named <prefix>_<file>,
# each with the test-support library (common/Tunnel/tests/support).
function(trelk_add_test_dir prefix)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(src ${tests})
        get_filename_component(name ${src} NAME_WE)
        set(target ${prefix}_${name})
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} trelktestsupport GTest::gtest_main GTest::gmock)
        target_compile_options(${target} PRIVATE ${TRELK_TEST_COMPILE_OPTIONS})
        target_compile_definitions(${target} PRIVATE
            TRELK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
            TRELK_BINARY_DIR="${CMAKE_BINARY_DIR}")
        if(TRELK_TEST_SIGNING_KEY)
            target_compile_definitions(${target} PRIVATE
                TRELK_TEST_SIGNING_KEY="${TRELK_TEST_SIGNING_KEY}"
                TRELK_TEST_SIGNING_CERT="${TRELK_TEST_SIGNING_CERT}")
        endif()
        gtest_discover_tests(${target}
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            DISCOVERY_TIMEOUT 120
            PROPERTIES TIMEOUT 300)
    endforeach()
endfunction()

# trelk_add_fuzz(<name> SOURCE <file> CORPUS <dir> LIBS <libs...>)
# A libFuzzer entry point (LLVMFuzzerTestOneInput). Always built as <name>_replay, a plain
# test that feeds every file of the saved corpus; with TRELK_BUILD_FUZZERS also as <name>_fuzzer.
# A target over the channel library lists trelktestsupport among its LIBS (it defines the
# process-wide event handler); the desktop's targets link the checked foundation instead.
function(trelk_add_fuzz name)
    cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "LIBS" ${ARGN})
    add_executable(${name}_replay ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    target_compile_options(${name}_replay PRIVATE ${TRELK_TEST_COMPILE_OPTIONS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${ARG_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300)
    if(TRELK_BUILD_FUZZERS)
        add_executable(${name}_fuzzer ${ARG_SOURCE})
        target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
        target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
        target_link_libraries(${name}_fuzzer PRIVATE ${ARG_LIBS})
    endif()
endfunction()

# trelk_add_bench(<name> SOURCE <file> LIBS <libs...>)
function(trelk_add_bench name)
    cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(${name} ${ARG_SOURCE})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} trelkscratchfolder benchmark::benchmark)
    target_compile_options(${name} PRIVATE ${TRELK_TEST_COMPILE_OPTIONS})
endfunction()
