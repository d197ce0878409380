# The release build's compiler and linker flags: those dpkg-buildflags gives a Debian package
# with every hardening feature on (stack protector, _FORTIFY_SOURCE, format checks, full RELRO
# with immediate binding), position-independent executables, and dpkg's -O2 in place of
# CMake's -O3. Without dpkg-buildflags (not a Debian system) the same flags are spelt out.
set(_hardening
    CFLAGS "-g -O2 -fstack-protector-strong -Wformat -Werror=format-security"
    CXXFLAGS "-g -O2 -fstack-protector-strong -Wformat -Werror=format-security"
    CPPFLAGS "-Wdate-time -D_FORTIFY_SOURCE=2"
    LDFLAGS "-Wl,-z,relro -Wl,-z,now")
find_program(TRELK_DPKG_BUILDFLAGS dpkg-buildflags)
foreach(_kind CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
    list(FIND _hardening ${_kind} _at)
    math(EXPR _at "${_at} + 1")
    list(GET _hardening ${_at} TRELK_${_kind})
    if(TRELK_DPKG_BUILDFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                                ${TRELK_DPKG_BUILDFLAGS} --get ${_kind}
                        OUTPUT_VARIABLE TRELK_${_kind} OUTPUT_STRIP_TRAILING_WHITESPACE
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    endif()
endforeach()
unset(_at)
unset(_hardening)

string(APPEND CMAKE_C_FLAGS " ${TRELK_CPPFLAGS} ${TRELK_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${TRELK_CPPFLAGS} ${TRELK_CXXFLAGS}")
set(CMAKE_C_FLAGS_RELEASE "-DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${TRELK_LDFLAGS} -Wl,--as-needed")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${TRELK_LDFLAGS} -Wl,--as-needed")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
