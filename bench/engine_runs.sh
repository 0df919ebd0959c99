# Sourced by the engine benchmarks; needs $runs and $work set.
# engine_run_figures COMMAND...: runs COMMAND $runs times under GNU time and prints
# "median_wall_seconds median_cpu_seconds peak_MB". CPU time (user + system) is the steadier
# figure on a machine that other work keeps busy. A run that does not end in "DONE!" fails it.
engine_run_figures() {
  local times=() cpus=() peaks=()
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >"$work/out" 2>&1 || true
    grep -q 'DONE!' "$work/out" || { echo "FAILED: $*" >&2; cat "$work/out" >&2; return 1; }
    read -r t m u s <"$work/time"
    times+=("$t")
    cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')")
    peaks+=("$m")
  done
  local middle=$(((runs + 1) / 2))
  echo "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "${middle}p")" \
    "$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "${middle}p")" \
    "$(($(printf '%s\n' "${peaks[@]}" | sort -n | tail -1) / 1024))"
}
