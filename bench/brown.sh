#!/usr/bin/env bash
# Times the three whole runs that Ostrel is held to, on a training and a test corpus (such as the
# Brown corpus cut in two): training with saving, tagging with a loaded model (loading included),
# and training and tagging in one run. Each run is repeated; the best and the median wall time
# and the peak memory are printed. The corpora are read from the paths given, never copied here.
#   bench/brown.sh build/ostrel train.txt test.txt [repeats]
set -euo pipefail
binary=$(realpath "$1")
train=$(realpath "$2")
test=$(realpath "$3")
repeats=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
tokens=$(wc -w < "$test")

measure() {
  local label=$1
  shift
  : > times
  for _ in $(seq "$repeats"); do
    /usr/bin/time -f "%e %M" -o time.one "$@" > /dev/null 2>&1 || true
    tail -n 1 time.one >> times  # the run exits with 1, which time reports on a line before
  done
  sort -n times | awk -v label="$label" -v tokens="$tokens" '
    { t[NR] = $1; if ($2 > kb) kb = $2 }
    END {
      best = t[1]; median = t[int((NR + 1) / 2)]
      line = sprintf("%-22s best %.2f s  median %.2f s  peak %d MB", label, best, median, kb / 1024)
      if (label == "load and tag" && median > 0) line = line sprintf("  %.0f tokens/s", tokens / median)
      print line
    }'
}

measure "train and save" "$binary" -q -trn "$train" -s model.data
measure "load and tag" "$binary" -q -l model.data -tag "$test"
measure "train and tag" "$binary" -q -trn "$train" -tag "$test"
