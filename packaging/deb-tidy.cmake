# Run by CPack after its install into the staging folder, before it packs: what
# Debian asks of a package that a plain "cmake --install" need not do.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# Manual pages compressed with gzip -9n (no name or time stamp, so the package is reproducible).
file(GLOB pages "${root}/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "deb-tidy.cmake: gzip ${page} failed")
  endif()
endforeach()

# A server checker belongs beside the games, as Debian files its other game server
# browsers, but it is not a game of its own and lives in /usr/bin.
file(WRITE "${root}/share/lintian/overrides/gamescan"
     "gamescan: package-section-games-but-contains-no-game\n")
