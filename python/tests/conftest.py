import os
import subprocess

import numpy as np
import pytest


@pytest.fixture(scope="session")
def cli():
    """Runs bidules-cli (BIDULES_CLI) with the arguments given; fails on a failure."""
    path = os.environ.get("BIDULES_CLI")
    if not path:
        pytest.fail("BIDULES_CLI names no bidules-cli to compare with (ctest sets it)")

    def run(*args):
        done = subprocess.run([path, "--quiet", *map(str, args)], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return done.stdout

    return run


def read_dump(path):
    """The dump's steps, each an array (count, 6) of float32: x y z vx vy vz."""
    rows = np.loadtxt(path, delimiter=",", skiprows=1)
    steps = rows[:, 0].astype(np.int64)
    records = rows[:, 2:].astype(np.float32)
    return {int(s): records[steps == s] for s in np.unique(steps)}
