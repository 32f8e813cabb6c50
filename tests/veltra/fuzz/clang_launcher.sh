#!/bin/sh
# Compiles or links a fuzzer's file with clang and its instrumentation: the
# first argument is clang, the second the compiler the build names (left
# out), the rest its arguments.
cxx="$1"
shift 2
exec "$cxx" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer "$@"
