#!/bin/sh
# WineLeavesNothing.sh CMAKE_DIR PREFIX: the Wine fixture's two ends, as
# a test run calls them (this shell standing for ctest), in a prefix of
# their own: after the cleanup no process of the prefix is left. A server
# that another live run started is left running by a run that did not
# start it; one whose run has gone is taken over and ended.
cmake_dir=$1
prefix=$2
rm -rf "$prefix"
env="WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml="
left() {
  n=0
  for environ in /proc/[0-9]*/environ; do
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
      n=$((n + 1))
      cat "${environ%environ}cmdline" 2>/dev/null | tr '\0' ' ' >&2
      echo >&2
    fi
  done
  echo "$n"
}
status=0
# A run that starts the server ends it.
env $env sh -c "sh '$cmake_dir/wine-start'; wine cmd /c exit 0 </dev/null >/dev/null 2>&1; sh '$cmake_dir/wine-stop'"
n=$(left)
if [ "$n" -ne 0 ]; then
  echo "after the cleanup, $n processes of $prefix are left" >&2
  status=1
fi
# A run inside another's (started first, by another process) leaves it.
env $env sh -c "wineserver -p 300 </dev/null >/dev/null 2>&1"
env $env sh -c "sh '$cmake_dir/wine-start'; sh '$cmake_dir/wine-stop'"
if env $env wineserver -p 300 </dev/null >/dev/null 2>&1; then
  echo "a run that did not start the server ended it" >&2
  status=1
fi
env $env wineserver -k </dev/null >/dev/null 2>&1
env $env wineserver -w </dev/null >/dev/null 2>&1
# A server whose run stopped halfway: its owner is a process that has gone.
env $env sh -c "wineserver -p 300 </dev/null >/dev/null 2>&1"
sh -c 'echo $$' >"$prefix/.qn-wineserver-owner"
env $env sh -c "sh '$cmake_dir/wine-start'; sh '$cmake_dir/wine-stop'"
if ! env $env wineserver -p 300 </dev/null >/dev/null 2>&1; then
  echo "a server whose run had gone was left running" >&2
  status=1
fi
env $env wineserver -k </dev/null >/dev/null 2>&1
env $env wineserver -w </dev/null >/dev/null 2>&1
rm -rf "$prefix"
[ "$status" -eq 0 ] && echo "no process of the prefix left"
exit "$status"
