#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds each, starting from a
# copy of its seed corpus in a scratch directory, so that libFuzzer writes
# nothing into the tree. Crash reproducers go to BUILD_DIR/artifacts/.
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -uo pipefail
build_dir=$(realpath "$1")
seconds=$2
seeds=$(dirname "$(realpath "$0")")/corpus
artifacts=$build_dir/artifacts
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# Flags per target. The evaluation target keeps one runtime that holds on to
# what every input defines, so libFuzzer's per-input leak check would scan the
# whole heap after almost every input: it is off there. That target skips
# inputs above 2 KB, so none longer are generated. Its inputs stop at the
# machine's time limit (5 s); -timeout catches what does not.
declare -A flags=(
  [reader]=""
  [edn]=""
  [eval]="-detect_leaks=0 -max_len=2048"
)

targets=(reader edn eval)
failed=()
for target in "${targets[@]}"; do
  corpus=$scratch/$target
  cp -r "$seeds/$target" "$corpus"
  echo "== fuzz_$target for ${seconds}s"
  # stdout is closed for the target (-close_fd_mask=1): programs print.
  # shellcheck disable=SC2086
  if ! "$build_dir/fuzz_$target" -max_total_time="$seconds" -timeout=25 -close_fd_mask=1 \
      -print_final_stats=1 -print_funcs=0 -artifact_prefix="$artifacts/$target-" ${flags[$target]} \
      "$corpus" </dev/null; then
    failed+=("$target")
  fi
done

echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failing targets: ${failed[*]} (reproducers in $artifacts)" >&2
  exit 1
fi
