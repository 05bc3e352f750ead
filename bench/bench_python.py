"""What the Python module costs on top of the engine (make bench-python).

    bench_python.py [--build DIR] [--repeat N] [--steps K]

(a) flock.step(K) at 400 and 8,000 bidules against the same K steps in C++
    (bench_step_loop: the same seeding and the same two calls a step, in a
    process of its own), both pinned to one core; the two end on the same
    centre, or the benchmark stops.
(b) the cost of one step(1) call beyond its step: K calls of step(1) against
    one step(K) from the same flock, per call.
(c) two flocks stepped on two Python threads against the same two one after
    the other (the step releases the interpreter's lock).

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
    """(c): medians of two flocks stepped on two threads and one after the other."""
    threaded, in_turn = [], []
    for k in range(repeat):
        for which in (("threads", "turn") if k % 2 == 0 else ("turn", "threads")):
            flocks = [bidules.Flock(count=count, seed=seed) for seed in (1, 2)]
            if which == "threads":
                workers = [threading.Thread(target=f.step, args=(steps,)) for f in flocks]
                start = time.perf_counter()
                for w in workers:
                    w.start()
                for w in workers:
                    w.join()
                threaded.append(time.perf_counter() - start)
            else:
                start = time.perf_counter()
                for f in flocks:
                    f.step(steps)
                in_turn.append(time.perf_counter() - start)
            if any(f.steps != steps for f in flocks):
                sys.exit("a flock did not make its steps")
    return median(threaded), median(in_turn)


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

    # One core for (a) and (b), the executable's process included (it inherits
    # it): the two sides then see the same core and caches.
    os.sched_setaffinity(0, {cores[-1]})
    for count in (400, 8000):
        py, cxx = compare_step(bidules, exe, count, args.steps, args.repeat)
        rows.append((f"(a) step({args.steps}), {count:,} bidules: Python / C++",
                     f"{py * 1e3:.1f} ms / {cxx * 1e3:.1f} ms", f"{py / cxx:.3f}", "<= 1.05", py / cxx <= 1.05))
    # And on a flock of 10, where the step is short enough for the calls' cost to stand out.
    for count, calls in ((400, args.steps), (10, 20 * args.steps)):
        cost, step = call_cost(bidules, count, calls, args.repeat)
        rows.append((f"(b) a step(1) call beyond its step, {count:,} bidules",
                     f"{cost * 1e6:.2f} us a call (the step: {step * 1e6:.1f} us)", "", "", None))
    os.sched_setaffinity(0, cores)
    for count in (400, 8000):
        threaded, in_turn = two_flocks(bidules, count, args.steps, args.repeat)
        rows.append((f"(c) two flocks of {count:,}: two threads / in turn",
                     f"{threaded * 1e3:.1f} ms / {in_turn * 1e3:.1f} ms", f"{threaded / in_turn:.3f}", "<= 0.6",
                     threaded / in_turn <= 0.6))

    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    for what, figures, ratio, target, met in rows:
        verdict = "" if met is None else ("met" if met else "missed")
        print(f"{what:<{widths[0]}}  {figures:<{widths[1]}}  {ratio:>{widths[2]}}  {target:<{widths[3]}}  {verdict}")
    print(f"\nload average after: {os.getloadavg()[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
