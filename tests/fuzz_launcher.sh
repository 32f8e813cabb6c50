#!/bin/sh
# Compiles or links a fuzzer's file with clang and its instrumentation. The
# arguments: the compiler cache to run clang through ("-" for none), clang,
# the compiler the build names (left out), then that compiler's arguments.
cache="$1"
[ "$cache" = "-" ] && cache=""
cxx="$2"
shift 3
exec $cache "$cxx" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer "$@"
