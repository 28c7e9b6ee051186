#!/bin/sh
# The folders match their libraries: no file outside src/app/ includes an app/ header, no
# file of the core folders, the tools or the fuzz targets includes a notify/ header, and no
# test of the core (tests/core/) includes a widget header.
# (A core file that included a widget header would not compile: the core library does not
# see Qt Widgets.)
root="$1"
cd "$root" || exit 1
status=0
for f in $(find src tools fuzz -name '*.cpp' -o -name '*.h' | sort); do
  case "$f" in
    src/app/*) continue ;;
  esac
  if grep -Hn '#include "app/' "$f"; then
    echo "FAIL: $f reaches up into src/app/"
    status=1
  fi
  case "$f" in
    src/notify/*) continue ;;
  esac
  if grep -Hn '#include "notify/' "$f"; then
    echo "FAIL: $f includes a header of the widgets library"
    status=1
  fi
done
# The tests of the core link no widgets: tests/core/ includes no window, popup or tray
# header and not the main window fixture; such a test belongs in tests/gui/.
for f in $(find tests/core -name '*.cpp' -o -name '*.h' | sort); do
  if grep -HnE '#include "(app/|notify/|support/MainWindowFixture)' "$f"; then
    echo "FAIL: $f is a test of the core but includes a widget header"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "PASS: every folder includes only what its library may"
exit "$status"
