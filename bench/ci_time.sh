#!/usr/bin/env bash
# How long CI takes on a small machine: runs `.ci/run` in a fresh clone of a
# commit of this repository, on two cores (taskset) and with an empty ccache
# of its own, and prints the time of each phase, the CPU-seconds of each
# build beside its wall time, and where the time goes (the dearest compile and
# link steps, the longest test suites).
#
#   bench/ci_time.sh [-r REF] [-d DIR] [-c CORES] [-n TOP]
#     -r REF    the commit to measure (default HEAD)
#     -d DIR    the folder of the clone, which must not exist (default
#               /tmp/lumo_ci_time.<pid>); its cache is DIR.ccache, its logs
#               DIR.log (the output of .ci/run, each line with its time) and
#               DIR.cpu (the CPU-seconds of the run, sampled each second)
#     -c CORES  the cores .ci/run may use (default 0,1)
#     -n TOP    how many of the dearest steps and suites to list (default 20)
#   bench/ci_time.sh -s DIR [-n TOP] [-k FILE]
#     prints the table again from the logs of an earlier run in DIR; -k also
#     writes the sanitizer suites' times there in the form of
#     cmake/test_costs.txt (CTest starts the dearest suites first)
#
# The CPU-seconds are those of every process of the run's session: a process
# that has ended counts in its parent (the build tool waits for each step).
# The machine should be quiet apart from this run; the load average is
# sampled with the CPU and printed.
set -euo pipefail

REF=HEAD
DIR=""
CORES=0,1
TOP=20
SHOW=""
COSTS=""
while getopts "r:d:c:n:s:k:" opt; do
  case "$opt" in
    r) REF="$OPTARG" ;;
    d) DIR="$OPTARG" ;;
    c) CORES="$OPTARG" ;;
    n) TOP="$OPTARG" ;;
    s) SHOW="$OPTARG" ;;
    k) COSTS="$OPTARG" ;;
    *) sed -n '2,22p' "$0" >&2; exit 2 ;;
  esac
done

report() {
  local dir="$1"
  /usr/bin/python3 - "$dir" "$TOP" "$COSTS" <<'PY'
import os, re, sys

run, top, costs = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lines = []
with open(run + ".log", errors="replace") as f:
    for raw in f:
        stamp, _, text = raw.rstrip("\n").partition(" ")
        try:
            lines.append((float(stamp), text))
        except ValueError:
            pass
samples = []
if os.path.exists(run + ".cpu"):
    with open(run + ".cpu") as f:
        for raw in f:
            parts = raw.split()
            if len(parts) >= 3:
                samples.append((float(parts[0]), float(parts[1]), float(parts[2])))

def cpu_at(t):
    """CPU-seconds of the run at time t (the last sample before it)."""
    best = 0.0
    for st, cpu, _ in samples:
        if st <= t:
            best = cpu
        else:
            break
    return best

def first(pattern, after=0.0):
    rx = re.compile(pattern)
    for t, text in lines:
        if t >= after and rx.search(text):
            return t
    return None

if not lines:
    sys.exit("no log in " + run + ".log")
start = float(open(run + ".start").read()) if os.path.exists(run + ".start") else lines[0][0]
end = float(open(run + ".end").read().split()[0]) if os.path.exists(run + ".end") else lines[-1][0]
status = open(run + ".end").read().split()[1] if os.path.exists(run + ".end") else "?"

# Phase boundaries, from the output of the two passes.
p1_conf = first(r"Build files have been written to: .*/build/test$")
p1_tests = first(r"^Test project .*/build/test$")
p1_done = first(r"^Total Test time", p1_tests or 0)
p2_conf = first(r"Build files have been written to: .*/build/shipped$")
p2_tests = first(r"^Test project .*/build/shipped$")
p2_done = first(r"^Total Test time", p2_tests or 0)
results = [text for _, text in lines if re.search(r"tests passed, \d+ tests failed out of \d+", text)]

def minutes(a, b):
    return "%.1f min" % ((b - a) / 60.0) if a is not None and b is not None else "-"

def cpu(a, b):
    return "%.0f s" % (cpu_at(b) - cpu_at(a)) if a is not None and b is not None and samples else ""

rows = [
    ("dependency check and configure", start, p1_conf, ""),
    ("sanitizer build", p1_conf, p1_tests, "cpu"),
    ("sanitizer tests" + (" (" + results[0].strip() + ")" if results else ""), p1_tests, p1_done, ""),
    ("second pass: dependency check and configure", p1_done, p2_conf, ""),
    ("second pass build", p2_conf, p2_tests, "cpu"),
    ("second pass tests" + (" (" + results[1].strip() + ")" if len(results) > 1 else ""), p2_tests, p2_done, ""),
    ("all (exit status %s)" % status, start, end, "cpu"),
]
loads = [l for _, _, l in samples]
print("run: %s" % run)
if loads:
    loads_sorted = sorted(loads)
    print("load average (1 min) during the run: min %.1f, median %.1f, max %.1f"
          % (loads_sorted[0], loads_sorted[len(loads) // 2], loads_sorted[-1]))
print()
print("| phase | wall | CPU |")
print("|---|---|---|")
for name, a, b, c in rows:
    print("| %s | %s | %s |" % (name, minutes(a, b), cpu(a, b) if c else ""))

# Where the build time goes: the steps of each build's .ninja_log (its last
# run of each output), compile steps and link steps apart.
def ninja_steps(path):
    steps = {}
    if not os.path.exists(path):
        return []
    with open(path) as f:
        for raw in f:
            if raw.startswith("#"):
                continue
            parts = raw.rstrip("\n").split("\t")
            if len(parts) >= 4:
                steps[parts[3]] = (int(parts[1]) - int(parts[0])) / 1000.0
    return sorted(steps.items(), key=lambda kv: -kv[1])

for build in ("test", "shipped"):
    steps = ninja_steps(os.path.join(run, "build", build, ".ninja_log"))
    if not steps:
        continue
    objects = [(o, s) for o, s in steps if o.endswith(".o")]
    links = [(o, s) for o, s in steps if not o.endswith(".o") and "/" in o or o in ("lumo",)]
    links = [(o, s) for o, s in steps if not o.endswith(".o") and not o.endswith(".stamp")
             and "CMakeFiles" not in o and not o.endswith(".a") and "Lumo.app" not in o
             and "demo_media" not in o]
    archives = [(o, s) for o, s in steps if o.endswith(".a")]
    print()
    print("build/%s: %d steps, %.0f s of steps in all (compile %d, %.0f s; link %d, %.0f s; archive %d, %.0f s)"
          % (build, len(steps), sum(s for _, s in steps), len(objects), sum(s for _, s in objects),
             len(links), sum(s for _, s in links), len(archives), sum(s for _, s in archives)))
    print()
    print("| dearest compile steps (build/%s) | s |" % build)
    print("|---|---|")
    for o, s in objects[:top]:
        o = re.sub(r"CMakeFiles/[^/]+\.dir/", "", o)
        print("| %s | %.1f |" % (o, s))
    print()
    print("| dearest link steps (build/%s) | s |" % build)
    print("|---|---|")
    for o, s in links[:top]:
        print("| %s | %.1f |" % (o, s))

# Where the test time goes: each suite's time in the run's output.
for build, a, b in (("test", p1_tests, p1_done), ("shipped", p2_tests, p2_done)):
    if a is None:
        continue
    suites = []
    for t, text in lines:
        if a <= t <= (b or end):
            m = re.search(r"Test +#\d+: (\S+) .*?(Passed|Failed|\*\*\*\S+|Not Run|Timeout)?\s+([\d.]+) sec$", text)
            if m:
                suites.append((float(m.group(3)), m.group(1), m.group(2) or ""))
    suites.sort(reverse=True)
    if costs and build == "test":
        with open(costs, "w") as f:
            f.write("# Seconds each sanitizer test took in a whole-suite run (bench/ci_time.sh -k writes it\n"
                    "# from its measurement): CTest starts the dearest first.\n")
            for s, name, _ in sorted(suites, key=lambda x: x[1]):
                f.write("%s %.1f\n" % (name, s))
    print()
    print("build/%s: %d suites, %.0f s of suite time in all" % (build, len(suites), sum(s for s, _, _ in suites)))
    print()
    print("| longest suites (build/%s) | s | |" % build)
    print("|---|---|---|")
    for s, name, res in suites[:top]:
        print("| %s | %.1f | %s |" % (name, s, res))
PY
}

if [ -n "$SHOW" ]; then
  report "$SHOW"
  exit 0
fi

SRC="$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
SHA="$(git -C "$SRC" rev-parse --verify "$REF^{commit}")"
DIR="${DIR:-${TMPDIR:-/tmp}/lumo_ci_time.$$}"
if [ -e "$DIR" ] || [ -e "$DIR.ccache" ]; then
  echo "ci_time: $DIR or $DIR.ccache exists already" >&2
  exit 2
fi
echo "ci_time: $SHA in $DIR on cores $CORES" >&2
git clone -q --no-checkout "$SRC" "$DIR"
git -C "$DIR" checkout -q --detach "$SHA"
mkdir -p "$DIR.ccache"

# The CPU-seconds of the session (utime, stime and the times of its reaped
# children, over every process of the session) and the load average, each second.
sample_cpu() {
  local sid="$1"
  /usr/bin/perl -e '
    use POSIX ();
    use Time::HiRes qw(time sleep);
    my ($sid) = @ARGV; my $hz = POSIX::sysconf(POSIX::_SC_CLK_TCK());
    $| = 1;
    while (kill 0, $sid) {
      my $ticks = 0;
      opendir(my $d, "/proc") or die;
      for my $p (readdir $d) {
        next unless $p =~ /^\d+$/;
        open(my $f, "<", "/proc/$p/stat") or next;
        my $s = <$f>; close $f;
        next unless defined $s && $s =~ /\)\s+(.*)$/;
        my @x = split /\s+/, $1;
        next unless $x[3] == $sid;
        $ticks += $x[11] + $x[12] + $x[13] + $x[14];
      }
      closedir $d;
      open(my $l, "<", "/proc/loadavg"); my ($load) = split / /, <$l>; close $l;
      printf "%.3f %.2f %s\n", time, $ticks / $hz, $load;
      sleep 1;
    }' "$sid"
}

date +%s.%N > "$DIR.start"
mkfifo "$DIR.fifo"
# setsid: the run is a session of its own, whose processes the sampler adds up.
(cd "$DIR" && CI=true CCACHE_DIR="$DIR.ccache" exec setsid taskset -c "$CORES" bash .ci/run </dev/null >"$DIR.fifo" 2>&1) &
RUN_PID=$!
sample_cpu "$RUN_PID" > "$DIR.cpu" &
SAMPLER=$!
/usr/bin/perl -MTime::HiRes=time -ne '$| = 1; printf "%.3f %s", time, $_' < "$DIR.fifo" | tee "$DIR.log" | cut -d' ' -f2- >&2 || true
set +e
wait "$RUN_PID"
STATUS=$?
set -e
echo "$(date +%s.%N) $STATUS" > "$DIR.end"
wait "$SAMPLER" 2>/dev/null || true
rm -f "$DIR.fifo"
echo >&2
report "$DIR"
exit "$STATUS"
