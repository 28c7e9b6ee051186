#!/bin/sh
# The folders match their libraries: no file outside src/app/ includes an app/ header, and
# no file of the core folders, the tools or the fuzz targets includes a notify/ header.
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
[ "$status" -eq 0 ] && echo "PASS: every folder includes only what its library may"
exit "$status"
