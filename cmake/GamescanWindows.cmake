# What a Windows build needs beyond its compiler: the folders of the DLLs its programs load
# (Qt's, and the MinGW runtime's), and Wine as the emulator that runs its programs here.
# Included by the top-level CMakeLists.txt when building for Windows.

# gamescan_windows_dll_dirs(VAR): the folders, Qt's first.
function(gamescan_windows_dll_dirs var)
  get_target_property(qtcore Qt6::Core IMPORTED_LOCATION_RELEASE)
  if(NOT qtcore)
    get_target_property(qtcore Qt6::Core IMPORTED_LOCATION)
  endif()
  get_filename_component(qtbin "${qtcore}" DIRECTORY)
  set(dirs "${qtbin}")
  foreach(dll IN ITEMS libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      # Debian keeps the threads library apart from the compiler's own folder.
      find_file(path ${dll} PATHS /usr/x86_64-w64-mingw32/lib NO_CACHE NO_DEFAULT_PATH)
    endif()
    if(NOT path)
      message(FATAL_ERROR "${dll} of the MinGW runtime is nowhere to be found")
    endif()
    get_filename_component(dir "${path}" DIRECTORY)
    list(APPEND dirs "${dir}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${var} "${dirs}" PARENT_SCOPE)
endfunction()

gamescan_windows_dll_dirs(GAMESCAN_WINDOWS_DLL_DIRS)

if(CMAKE_CROSSCOMPILING)
  # Wine finds the DLLs through WINEPATH, whose folders are Windows paths (Z: is /).
  set(GAMESCAN_WINE_PATH)
  foreach(dir IN LISTS GAMESCAN_WINDOWS_DLL_DIRS)
    string(REPLACE "/" "\\\\" windir "Z:${dir}")
    list(APPEND GAMESCAN_WINE_PATH "${windir}")
  endforeach()
  string(JOIN ";" GAMESCAN_WINE_PATH ${GAMESCAN_WINE_PATH})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
