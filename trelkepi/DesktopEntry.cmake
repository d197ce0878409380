# The desktop file that registers trelkepi as the handler of its two URL schemes. `make
# install` writes it with the installed program's path into the XDG applications folder and
# refreshes the desktop database there; the build tree gets one naming the built program,
# for the tests.
set(TRELK_XDG_APPLICATIONS_DIR "/usr/local/share/applications" CACHE PATH
    "Where make install puts com.trelk.trelkepi.desktop")
set(TRELK_DESKTOP_TEMPLATE ${CMAKE_CURRENT_SOURCE_DIR}/com.trelk.trelkepi.desktop.in)

set(TRELK_EPI_DIR ${CMAKE_CURRENT_BINARY_DIR})
configure_file(${TRELK_DESKTOP_TEMPLATE} ${CMAKE_CURRENT_BINARY_DIR}/com.trelk.trelkepi.desktop @ONLY)
unset(TRELK_EPI_DIR)

install(CODE "
    set(TRELK_EPI_DIR \"\${CMAKE_INSTALL_PREFIX}/trelk/epi\")
    configure_file(\"${TRELK_DESKTOP_TEMPLATE}\" \"${CMAKE_CURRENT_BINARY_DIR}/install/com.trelk.trelkepi.desktop\" @ONLY)
    file(INSTALL \"${CMAKE_CURRENT_BINARY_DIR}/install/com.trelk.trelkepi.desktop\"
         DESTINATION \"${TRELK_XDG_APPLICATIONS_DIR}\")
    find_program(_update update-desktop-database)
    if(_update)
        execute_process(COMMAND \${_update} \"\$ENV{DESTDIR}${TRELK_XDG_APPLICATIONS_DIR}\")
    else()
        message(WARNING \"update-desktop-database not found: the scheme handlers are not registered\")
    endif()
")
