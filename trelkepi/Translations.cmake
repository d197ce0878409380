# The program's catalogues (translations/<locale>.ts, compiled with lrelease) and Qt's own
# "qt_" and "qtbase_" catalogues, built into the program under ":/" with Qt locale names, where
# CustomQApplication::loadTranslationFile looks for them. Qt's "qt_" files are meta catalogues
# that load their dependencies from the same folder, so those come along.
#
# The catalogues are refreshed with scripts/update-translations; the test epi_translations
# fails while a text of the sources lacks a finished translation in any of them.
find_package(Qt5LinguistTools REQUIRED)
get_target_property(_qmake Qt5::qmake IMPORTED_LOCATION)
execute_process(COMMAND ${_qmake} -query QT_INSTALL_TRANSLATIONS
    OUTPUT_VARIABLE TRELK_QT_TRANSLATIONS OUTPUT_STRIP_TRAILING_WHITESPACE)
unset(_qmake)

set(TRELK_LOCALES de es fr ja ko ru zh_CN zh_TW)
set(_dir ${CMAKE_CURRENT_BINARY_DIR}/translations)
file(MAKE_DIRECTORY ${_dir})
set(_qrc "<RCC>\n  <qresource prefix=\"/\">\n")
set(_files)
foreach(locale ${TRELK_LOCALES})
    set(_ts ${CMAKE_CURRENT_SOURCE_DIR}/translations/${locale}.ts)
    add_custom_command(OUTPUT ${_dir}/${locale}.qm
        COMMAND ${Qt5_LRELEASE_EXECUTABLE} -silent ${_ts} -qm ${_dir}/${locale}.qm
        DEPENDS ${_ts} VERBATIM)
    list(APPEND _files ${_dir}/${locale}.qm)
    string(APPEND _qrc "    <file alias=\"${locale}.qm\">${_dir}/${locale}.qm</file>\n")
    foreach(catalogue qt qtbase qtscript qtmultimedia qtxmlpatterns)
        set(_qm ${TRELK_QT_TRANSLATIONS}/${catalogue}_${locale}.qm)
        if(EXISTS ${_qm})
            list(APPEND _files ${_qm})
            string(APPEND _qrc "    <file alias=\"${catalogue}_${locale}.qm\">${_qm}</file>\n")
        elseif(catalogue STREQUAL "qt" OR catalogue STREQUAL "qtbase")
            message(FATAL_ERROR "Qt's ${catalogue}_${locale}.qm is missing (package qttranslations5-l10n)")
        endif()
    endforeach()
endforeach()
string(APPEND _qrc "  </qresource>\n</RCC>\n")
file(CONFIGURE OUTPUT ${_dir}/translations.qrc CONTENT "${_qrc}")
get_target_property(_rcc Qt5::rcc IMPORTED_LOCATION)
add_custom_command(OUTPUT ${_dir}/qrc_translations.cpp
    COMMAND ${_rcc} --name translations ${_dir}/translations.qrc -o ${_dir}/qrc_translations.cpp
    DEPENDS ${_dir}/translations.qrc ${_files} VERBATIM)
target_sources(trelkepi PRIVATE ${_dir}/qrc_translations.cpp)
set_source_files_properties(${_dir}/qrc_translations.cpp PROPERTIES SKIP_AUTOGEN ON)
unset(_dir)
unset(_qrc)
unset(_files)
unset(_rcc)
