# Sourced by the program benchmarks; needs $work set.
# measure LABEL COMMAND...: runs COMMAND once under GNU time, keeps its output in $work/last.log
# and prints the label with wall time, processor time (user + system) and peak memory; a command
# that fails shows its output and fails the benchmark.
measure() {
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/last.log" 2>&1 || {
    cat "$work/last.log"
    return 1
  }
  read -r seconds user system kb <"$work/time"
  printf '%-44s wall %7.2f s  cpu %7.2f s  peak %5d MB\n' "$label" "$seconds" \
    "$(echo "$user + $system" | bc)" $((kb / 1024))
}
