#!/usr/bin/env bash
# Prints where a build's time went, from the step log Ninja keeps in the
# build folder (.ninja_log): the wall time, the steps' summed time and the
# slowest steps. With a target it also sums the steps that target needs.
#
#   scripts/build-times.sh [BUILD_DIR] [--slowest N] [--target NAME]...
#
# Read it after one Ninja run in a fresh build folder (a cold build:
# CCACHE_DISABLE=1); each run starts its clock at zero, so the log of
# several runs gives no wall time.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${DRIMZEL_BUILD_DIR:-$ROOT/build}"
slowest=20
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --slowest) slowest="$2"; shift 2 ;;
    --target) targets+=("$2"); shift 2 ;;
    -*) echo "build-times: unknown option $1" >&2; exit 2 ;;
    *) BUILD_DIR="$1"; shift ;;
  esac
done
LOG="$BUILD_DIR/.ninja_log"
[ -f "$LOG" ] || { echo "build-times: no step log at $LOG" >&2; exit 1; }

# The steps a target needs: every output among its transitive inputs.
needed_files=()
for target in "${targets[@]}"; do
  file="$(mktemp)"
  trap 'rm -f "${needed_files[@]}"' EXIT
  { echo "$target"; ninja -C "$BUILD_DIR" -t inputs "$target"; } >"$file"
  needed_files+=("$file")
done

python3 - "$LOG" "$slowest" "${#targets[@]}" "${targets[@]}" "${needed_files[@]}" <<'EOF'
import sys

log, slowest, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
targets = sys.argv[4:4 + count]
needed = sys.argv[4 + count:]

# One step may write several outputs: they share one line's times and hash.
steps = {}
with open(log) as f:
    for line in f:
        if line.startswith("#"):
            continue
        start, end, _, output, command = line.rstrip("\n").split("\t")
        key = (int(start), int(end), command)
        steps.setdefault(key, []).append(output)

def minutes(ms):
    return f"{ms / 60000:.1f} min"

def report(title, chosen, with_wall):
    if not chosen:
        print(f"{title}: no steps")
        return
    total = sum(end - start for (start, end, _) in chosen)
    wall = max(end for (_, end, _) in chosen) - min(start for (start, _, _) in chosen)
    print(f"{title}: {len(chosen)} steps, " + (f"wall {minutes(wall)}, " if with_wall else "") +
          f"summed {minutes(total)}")

report("build", list(steps), True)
print(f"slowest {slowest} steps (seconds):")
for (start, end, command) in sorted(steps, key=lambda k: k[0] - k[1])[:slowest]:
    print(f"  {(end - start) / 1000:7.1f}  {steps[(start, end, command)][0]}")

for target, path in zip(targets, needed):
    with open(path) as f:
        wanted = {line.strip() for line in f if line.strip()}
    chosen = [k for k, outputs in steps.items() if any(o in wanted for o in outputs)]
    # Its wall time is measured by building it alone; here only its share.
    report(f"steps '{target}' needs", chosen, False)
EOF
