# The Debian package of both programs (`make package`: cpack -G DEB in a build configured with
# TRELK_PACKAGE=ON). The programs go to /opt/trelk/epi, everything the desktop needs below
# /usr/share; Depends comes from dpkg-shlibdeps on the binaries. The desktop database and the
# icon cache are refreshed by the triggers of desktop-file-utils and of the icon theme on the
# installing machine.
option(TRELK_PACKAGE "Configure the build for the Debian package" OFF)
if(NOT TRELK_PACKAGE)
    return()
endif()

set(_doc ${CMAKE_BINARY_DIR}/package-doc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${_doc}/changelog.gz
    COMMAND gzip -9n -f -k ${_doc}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog.in)
add_custom_target(trelk_package_doc ALL DEPENDS ${_doc}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_doc}/changelog.gz
        DESTINATION /usr/share/doc/trelkepi)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION /usr/share/lintian/overrides RENAME trelkepi)
unset(_doc)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelkepi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Trelk Corp")
set(CPACK_PACKAGE_CONTACT "Trelk Corp <packaging@trelk.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt)
set(CPACK_INSTALL_PREFIX /opt)
# Absolute destinations (/usr/share) are staged under DESTDIR, never written to this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
# The Wayland platform plugin, which no binary links: on X11 the programs run without it, and
# it would pull in a compositor's and QML's libraries there. A session bus, which trelkepi needs
# to run a launch: Debian's virtual packages for one (dbus-user-session, dbus-x11), which a
# desktop brings but a bare window manager started by startx does not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qtwayland5, default-dbus-session-bus | dbus-session-bus")
# preinst keeps /opt, which the package does not list (packaging/drop-opt-entry, run on the
# built package), in place; postrm takes the daemon's root log on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/preinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_TRELK_DROP_OPT_ENTRY ${PROJECT_SOURCE_DIR}/packaging/drop-opt-entry)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/after-cpack.cmake)
# CPack indents the lines after the summary and turns an empty line into " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "endpoint inspection client of the access gateway
Before the access gateway opens a protected resource it asks this client to
check the computer: running processes, files, network adapters and installed
security software.

The package holds trelkepi, the desktop program that a browser starts through
the trelk-epi and trelk-vpn URL schemes, and trelkPolicyServer, the daemon it
starts for every check.")
include(CPack)
