#!/usr/bin/env bash
# Formats the project's C and C++ sources with clang-format-14 and the
# .clang-format at the top of the tree. With --check it changes nothing and
# fails when a file differs from its formatted form.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
FORMAT="${CLANG_FORMAT:-clang-format-14}"
command -v "$FORMAT" >/dev/null || { echo "format: $FORMAT is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }

# Tracked files and new ones git does not ignore, so a file is checked before
# its first commit too.
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' '*.hpp')
[ ${#files[@]} -gt 0 ] || exit 0

if [ "${1:-}" = "--check" ]; then
  if ! printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "$(nproc)" "$FORMAT" --style=file --dry-run --Werror; then
    echo "format: the files above differ from their formatted form; run scripts/format.sh" >&2
    exit 1
  fi
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "$(nproc)" "$FORMAT" --style=file -i
fi
