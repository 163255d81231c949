#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs all of them at once, each
# over its committed seed corpus and the corpus it has grown so far (build-fuzz/corpus/),
# then fuzzing for SECONDS (20 by default). The URL parser's grown corpus is then checked
# against Node's URL. A failure leaves its input in build-fuzz/runs/TARGET/.
#
#   bash tools/fuzz.sh                 # what CI runs: 20 s each
#   bash tools/fuzz.sh 3600            # a longer campaign: an hour each
#   bash tools/fuzz.sh 600 args_fuzz   # some targets only
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
# The short run of CI takes one fixed seed, so that it does the same work on every run;
# a campaign draws its own.
seed=()
(($#)) || seed=(-seed=1)
shift || true

cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzz weburl_node_diff --parallel "$(nproc)" >/dev/null

export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizers/lsan.supp:print_suppressions=0"
runs=build-fuzz/runs
names=()
pids=()
for list in build-fuzz/fuzz-targets/*.txt; do
  read -r name program seeds options < "$list"
  if (($#)) && [[ " $* " != *" $name "* ]]; then continue; fi
  rm -rf "${runs:?}/$name"
  mkdir -p "build-fuzz/corpus/$name" "$runs/$name"
  # shellcheck disable=SC2086  # a target's own options, split as words
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${seed[@]}" \
    -artifact_prefix="$runs/$name/" $options "build-fuzz/corpus/$name" "$seeds" >"$runs/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs_done=$(sed -n 's/^stat::number_of_executed_units: *//p' "$runs/$name.log")
    echo "fuzz: $name: ${runs_done:-?} inputs, $(ls "build-fuzz/corpus/$name" | wc -l) in its corpus"
  else
    status=1
    echo "fuzz: $name FAILED (log: $runs/$name.log):"
    grep -v -E '^#[0-9]|^ +#[0-9]+ |NEW_FUNC|^INFO:' "$runs/$name.log" | tail -25 | sed 's/^/  /'
    program=$(awk '{print $2}' "build-fuzz/fuzz-targets/$name.txt")
    for input in "$runs/$name"/*; do
      [ -e "$input" ] && echo "  reproduce: $program $input"
    done
  fi
done

# The URL parser against Node's URL on everything the fuzzer found.
if [[ " ${names[*]} " == *" weburl_fuzz "* ]]; then
  if ! build-fuzz/weburl/weburl_node_diff node weburl/testdata/node_corpus.mjs \
      build-fuzz/corpus/weburl_fuzz weburl/corpus/weburl_fuzz >"$runs/weburl_node_diff.log" 2>&1; then
    status=1
    echo "fuzz: weburl_fuzz's corpus differs from Node's URL (log: $runs/weburl_node_diff.log):"
    grep -v '^    ' "$runs/weburl_node_diff.log" | head -40 | sed 's/^/  /'
  else
    echo "fuzz: weburl_fuzz's corpus against Node's URL: $(tail -1 "$runs/weburl_node_diff.log")"
  fi
fi
exit "$status"
