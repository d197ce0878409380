# ccache as the compiler launcher, where it can work. It stops every compile when it cannot make
# its cache folder (a service account whose home is "/nonexistent", say), so where that folder
# cannot be made or written, the build goes on without it.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    execute_process(COMMAND ${CCACHE_PROGRAM} --get-config cache_dir
                    OUTPUT_VARIABLE _ccache_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _ccache_result ERROR_QUIET)
    if(_ccache_result EQUAL 0 AND _ccache_dir)
        execute_process(COMMAND sh -c "mkdir -p -- \"$1\" && test -w \"$1\"" sh ${_ccache_dir}
                        RESULT_VARIABLE _ccache_result OUTPUT_QUIET ERROR_QUIET)
    else()
        set(_ccache_result 1)
    endif()
    if(_ccache_result EQUAL 0)
        set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    else()
        message(STATUS "ccache cannot make or write its cache folder '${_ccache_dir}': building without it")
    endif()
endif()
