"""Sweeps on executors: each run a task that carries its definition and gives
back its row, the rows the threads' to the bit, on a process pool, a Dask
cluster and MPI."""
import concurrent.futures
import os
import shutil
import subprocess
import sys

import pytest

import bidules

# Small, so that each executor's case takes a second or two.
SWEEP = dict(seeds=[1, 2], settings={"kick_chance": [0.1, 0.3], "close_distance": 14},
             steps=50, count=100)


def exact(rows):
    """The rows with each value as its type and its repr: equal only when every
    float has the same bits."""
    try:
        rows = rows.to_dict("records")
    except AttributeError:
        pass
    return [[(k, type(v).__name__, repr(v)) for k, v in r.items()] for r in rows]


def assert_same_rows(mine, threads):
    if hasattr(threads, "equals"):
        assert mine.equals(threads)
        assert list(mine.columns) == list(threads.columns)
        assert list(mine.dtypes) == list(threads.dtypes)
    assert exact(mine) == exact(threads)


@pytest.fixture(scope="module")
def threads():
    rows = bidules.sweep(**SWEEP, jobs=2)
    assert len(exact(rows)) == 4
    return rows


def test_a_task_is_a_plain_value_and_its_run_a_function_found_by_name(threads):
    import pickle

    assert pickle.loads(pickle.dumps(bidules._run)) is bidules._run
    definition = {"run": 3, "seed": 1, "count": 100, "size": (750, 500, 250), "steps": 50,
                  "settings": {"close-distance": "14", "kick-chance": "0.3"}}
    status, message, last, means = pickle.loads(pickle.dumps(bidules._run(definition)))
    assert (status, message) == (0, "")
    row = threads.to_dict("records")[2] if hasattr(threads, "to_dict") else threads[2]
    assert (row["seed"], row["kick-chance"]) == (1, 0.3)
    assert [repr(float(v)) for k, v in row.items() if k.endswith("_last")] == list(map(repr, last))
    assert [repr(v) for k, v in row.items() if k.endswith("_mean")] == list(map(repr, means))


def test_a_process_pool_gives_the_threads_rows(threads):
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        assert_same_rows(bidules.sweep(**SWEEP, executor=pool), threads)
        # Submitted one at a time, taken in the runs' order all the same.
        assert_same_rows(bidules.sweep(**SWEEP, executor=pool, jobs=1), threads)


@pytest.fixture(scope="module")
def dask_executor():
    distributed = pytest.importorskip(
        "distributed", reason="Dask's distributed is not installed (Debian: python3-distributed)")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            yield client.get_executor()


def test_a_dask_cluster_gives_the_threads_rows(threads, dask_executor):
    assert_same_rows(bidules.sweep(**SWEEP, executor=dask_executor), threads)


MPI_SCRIPT = """
import sys
from mpi4py.futures import MPIPoolExecutor
import bidules

with MPIPoolExecutor() as pool:
    rows = bidules.sweep(**{sweep!r}, executor=pool)
print(repr(rows.to_dict("records") if hasattr(rows, "to_dict") else rows))
"""


def test_mpi_gives_the_threads_rows(threads, tmp_path):
    pytest.importorskip("mpi4py", reason="mpi4py is not installed (Debian: python3-mpi4py)")
    mpirun = shutil.which("mpirun")
    if mpirun is None:
        pytest.skip("mpirun is not installed (Debian: openmpi-bin)")
    if "LD_PRELOAD" in os.environ:
        pytest.skip("the sanitizers' runtime is preloaded, and mpirun's processes are not built for it")
    script = tmp_path / "sweep.py"
    script.write_text(MPI_SCRIPT.format(sweep=SWEEP))
    env = dict(os.environ)
    if os.geteuid() == 0:
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    # Open MPI's shared memory needs no network; its TCP transport is kept to
    # the loopback so that no other interface is probed.
    env.setdefault("OMPI_MCA_btl_tcp_if_include", "lo")
    env.setdefault("OMPI_MCA_oob_tcp_if_include", "lo")
    done = subprocess.run([mpirun, "-n", "3", "--oversubscribe", sys.executable, "-m",
                           "mpi4py.futures", str(script)],
                          capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    printed = done.stdout.strip().splitlines()[-1]
    want = threads.to_dict("records") if hasattr(threads, "to_dict") else threads
    assert printed == repr(want)


class RecordingPool(concurrent.futures.ThreadPoolExecutor):
    """A pool of one thread that keeps the futures it gave, and may change the
    definition of one run on its way to the task, or give for one run a future
    whose wait is stopped by Ctrl-C."""

    def __init__(self, spoil=None, interrupt=None):
        super().__init__(max_workers=1)
        self.futures = []
        self.spoil = spoil
        self.interrupt = interrupt

    def submit(self, fn, definition):
        if definition["run"] == self.interrupt:
            future = concurrent.futures.Future()
            future.set_exception(KeyboardInterrupt())
        else:
            if definition["run"] == self.spoil:
                definition = dict(definition, count=0)
            future = super().submit(fn, definition)
        self.futures.append(future)
        return future


def test_a_failed_task_raises_as_a_failed_run_on_threads(capfd):
    with RecordingPool(spoil=3) as pool:
        with pytest.raises(RuntimeError) as raised:
            bidules.sweep(**SWEEP, executor=pool)
    assert str(raised.value) == "1 of 4 runs failed: 3"
    # Why, as the exception's note: the module prints nothing of its own.
    assert raised.value.__notes__ == [
        "run 3 (seed 1, kick-chance=0.3) failed: cannot seed 0 bidules in "
        "750x500x250: the count 0 is below 1"]
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"seeds": []}, ValueError, "seeds: no seed given"),
        ({"seeds": [1], "settings": {"close_distance": [10, 99]}}, ValueError,
         "setting close-distance: 99 is outside 0 to 35"),
        ({"seeds": [1], "count": 10**9}, ValueError,
         "cannot seed 1000000000 bidules in 750x500x250: the count 1000000000 is above the 93750 "
         "cells of the box"),
    ],
)
def test_a_bad_sweep_raises_before_any_task(kwargs, error, message):
    with RecordingPool() as pool:
        with pytest.raises(error) as raised:
            bidules.sweep(**kwargs, executor=pool)
        assert str(raised.value) == message
        assert pool.futures == []
    with pytest.raises(error) as raised:
        bidules.sweep(**kwargs)
    assert str(raised.value) == message


def test_not_an_executor_is_refused():
    with pytest.raises(TypeError) as raised:
        bidules.sweep([1], executor=4)
    assert str(raised.value) == "executor: expected a concurrent.futures.Executor, not int"


def test_ctrl_c_while_waiting_cancels_the_tasks_not_started():
    with RecordingPool(interrupt=3) as pool:
        with pytest.raises(KeyboardInterrupt):
            bidules.sweep(range(1, 101), steps=500, count=100, executor=pool)
    futures = pool.futures
    assert len(futures) == 100
    cancelled = [k + 1 for k, f in enumerate(futures) if f.cancelled()]
    # Runs 1 and 2 were taken, 3 stopped the wait, and 4 may have been
    # running already: every other one was cancelled before it started.
    assert cancelled in (list(range(4, 101)), list(range(5, 101)))
    assert all(f.done() for f in futures)
