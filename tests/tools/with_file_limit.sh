#!/bin/sh
# with_file_limit.sh BLOCKS COMMAND...: runs COMMAND unable to write any file
# past BLOCKS blocks of the shell's `ulimit -f` (512 or 1024 bytes), so that
# a test of bounded disk use needs no disk's worth.
limit=$1
shift
ulimit -f "$limit" || exit 90
exec "$@"
