# gamescan_options: the compiler settings every target of the project links (src/, tools/,
# the tests, the benchmark and the fuzz targets), instead of directory-wide flags, so that
# a target shows what it is built with and code from elsewhere is not built with them.
#
# GNU covers MinGW as well; flags a compiler does not know stay with the compilers that do.

add_library(gamescan_options INTERFACE)

set(gamescan_gcc_like "$<CXX_COMPILER_ID:GNU,Clang,AppleClang>")

# Warnings: the build stays free of them.
target_compile_options(gamescan_options INTERFACE
  "$<${gamescan_gcc_like}:-Wall;-Wextra>")

# A target whose property GAMESCAN_ASCII_CASTS is true (set on it, or on its folder or a
# folder above) keeps QString's conversions from char strings: the tests compare texts with
# literals throughout, EXPECT_EQ(text, "...").
foreach(scope IN ITEMS TARGET DIRECTORY)
  define_property(${scope} PROPERTY GAMESCAN_ASCII_CASTS INHERITED
    BRIEF_DOCS "Keep QString's implicit conversions from char strings"
    FULL_DOCS "Read by gamescan_options; a target inherits it from its folder and the folders above.")
endforeach()

# Qt used strictly: no implicit conversion between 8-bit text and QString (a host list,
# a reply or a file is bytes, and each conversion says which encoding it means), no
# QByteArray handed on as a char pointer, no narrowing argument in a signal connection,
# no "signals"/"slots" keywords, and nothing that Qt 6.4, the oldest Qt gamescan builds
# with, already calls deprecated. Qt 6.4 reads QT_DISABLE_DEPRECATED_BEFORE, later
# versions QT_DISABLE_DEPRECATED_UP_TO.
target_compile_definitions(gamescan_options INTERFACE
  "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:GAMESCAN_ASCII_CASTS>>>:QT_NO_CAST_FROM_ASCII>"
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_KEYWORDS
  QT_DISABLE_DEPRECATED_BEFORE=0x060400
  QT_DISABLE_DEPRECATED_UP_TO=0x060400)

# Sanitizers. GAMESCAN_FUZZ instruments everything for libFuzzer; the fuzz targets add
# the fuzzer's main themselves (fuzz/CMakeLists.txt).
if(GAMESCAN_FUZZ)
  set(gamescan_sanitize_compile -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  set(gamescan_sanitize_link -fsanitize=fuzzer-no-link,address,undefined)
elseif(GAMESCAN_SANITIZE)
  set(gamescan_sanitize_compile -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  set(gamescan_sanitize_link -fsanitize=address,undefined)
endif()
if(gamescan_sanitize_compile)
  target_compile_options(gamescan_options INTERFACE
    "$<${gamescan_gcc_like}:${gamescan_sanitize_compile}>")
  target_link_options(gamescan_options INTERFACE
    "$<${gamescan_gcc_like}:${gamescan_sanitize_link}>")
endif()

# Hardening of Release builds, as Debian's dpkg-buildflags gives it: checked string and
# memory functions (_FORTIFY_SOURCE=2, which needs the optimiser), the strong stack
# protector and format strings that cannot be data, for GCC and clang; MinGW has them too
# (the protector and the checks then live in libssp-0.dll, beside the compiler's other
# DLLs, which the linker pulls in when the protector is on its command line). Relocations
# read-only after start and bound at once (-z relro, -z now) are for ELF only. A
# _FORTIFY_SOURCE the packager's flags already set is left as it is.
set(gamescan_release_hardening "$<AND:$<CONFIG:Release>,${gamescan_gcc_like}>")
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE}" MATCHES "_FORTIFY_SOURCE")
  target_compile_definitions(gamescan_options INTERFACE "$<${gamescan_release_hardening}:_FORTIFY_SOURCE=2>")
endif()
target_compile_options(gamescan_options INTERFACE
  "$<${gamescan_release_hardening}:-fstack-protector-strong;-Wformat;-Werror=format-security>")
target_link_options(gamescan_options INTERFACE "$<${gamescan_release_hardening}:-fstack-protector-strong>")
if(NOT WIN32 AND NOT APPLE)
  target_link_options(gamescan_options INTERFACE "$<${gamescan_release_hardening}:LINKER:-z,relro;LINKER:-z,now>")
endif()
