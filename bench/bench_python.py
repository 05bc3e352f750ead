"""What the Python module costs on top of the engine (make bench-python).

    bench_python.py [--build DIR] [--repeat N] [--steps K]

(a) flock.step(K) at 400 and 8,000 bidules against the same K steps in C++
    (bench_step_loop: the same seeding and the same call a step, in a
    process of its own), both pinned to one core; the two end on the same
    centre, or the benchmark stops.
(b) the cost of one step(1) call beyond its step: 20 K calls of step(1)
    against one step(20 K) from the same flock of 10 bidules, per call.
(c) two flocks stepped on two Python threads against the same two one after
    the other, K steps at 400 bidules and K / 5 at 8,000 (the step releases the interpreter's lock), the first measured,
    while the machine is as quiet as it was found.

The runs of each comparison alternate, which comes first changing every
repetition, and each figure is the median of the repetitions. A benchmark, not
a test: it says whether each target is met, and exits 0 either way.
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

import numpy as np


def processor():
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            if line.startswith("Model name:"):
                return line.split(":", 1)[1].strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    return "unknown processor"


def median(values):
    return statistics.median(values)


def python_steps(bidules, count, steps, seed):
    flock = bidules.Flock(count=count, seed=seed)
    start = time.perf_counter()
    flock.step(steps)
    took = time.perf_counter() - start
    return took, flock


def cxx_steps(exe, count, steps, seed):
    out = subprocess.run([exe, str(count), str(steps), str(seed)], capture_output=True, text=True,
                         check=True).stdout.split()
    return float(out[0]), int(out[1]), tuple(np.float32(v) for v in out[2:5])


def compare_step(bidules, exe, count, steps, repeat, seed=7):
    """(a): medians of the module's and the executable's times for the same steps."""
    py, cxx = [], []
    for k in range(repeat):
        for which in (("py", "cxx") if k % 2 == 0 else ("cxx", "py")):
            if which == "py":
                took, flock = python_steps(bidules, count, steps, seed)
                py.append(took)
                centre = tuple(np.float32(v) for v in flock.centre)
            else:
                took, made, cxx_centre = cxx_steps(exe, count, steps, seed)
                cxx.append(took)
        # Not the same flock would be no comparison.
        if made != steps or cxx_centre != centre:
            sys.exit(f"bench_step_loop's flock ({made} steps, centre {cxx_centre}) is not the module's "
                     f"({steps} steps, centre {centre})")
    return median(py), median(cxx)


def call_cost(bidules, count, calls, repeat, seed=7):
    """(b): seconds a step(1) call adds to its step: calls x step(1) against step(calls)."""
    singles, whole = [], []
    for k in range(repeat):
        for which in (("singles", "whole") if k % 2 == 0 else ("whole", "singles")):
            flock = bidules.Flock(count=count, seed=seed)
            step = flock.step
            if which == "singles":
                start = time.perf_counter()
                for _ in range(calls):
                    step(1)
                singles.append(time.perf_counter() - start)
            else:
                start = time.perf_counter()
                step(calls)
                whole.append(time.perf_counter() - start)
    return (median(singles) - median(whole)) / calls, median(whole) / calls


def two_flocks(bidules, count, steps, repeat):
    """(c): medians of two flocks stepped on two threads and one after the other,
    and of the cores the threads kept busy (the process's processor time over
    the time taken): below 2, something else had one of the cores."""
    threaded, in_turn, busy = [], [], []
    for k in range(repeat):
        for which in (("threads", "turn") if k % 2 == 0 else ("turn", "threads")):
            flocks = [bidules.Flock(count=count, seed=seed) for seed in (1, 2)]
            if which == "threads":
                workers = [threading.Thread(target=f.step, args=(steps,)) for f in flocks]
                start, cpu = time.perf_counter(), time.process_time()
                for w in workers:
                    w.start()
                for w in workers:
                    w.join()
                threaded.append(time.perf_counter() - start)
                busy.append((time.process_time() - cpu) / threaded[-1])
            else:
                start = time.perf_counter()
                for f in flocks:
                    f.step(steps)
                in_turn.append(time.perf_counter() - start)
            if any(f.steps != steps for f in flocks):
                sys.exit("a flock did not make its steps")
    return median(threaded), median(in_turn), median(busy)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build folder (build)")
    parser.add_argument("--repeat", type=int, default=5, help="repetitions of each run (5)")
    parser.add_argument("--steps", type=int, default=1000, help="steps of each run (1000)")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import bidules

    exe = os.path.join(args.build, "bench", "bench_step_loop")
    if not os.access(exe, os.X_OK):
        sys.exit(f"{exe} is missing: build with the benchmarks (BIDULES_BENCH=ON)")

    cores = sorted(os.sched_getaffinity(0))
    print(f"processor: {processor()}, {len(cores)} cores; bidules {bidules.__version__} from {bidules.__file__}")
    # Other work on the machine shows in (c) first: say how busy it was.
    print(f"{args.steps} steps a run, medians of {args.repeat} repetitions; "
          f"load average before: {os.getloadavg()[0]:.2f}\n")
    rows = []

    # (c) first, while the machine is as quiet as it was found; at 8,000 a
    # fifth of the steps, so that it stays short enough to find it quiet.
    threads = []
    for count, steps in ((400, args.steps), (8000, max(1, args.steps // 5))):
        threaded, in_turn, busy = two_flocks(bidules, count, steps, args.repeat)
        threads.append((f"(c) two flocks of {count:,}, {steps} steps: two threads / in turn",
                        f"{threaded * 1e3:.1f} ms / {in_turn * 1e3:.1f} ms ({busy:.2f} cores busy)",
                        f"{threaded / in_turn:.3f}", "<= 0.6", threaded / in_turn <= 0.6))

    # One core for (a) and (b), the executable's process included (it inherits
    # it): the two sides then see the same core and caches.
    os.sched_setaffinity(0, {cores[-1]})
    for count in (400, 8000):
        py, cxx = compare_step(bidules, exe, count, args.steps, args.repeat)
        rows.append((f"(a) step({args.steps}), {count:,} bidules: Python / C++",
                     f"{py * 1e3:.1f} ms / {cxx * 1e3:.1f} ms", f"{py / cxx:.3f}", "<= 1.05", py / cxx <= 1.05))
    # On a flock of 10, whose step is short enough for the calls' cost to stand
    # out: at 400 it is under 1% of the step, less than the step's own spread.
    count, calls = 10, 20 * args.steps
    cost, step = call_cost(bidules, count, calls, args.repeat)
    rows.append((f"(b) a step(1) call beyond its step ({calls:,} calls, {count} bidules)",
                 f"{cost * 1e6:.2f} us a call (the step: {step * 1e6:.1f} us)", "", "", None))
    os.sched_setaffinity(0, cores)
    rows += threads

    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    for what, figures, ratio, target, met in rows:
        verdict = "" if met is None else ("met" if met else "missed")
        print(f"{what:<{widths[0]}}  {figures:<{widths[1]}}  {ratio:>{widths[2]}}  {target:<{widths[3]}}  {verdict}")
    print(f"\nload average after: {os.getloadavg()[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
