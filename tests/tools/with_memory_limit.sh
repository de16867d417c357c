#!/bin/sh
# with_memory_limit.sh KIB COMMAND...: runs COMMAND with at most KIB KiB of
# address space, so that a test of bounded memory needs no machine's worth.
limit=$1
shift
ulimit -v "$limit" || exit 90
exec "$@"
