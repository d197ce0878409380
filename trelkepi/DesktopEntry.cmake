# What the desktop needs besides the programs: the desktop file that registers trelkepi as the
# handler of its two URL schemes (and lets a desktop start it over D-Bus), the D-Bus session
# service file that starts it, the icons in the hicolor theme and the manual pages.
#
# The build tree gets the desktop and service files naming the built program, in
# share/applications and share/dbus-1/services here, for the tests. `make install` writes them
# with the installed program's path; everything besides the programs goes below the parent of
# TRELK_XDG_APPLICATIONS_DIR (the share folder). The package turns the desktop database refresh
# off: dpkg's trigger of desktop-file-utils does it on the installing machine.
set(TRELK_XDG_APPLICATIONS_DIR "/usr/local/share/applications" CACHE PATH
    "Where make install puts com.trelk.trelkepi.desktop")
option(TRELK_REFRESH_DESKTOP_DATABASE "Run update-desktop-database after make install" ON)
get_filename_component(TRELK_XDG_DATA_DIR "${TRELK_XDG_APPLICATIONS_DIR}" DIRECTORY)

set(TRELK_DESKTOP_TEMPLATE ${CMAKE_CURRENT_SOURCE_DIR}/com.trelk.trelkepi.desktop.in)
set(TRELK_SERVICE_TEMPLATE ${CMAKE_CURRENT_SOURCE_DIR}/com.trelk.trelkepi.service.in)
set(_writer ${CMAKE_CURRENT_SOURCE_DIR}/DesktopFiles.cmake)

set(TRELK_EPI_DIR ${CMAKE_CURRENT_BINARY_DIR})
set(TRELK_DESKTOP_OUT ${CMAKE_CURRENT_BINARY_DIR}/share)
include(${_writer})
unset(TRELK_EPI_DIR)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_writer})
# Where the tests have always found it.
file(COPY_FILE ${TRELK_DESKTOP_OUT}/applications/com.trelk.trelkepi.desktop
     ${CMAKE_CURRENT_BINARY_DIR}/com.trelk.trelkepi.desktop ONLY_IF_DIFFERENT)

set(_staged ${CMAKE_CURRENT_BINARY_DIR}/install)
install(CODE "
    execute_process(COMMAND \"${CMAKE_COMMAND}\" \"-DTRELK_EPI_DIR=\${CMAKE_INSTALL_PREFIX}/trelk/epi\"
        \"-DTRELK_DESKTOP_OUT=${_staged}\" \"-DTRELK_DESKTOP_TEMPLATE=${TRELK_DESKTOP_TEMPLATE}\"
        \"-DTRELK_SERVICE_TEMPLATE=${TRELK_SERVICE_TEMPLATE}\" -P \"${_writer}\" COMMAND_ERROR_IS_FATAL ANY)
")
install(FILES ${_staged}/applications/com.trelk.trelkepi.desktop DESTINATION ${TRELK_XDG_APPLICATIONS_DIR})
install(FILES ${_staged}/dbus-1/services/com.trelk.trelkepi.service DESTINATION ${TRELK_XDG_DATA_DIR}/dbus-1/services)
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/icons/hicolor DESTINATION ${TRELK_XDG_DATA_DIR}/icons)

# The manual pages, compressed as Debian keeps them (no name or time stamp in the gzip header).
set(_man)
foreach(page trelkepi.1 trelkPolicyServer.8)
    string(REGEX REPLACE ".*\\." "" _section ${page})
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/man/${page})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz DESTINATION ${TRELK_XDG_DATA_DIR}/man/man${_section})
    list(APPEND _man ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(trelkepi_man ALL DEPENDS ${_man})

if(TRELK_REFRESH_DESKTOP_DATABASE)
    install(CODE "
        find_program(_update update-desktop-database)
        if(_update)
            execute_process(COMMAND \${_update} \"\$ENV{DESTDIR}${TRELK_XDG_APPLICATIONS_DIR}\")
        else()
            message(WARNING \"update-desktop-database not found: the scheme handlers are not registered\")
        endif()
    ")
endif()
unset(_man)
unset(_section)
unset(_staged)
unset(_writer)
