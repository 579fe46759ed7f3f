#!/usr/bin/env bash
# Times the whole runs that Ostrel is held to, on a training and a test corpus (such as the Brown
# corpus cut in two), and reports the peak resident memory of each from the kernel's accounting
# (/usr/bin/time's maximum resident set size):
#   - training with saving;
#   - tagging with a loaded model (loading included): the test file, and the words of the test
#     file without their tags, repeated 16 times (-utag), with the tokens tagged per second;
#   - training and tagging in one run;
#   - growth: training with saving on the training part repeated 1, 1.4, 1.45, 2 and 4 times,
#     with the ratio of each peak to the one before beside 1.15 times the ratio of the sizes.
# Each timed run is repeated; the best and the median wall time and the greatest peak are
# printed. The growth runs are made once each. Every file a run reads or writes lies in a
# temporary folder: the corpora are linked there, the repeated ones are made there.
#   bench/brown.sh build/ostrel train.txt test.txt [repeats]
set -euo pipefail
binary=$(realpath "$1")
train=$(realpath "$2")
test=$(realpath "$3")
repeats=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ln -s "$train" train.txt
ln -s "$test" test.txt

# The words of the test file without their tags (each token cut at its last "/"), 16 times.
awk '{ for (i = 1; i <= NF; ++i) { t = $i; sub(/\/[^\/]*$/, "", t); printf "%s ", t } print "" }' \
  test.txt > words.txt
for _ in $(seq 16); do cat words.txt; done > words16.txt

# Runs the command `repeats` times; prints the label, the best and median seconds, the peak and,
# given a token count, the tokens per second of the median run.
measure() {
  local label=$1 tokens=$2
  shift 2
  : > times
  for _ in $(seq "$repeats"); do
    /usr/bin/time -f "%e %M" -o time.one "$@" > /dev/null 2>&1 || true
    tail -n 1 time.one >> times  # the run exits with 1, which time reports on a line before
  done
  sort -n times | awk -v label="$label" -v tokens="$tokens" '
    { t[NR] = $1; if ($2 > kb) kb = $2 }
    END {
      best = t[1]; median = t[int((NR + 1) / 2)]
      line = sprintf("%-26s best %6.2f s  median %6.2f s  peak %5d MB", label, best, median, kb / 1024)
      if (tokens > 0 && median > 0) line = line sprintf("  %.0f tokens/s", tokens / median)
      print line
    }'
}

# The peak in kB of one run.
peak_of() {
  /usr/bin/time -f "%M" -o time.one "$@" > /dev/null 2>&1 || true
  tail -n 1 time.one
}

measure "train and save" 0 "$binary" -q -trn train.txt -s model.data
measure "load and tag" "$(wc -w < test.txt)" "$binary" -q -l model.data -tag test.txt
measure "load and tag words x16" "$(wc -w < words16.txt)" \
  "$binary" -q -l model.data -utag words16.txt
measure "train and tag" 0 "$binary" -q -trn train.txt -tag test.txt

# The training part repeated: whole copies, then the first share of the tokens of one more copy
# (sizes by tokens; the words after the last full stop of a share form no sentence).
tokens=$(wc -w < train.txt)
echo
echo "growth: train and save, the training part repeated (sizes by tokens)"
printf "%-8s %10s %8s %12s %16s\n" copies tokens "peak MB" "peak ratio" "1.15 x size ratio"
previous_peak=0
previous_size=0
for copies in 1 1.4 1.45 2 4; do
  whole=${copies%.*}
  share=$(awk -v c="$copies" -v t="$tokens" 'BEGIN { printf "%d", (c - int(c)) * t }')
  {
    for _ in $(seq "$whole"); do cat train.txt; done
    awk -v n="$share" 'n > 0 { for (i = 1; i <= NF && taken < n; ++i) { printf "%s ", $i; ++taken }
                               print "" }' train.txt
  } > repeated.txt
  size=$((whole * tokens + share))
  peak=$(peak_of "$binary" -q -trn repeated.txt -s repeated.data)
  if [ "$previous_peak" -gt 0 ]; then
    awk -v c="$copies" -v s="$size" -v p="$peak" -v ps="$previous_size" -v pp="$previous_peak" '
      BEGIN { ratio = p / pp; limit = 1.15 * s / ps
              printf "%-8s %10d %8d %12.3f %16.3f %s\n", c, s, p / 1024, ratio, limit,
                     ratio <= limit ? "" : "  over" }'
  else
    printf "%-8s %10d %8d %12s %16s\n" "$copies" "$size" $((peak / 1024)) - -
  fi
  previous_peak=$peak
  previous_size=$size
done
