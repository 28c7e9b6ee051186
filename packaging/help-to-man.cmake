# Writes a manual page from a program's own --help, so that the page can never
# disagree with the program. The help text is kept as the program lays it out (no
# fill), since its tables and examples are aligned by hand; its "Heading:" lines
# become the page's sections.
#
#   cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DVERSION=x.y.z -DDATE=yyyy-mm-dd
#         -DSEE_ALSO=page(1) -DOUTPUT=file -P help-to-man.cmake
foreach(var PROGRAM NAME SUMMARY VERSION DATE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "help-to-man.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "help-to-man.cmake: ${PROGRAM} --help failed (${status})")
endif()

# Makes one line of text safe for roff in no-fill mode.
function(roff_escape line out)
  string(REPLACE "\\" "\\e" line "${line}")
  string(REPLACE "-" "\\-" line "${line}")
  if(line MATCHES "^[.']")
    set(line "\\&${line}")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# CMake lists split at ';', so the text's own semicolons travel as a placeholder.
string(REPLACE ";" "<semicolon>" help "${help}")
string(REGEX REPLACE "\n$" "" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

string(TOUPPER "${NAME}" title)
set(page ".\\\" Made from '${NAME} --help' by help-to-man.cmake; edit the help text, not this.\n")
string(APPEND page ".TH ${title} 1 \"${DATE}\" \"${NAME} ${VERSION}\" \"User Commands\"\n")
roff_escape("${NAME}" name_roff)
roff_escape("${SUMMARY}" summary_roff)
string(APPEND page ".SH NAME\n${name_roff} \\- ${summary_roff}\n")

# The usage lines, up to the first blank line, are the synopsis.
set(part usage)
foreach(line IN LISTS lines)
  string(REPLACE "<semicolon>" ";" line "${line}")
  if(part STREQUAL "usage")
    if(line STREQUAL "")
      string(APPEND page ".fi\n.SH DESCRIPTION\n.nf\n")
      set(part body)
      continue()
    endif()
    string(REGEX REPLACE "^Usage:" "" line "${line}")
    string(STRIP "${line}" line)
    if(NOT page MATCHES "\\.SH SYNOPSIS")
      string(APPEND page ".SH SYNOPSIS\n.nf\n")
    endif()
    roff_escape("${line}" line)
    string(APPEND page "${line}\n")
  elseif(line MATCHES "^([A-Z][A-Za-z ]*):$")
    string(TOUPPER "${CMAKE_MATCH_1}" heading)
    string(REGEX REPLACE "\n\\.sp\n$" "\n" page "${page}")
    string(APPEND page ".fi\n.SH ${heading}\n.nf\n")
  elseif(line STREQUAL "")
    string(APPEND page ".sp\n")
  else()
    # The section's indent stands in for the help's own two spaces.
    if(line MATCHES "^  (.*)$")
      set(line "${CMAKE_MATCH_1}")
    endif()
    roff_escape("${line}" line)
    string(APPEND page "${line}\n")
  endif()
endforeach()
string(APPEND page ".fi\n")
if(DEFINED SEE_ALSO)
  string(REGEX REPLACE "^(.*)\\((.*)\\)$" ".BR \\1 (\\2)" see_also "${SEE_ALSO}")
  string(APPEND page ".SH SEE ALSO\n${see_also}\n")
endif()
file(WRITE ${OUTPUT} "${page}")
