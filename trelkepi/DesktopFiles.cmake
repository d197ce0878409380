# Writes the desktop file and the D-Bus session service file for the program in TRELK_EPI_DIR
# into TRELK_DESKTOP_OUT (applications/ and dbus-1/services/ below it). Included at configure
# time for the build tree and run as a script at install time, where the program's folder is
# known only then.
#
# Both Exec lines quote the path when it holds a character that the desktop entry format
# reserves (a folder with blanks, say): inside double quotes a backslash, a double quote, a
# backtick and a dollar sign are escaped with a backslash, and the desktop file's own string
# syntax doubles every backslash again. A plain path stays unquoted, because Debian's xdg-open,
# on a desktop it does not know, takes the first word of Exec without reading quotes.
set(TRELK_EPI_EXEC "${TRELK_EPI_DIR}/trelkepi")
if(TRELK_EPI_EXEC MATCHES "[] \t\n\"'\\><~|&;$*?#()`[]")
    string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" _quoted "${TRELK_EPI_EXEC}")
    set(TRELK_EPI_EXEC "\"${_quoted}\"")
endif()
configure_file(${TRELK_SERVICE_TEMPLATE} ${TRELK_DESKTOP_OUT}/dbus-1/services/com.trelk.trelkepi.service @ONLY)
string(REPLACE "\\" "\\\\" TRELK_EPI_EXEC "${TRELK_EPI_EXEC}")
configure_file(${TRELK_DESKTOP_TEMPLATE} ${TRELK_DESKTOP_OUT}/applications/com.trelk.trelkepi.desktop @ONLY)
unset(_quoted)
unset(TRELK_EPI_EXEC)
