#!/bin/sh
# stop_qnval.sh QNVAL MODULE: starts qnval on a module that hangs, stops it
# with SIGTERM while its child runs, and fails if a child or a scratch file
# is left.
set -u
qnval=$1 module=$2
tmp=$(mktemp -d)
TMPDIR=$tmp "$qnval" --timeout 60 "$module" >/dev/null 2>&1 &
pid=$!
sleep 1
children=$(pgrep -P "$pid")
[ -n "$children" ] || { echo "no child was running"; exit 1; }
kill -TERM "$pid"
wait "$pid" 2>/dev/null
sleep 0.5
status=0
for child in $children; do
  # (A killed child that nobody has reaped yet is a zombie: gone all the same.)
  state=$(awk '{print $3}' "/proc/$child/stat" 2>/dev/null)
  if [ -n "$state" ] && [ "$state" != Z ]; then echo "child $child still runs ($state)"; kill -9 "$child"; status=1; fi
done
left=$(ls -A "$tmp")
[ -z "$left" ] || { echo "left behind: $left"; status=1; }
rm -rf "$tmp"
[ $status = 0 ] && echo "stopped cleanly"
exit $status
