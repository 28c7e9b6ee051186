# Run by CPack after its install into the staging folder, before it packs: what Debian
# asks of a package that a plain "cmake --install" need not do.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_GAMESCAN_DOCDIR}")

# The programs stripped as Debian strips them (dh_strip): CPack's strip leaves the
# .comment and .note sections, which only say which compiler built them.
file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_GAMESCAN_STRIP}" --remove-section=.comment --remove-section=.note
                          "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "deb-tidy.cmake: strip ${program} failed")
  endif()
endforeach()

# The Debian changelog, made from the release notes.
set(changelog_source "${CPACK_GAMESCAN_SOURCE_DIR}/CHANGELOG.md")
set(changelog_package "${CPACK_PACKAGE_NAME}")
set(changelog_version "${CPACK_PACKAGE_VERSION}")
set(changelog_revision "${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(changelog_maintainer "${CPACK_PACKAGE_CONTACT}")
set(changelog_output "${doc}/changelog.Debian")
include("${CPACK_GAMESCAN_SOURCE_DIR}/packaging/changelog-to-debian.cmake")

# Manual pages, the changelog and documentation larger than 4 KiB compressed with
# gzip -9n (no name or time stamp, so the package is reproducible), as dh_compress does;
# the copyright and the examples stay as they are.
file(GLOB pages "${root}/share/man/man*/*.[1-9]")
file(GLOB docs "${doc}/*")
set(compress ${pages} "${doc}/changelog.Debian")
foreach(file IN LISTS docs)
  get_filename_component(name "${file}" NAME)
  if(IS_DIRECTORY "${file}" OR name MATCHES "^(copyright|changelog\\.Debian)$")
    continue()
  endif()
  file(SIZE "${file}" size)
  if(size GREATER 4096)
    list(APPEND compress "${file}")
  endif()
endforeach()
foreach(file IN LISTS compress)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "deb-tidy.cmake: gzip ${file} failed")
  endif()
endforeach()

# What lintian says of the package that is as meant, each with the reason, which lintian
# shows beside the override.
file(WRITE "${root}/share/lintian/overrides/gamescan"
     "# A server checker belongs beside the games, as Debian files its other game server\n"
     "# browsers, but it is not a game of its own and lives in /usr/bin.\n"
     "gamescan: package-section-games-but-contains-no-game\n"
     "# The update check's message is the game's own, misspelt as it always was.\n"
     "gamescan: spelling-error-in-binary avaible available [usr/bin/gamescan]\n"
     "# Made by its developers, not uploaded to Debian: there is no ITP bug to close.\n"
     "gamescan: initial-upload-closes-no-bugs [usr/share/doc/gamescan/changelog.Debian.gz:1]\n")
