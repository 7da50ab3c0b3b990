# Set-up shared by the bench scripts, sourced after "set -eu" with $scratch naming the run
# ('scratch=body; . "$here/bench_setup.sh"'): GNU time at /usr/bin/time (installed when
# missing), a scratch directory $work under TMPDIR, removed at exit, and median_runs.

[ -x /usr/bin/time ] || { (apt-get update >/dev/null && apt-get install -y time >/dev/null) || true; }
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-$scratch.XXXXXX")
trap 'rm -rf "$work"' EXIT

# median_runs RUNS COMMAND...: the median wall seconds of RUNS runs (the lower middle one
# for an even count); the last run's output goes to $work/out
median_runs() {
  n=$1
  shift
  for _ in $(seq "$n"); do
    /usr/bin/time -f "%e" -o "$work/stats" "$@" > "$work/out" 2>&1 </dev/null
    cat "$work/stats"
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
