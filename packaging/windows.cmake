# gamescan for Windows: the programs with every DLL and Qt plug-in they load, in one folder
# that runs from wherever it is unpacked ("cpack -G ZIP"), and a per-user installer made by
# NSIS ("cpack -G NSIS"): no administrator rights, a Start menu entry and an uninstaller.
# Included by packaging/CMakeLists.txt for Windows builds.

# The programs at the top of the folder, the DLLs beside them: Windows looks for a
# program's DLLs in its own folder first. Qt's plug-ins are loaded, not imported, so they
# are named here: the Windows platform and style, the TLS backend of the web server
# requests, and the .ico reader.
install(TARGETS gamescan gamescan-query RUNTIME DESTINATION .)
list(GET GAMESCAN_WINDOWS_DLL_DIRS 0 gamescan_qt_bin)
get_filename_component(gamescan_qt_prefix "${gamescan_qt_bin}" DIRECTORY)
set(gamescan_plugins platforms/qwindows styles/qwindowsvistastyle tls/qschannelbackend imageformats/qico)
foreach(plugin IN LISTS gamescan_plugins)
  get_filename_component(folder ${plugin} DIRECTORY)
  install(PROGRAMS ${gamescan_qt_prefix}/plugins/${plugin}.dll DESTINATION ${folder})
endforeach()
# The DLLs the programs and plug-ins import, as the MinGW objdump reads them, found in the
# folders of Qt and the MinGW runtime; the system's own stay out (windows-dlls.cmake).
find_program(GAMESCAN_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
set(gamescan_scanned gamescan.exe gamescan-query.exe)
foreach(plugin IN LISTS gamescan_plugins)
  list(APPEND gamescan_scanned ${plugin}.dll)
endforeach()
install(CODE "
  set(OBJDUMP \"${GAMESCAN_OBJDUMP}\")
  set(STRIP \"${CMAKE_STRIP}\")
  set(DIRS \"${GAMESCAN_WINDOWS_DLL_DIRS}\")
  set(FILES)
  foreach(file ${gamescan_scanned})
    list(APPEND FILES \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\")
  endforeach()
  set(DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/windows-dlls.cmake\")
")

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME gamescan)
set(CPACK_PACKAGE_VENDOR "the gamescan developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "status checker for Plasko Wingclash game servers")
set(CPACK_PACKAGE_FILE_NAME gamescan-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY gamescan)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY gamescan)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# The zip unpacks into a folder of its own (windows-cpack.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/windows-cpack.cmake)

# The installer: 64-bit, for the user who runs it, into that user's own program folder.
set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\\\Programs")
set(CPACK_NSIS_PACKAGE_NAME "gamescan ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "gamescan (Plasko Server Checker)")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/gamescan.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/gamescan.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME gamescan.exe)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES gamescan "Plasko Server Checker")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# What the installed copy made outside its folder goes with it: the alert clip and the
# one-instance lock of folders it could not write to (%LOCALAPPDATA%\gamescan), and the
# value that started it with Windows. The user's own files, pscsettings.ini and
# savedips.ini in the folders the user ran it in, stay.
string(JOIN "\n" CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
  "RMDir /r \\\"$LOCALAPPDATA\\\\gamescan\\\""
  "DeleteRegValue HKCU \\\"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\\\" \\\"Plasko Server Checker\\\"")

# CMake's installer script asks for administrator rights and writes under HKLM; the copy
# used here asks for none and keeps its uninstall entry under HKCU. It makes a 64-bit
# installer, as the programs are (NSIS's own default is a 32-bit one).
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in gamescan_nsis)
string(FIND "${gamescan_nsis}" "\n" gamescan_first_line_end)
string(SUBSTRING "${gamescan_nsis}" 0 ${gamescan_first_line_end} gamescan_nsis_head)
string(SUBSTRING "${gamescan_nsis}" ${gamescan_first_line_end} -1 gamescan_nsis_rest)
set(gamescan_nsis "${gamescan_nsis_head}\n  Target amd64-unicode${gamescan_nsis_rest}")
string(REPLACE "RequestExecutionLevel admin" "RequestExecutionLevel user" gamescan_nsis "${gamescan_nsis}")
string(REPLACE "SetShellVarContext all" "SetShellVarContext current" gamescan_nsis "${gamescan_nsis}")
string(REPLACE "HKLM \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
               "HKCU \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" gamescan_nsis "${gamescan_nsis}")
foreach(expected IN ITEMS "RequestExecutionLevel user" "SetShellVarContext current")
  string(FIND "${gamescan_nsis}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "CMake's NSIS template has changed: \"${expected}\" could not be set")
  endif()
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/nsis/NSIS.template.in "${gamescan_nsis}")
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_BINARY_DIR}/nsis)
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_BINARY_DIR}/nsis)

include(CPack)
