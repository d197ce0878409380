# Run by cpack once the package is written (CPACK_POST_BUILD_SCRIPTS): takes the "./opt/" entry
# out of each .deb, see drop-opt-entry.
foreach(_package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND ${CPACK_TRELK_DROP_OPT_ENTRY} ${_package} RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "drop-opt-entry failed on ${_package}: ${_result}")
    endif()
endforeach()
