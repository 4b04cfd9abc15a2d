#!/usr/bin/env python3
"""Runs the suites of GoogleTest executables in other orders than their own,
to find tests that lean on what an earlier test left behind.

For each suite of each executable given, the script runs:
  - the suite alone, in its own order (as CTest does);
  - the suite shuffled, once for each seed (--gtest_shuffle
    --gtest_random_seed=N);
  - with --each-test, every test of the suite alone in a process of its own.
Each run is a process of its own, started in the executable's folder (as
CTest starts it), at most --jobs at a time. The failures are listed at the
end, each with the command that repeats it; the exit status is 1 when any
run failed.

  scripts/test_order.py build/test/src/app/app_search_test --seeds 1 2 3
  scripts/test_order.py EXE... --suite SearchRoad --each-test
"""
import argparse
import concurrent.futures
import os
import re
import shlex
import subprocess
import sys
import time


def list_suites(exe):
    """The suites of an executable and their tests, disabled ones left out."""
    out = subprocess.run([exe, "--gtest_list_tests"], cwd=os.path.dirname(exe), capture_output=True,
                         text=True, timeout=120, check=True).stdout
    suites = {}
    suite = None
    for line in out.splitlines():
        m = re.match(r"^([A-Za-z_][A-Za-z0-9_/]*)\.( +#.*)?$", line)
        if m:
            suite = None if re.search(r"(^|/)DISABLED_", m.group(1)) else m.group(1)
            if suite:
                suites.setdefault(suite, [])
            continue
        m = re.match(r"^  ([A-Za-z0-9_/]+)", line)
        if suite and m and not m.group(1).startswith("DISABLED_"):
            suites[suite].append(m.group(1))
    return {s: t for s, t in suites.items() if t}


def run(exe, args, timeout):
    start = time.monotonic()
    cmd = [exe] + args
    try:
        p = subprocess.run(cmd, cwd=os.path.dirname(exe), capture_output=True, text=True, timeout=timeout,
                           errors="replace")
        rc, out = p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired as e:
        rc = "timeout"
        out = (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
    except OSError as e:
        # Not started (an executable being linked again is busy): a failed
        # run of its own, not the end of the listing of the other runs.
        rc, out = "not started", "%s: %s\n" % (exe, e)
    failed = re.findall(r"^\[  FAILED  \] ([A-Za-z0-9_/]+\.[A-Za-z0-9_/]+)(?: \(\d+ ms\))?$", out, re.M)
    return {"cmd": cmd, "rc": rc, "failed": sorted(set(failed)), "out": out, "secs": time.monotonic() - start}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("exes", nargs="+", help="GoogleTest executables")
    ap.add_argument("--seeds", nargs="*", type=int, default=[1, 2, 3], help="shuffle seeds (default 1 2 3)")
    ap.add_argument("--suite", action="append", default=[], help="only these suites (regular expressions)")
    ap.add_argument("--each-test", action="store_true", help="also run every test alone")
    ap.add_argument("--no-alone", action="store_true", help="skip the suite in its own order")
    ap.add_argument("--jobs", "-j", type=int, default=4, help="processes at a time (default 4)")
    ap.add_argument("--timeout", type=float, default=1200, help="seconds for one run (default 1200)")
    ap.add_argument("--log-dir", help="keep the output of every failed run here")
    a = ap.parse_args()
    try:
        patterns = [re.compile(p) for p in a.suite]
    except re.error as e:
        ap.error("--suite %r is not a regular expression: %s" % (e.pattern, e))
    for exe in a.exes:
        if not (os.path.isfile(exe) and os.access(exe, os.X_OK)):
            ap.error("%s is not an executable file" % exe)

    runs = []
    for exe in a.exes:
        exe = os.path.abspath(exe)
        try:
            suites = list_suites(exe)
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
            print("%s does not list its tests (%s); is it a GoogleTest executable?" % (exe, e), file=sys.stderr)
            return 2
        for suite, tests in suites.items():
            if patterns and not any(p.fullmatch(suite) for p in patterns):
                continue
            flt = "--gtest_filter=%s.*" % suite
            if not a.no_alone:
                runs.append((exe, suite, "alone", [flt]))
            for seed in a.seeds:
                runs.append((exe, suite, "seed %d" % seed, [flt, "--gtest_shuffle", "--gtest_random_seed=%d" % seed]))
            if a.each_test:
                for t in tests:
                    runs.append((exe, suite, "test %s" % t, ["--gtest_filter=%s.%s" % (suite, t)]))
    if not runs:
        print("no suites", file=sys.stderr)
        return 2

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        futures = {pool.submit(run, exe, args, a.timeout): (exe, suite, how) for exe, suite, how, args in runs}
        for f in concurrent.futures.as_completed(futures):
            exe, suite, how = futures[f]
            r = f.result()
            ok = r["rc"] == 0
            print("%-4s %s %s [%s] %.0f s%s" % ("ok" if ok else "FAIL", os.path.basename(exe), suite, how, r["secs"],
                                                 "" if ok else " rc=%s %s" % (r["rc"], " ".join(r["failed"]))),
                  flush=True)
            if not ok:
                failures.append((exe, suite, how, r))
                if a.log_dir:
                    os.makedirs(a.log_dir, exist_ok=True)
                    name = "%s.%s.%s.log" % (os.path.basename(exe), suite, re.sub(r"\W+", "_", how))
                    with open(os.path.join(a.log_dir, name), "w") as log:
                        log.write(r["out"])

    print("\n%d runs, %d failed" % (len(runs), len(failures)))
    for exe, suite, how, r in sorted(failures, key=lambda x: (x[0], x[1], x[2])):
        print("FAIL %s [%s] rc=%s %s\n     cd %s && %s" % (suite, how, r["rc"], " ".join(r["failed"]),
                                                          shlex.quote(os.path.dirname(exe)),
                                                          " ".join(shlex.quote(c) for c in r["cmd"])))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
