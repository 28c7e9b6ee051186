# Run at install time (install(CODE) in windows.cmake): copies into DESTINATION every DLL that
# the files FILES import, directly or through each other, and that one of the folders DIRS
# holds (Qt's, the MinGW runtime's); what none holds is the system's own (kernel32, ws2_32,
# ...). The imports are read with OBJDUMP. Windows matches DLL names without regard to case,
# so the folders are searched so too (CMake's own resolver does not, on a Linux host).
#
# Variables: OBJDUMP, STRIP, DIRS (a list), FILES (a list), DESTINATION (absolute).
# The copies are stripped of their symbols, as the programs are.

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

set(available)
foreach(dir IN LISTS DIRS)
  file(GLOB dlls "${dir}/*.dll")
  foreach(dll IN LISTS dlls)
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" key)
    if(NOT DEFINED found_${key})
      set(found_${key} "${dll}")
    endif()
  endforeach()
endforeach()

set(queue ${FILES})
set(copied)
while(queue)
  list(POP_FRONT queue file)
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" name "${import}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" key)
    if(key IN_LIST copied OR NOT DEFINED found_${key})
      continue()
    endif()
    list(APPEND copied ${key})
    file(INSTALL DESTINATION "${DESTINATION}" TYPE SHARED_LIBRARY FILES "${found_${key}}")
    get_filename_component(copy "${found_${key}}" NAME)
    execute_process(COMMAND "${STRIP}" --strip-unneeded "${DESTINATION}/${copy}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${STRIP} cannot strip ${DESTINATION}/${copy}")
    endif()
    list(APPEND queue "${found_${key}}")
  endforeach()
endwhile()
cmake_policy(POP)
