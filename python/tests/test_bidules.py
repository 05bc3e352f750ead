"""The module against the tool: the same runs to the bit, the same files, the
same refusals."""
import copy
import csv
import io
import math
import os
import select
import signal
import threading
import zlib

import numpy as np
import pytest

import bidules
from conftest import read_dump


def state(f):
    return np.hstack([f.positions, f.velocities])


def same_bits(a, b):
    return np.array_equal(np.asarray(a).view(np.uint32), np.asarray(b).view(np.uint32))


# --- Trajectories ---------------------------------------------------------


@pytest.mark.parametrize(
    "seed, count, size, settings, steps",
    [
        (1, 400, (750, 500, 250), {}, 200),
        (7, 400, (750, 500, 250), {}, 200),
        (61, 400, (750, 500, 250), {}, 200),
        (3, 8000, (750, 500, 250), {}, 15),
        (5, 1000, (300, 200, 100), {}, 100),
        (9, 400, (750, 500, 250), {"close_distance": 14, "align_pull": 0.2, "kick_chance": "0.3"}, 100),
    ],
)
def test_steps_are_the_tools_dump_to_the_bit(cli, tmp_path, seed, count, size, settings, steps):
    args = ["--seed", seed, "--count", count, "--size", "x".join(map(str, size))]
    for name, value in settings.items():
        args += ["--set", f"{name.replace('_', '-')}={value}"]
    cli(*args, "--steps", steps, "--dump", tmp_path / "dump.csv")
    dump = read_dump(tmp_path / "dump.csv")

    f = bidules.Flock(count=count, size=size, seed=seed, **settings)
    assert (f.count, f.size, f.seed) == (count, size, seed)
    for step in range(steps + 1):
        assert f.steps == step
        assert same_bits(state(f), dump[step]), f"step {step}"
        f.step()


def test_one_call_of_many_steps_is_many_calls_of_one():
    a, b = bidules.Flock(seed=11), bidules.Flock(seed=11)
    a.step(150)
    for _ in range(150):
        b.step()
    assert a.steps == b.steps == 150
    assert same_bits(state(a), state(b))
    assert a.centre == b.centre


def test_steps_on_threads_give_the_same_flock():
    # Crowded, and large enough that the updates go on the threads.
    one = bidules.Flock(count=20000, size=(600, 600, 100), seed=5)
    two, three = one.copy(), one.copy()
    one.step(3)
    two.step(3, threads=2)
    three.step(2, threads=3)
    three.step(threads=3)
    for other in (two, three):
        assert other.steps == one.steps == 3
        assert same_bits(state(other), state(one))
        assert other.centre == one.centre


@pytest.mark.parametrize("threads", [0, 65, "2"])
def test_bad_thread_counts_are_refused(threads):
    f = bidules.Flock(seed=1)
    error = TypeError if isinstance(threads, str) else ValueError
    with pytest.raises(error) as raised:
        f.step(threads=threads)
    if error is ValueError:
        assert str(raised.value) == f"threads: '{threads}' is not a whole number from 1 to 64"
    assert f.steps == 0


def test_views_read_the_flock_in_place():
    f = bidules.Flock(seed=2)
    p = f.positions
    assert p.dtype == np.float32 and p.shape == (400, 3)
    before = p.copy()
    f.step(3)
    assert not np.array_equal(p, before)  # the same view, the new state
    assert same_bits(p, f.positions)
    with pytest.raises(ValueError, match="read-only"):
        p[0, 0] = 1
    with pytest.raises(ValueError):
        f.velocities.flags.writeable = True
    del f  # the view keeps its flock alive
    assert np.isfinite(p).all()


def test_numpy_integers_count_as_ints():
    f = bidules.Flock(count=np.int32(40), seed=np.uint32(3), size=np.array([300, 200, 100]))
    f.step(np.int64(4))
    g = bidules.Flock(count=40, seed=3, size=(300, 200, 100))
    g.step(4)
    assert f.steps == 4 and same_bits(state(f), state(g))


def test_a_seedless_flock_tells_its_clock_seed(cli, tmp_path):
    f = bidules.Flock(count=50)
    cli("--seed", f.seed, "--count", 50, "--steps", 0, "--dump", tmp_path / "d.csv")
    assert same_bits(state(f), read_dump(tmp_path / "d.csv")[0])


# --- Measures, images, sweeps ----------------------------------------------


def tool_rows(text):
    rows = [line for line in text.splitlines() if not line.startswith("#")]
    return list(csv.DictReader(io.StringIO("\n".join(rows))))


def number(text):
    return math.nan if text == "" else float(text)


def test_measures_are_the_tools_row(cli):
    f = bidules.Flock(seed=4)
    rows = tool_rows(cli("--seed", 4, "--steps", 30, "--measures", "-"))
    for step in (0, 1, 30):
        f.step(step - f.steps)
        m = f.measures()
        assert list(m) == bidules.MEASURES == list(rows[step])
        for name, text in rows[step].items():
            assert m[name] == number(text), (step, name)
    assert isinstance(m["groups"], int) and isinstance(m["polarization"], float)


def test_a_lone_bidule_has_no_nearest_distance():
    assert math.isnan(bidules.Flock(count=1, seed=1).measures()["nearest"])


@pytest.mark.parametrize("steps", [0, 200])
def test_image_is_the_tools_png(cli, tmp_path, steps):
    from matplotlib.image import imread

    cli("--seed", 8, "--steps", steps, "--png", tmp_path / "s.png")
    f = bidules.Flock(seed=8)
    f.step(steps)
    png = (tmp_path / "s.png").read_bytes()
    assert f._repr_png_() == png
    tool = np.rint(imread(tmp_path / "s.png") * 255).astype(np.uint8)
    image = f.image(alpha=True)
    assert image.shape == (500, 750, 4)
    assert np.array_equal(image, tool)
    assert np.array_equal(f.image(), tool[:, :, :3])


def test_sweep_is_the_tools_summary(cli, tmp_path):
    cli("--seeds", "1-3,9", "--set", "close-distance=10,14", "--set", "align-pull=0.2",
        "--steps", 25, "--count", 300, "--summary", tmp_path / "s.csv")
    tool = tool_rows((tmp_path / "s.csv").read_text())
    rows = bidules.sweep([1, 2, 3, 9], {"close_distance": [10, 14], "align_pull": 0.2},
                         steps=25, count=300, jobs=2)
    try:
        rows = rows.to_dict("records")
    except AttributeError:
        pass
    assert len(rows) == len(tool) == 8
    for mine, theirs in zip(rows, tool):
        assert list(mine) == list(theirs)
        for name, text in theirs.items():
            value = mine[name]
            assert value == number(text) or (math.isnan(value) and text == ""), name


# --- Twins and checkpoints -------------------------------------------------


def test_a_twin_carries_on_alone():
    f = bidules.Flock(seed=6)
    f.step(50)
    twin = f.copy()
    assert same_bits(state(twin), state(f)) and twin.steps == 50
    f.step(30)
    twin.step(30)
    assert same_bits(state(twin), state(f))
    twin.set(close_distance=14)
    assert twin.settings["close_distance"] == 14 and f.settings["close_distance"] == 12
    f.step(30)
    twin.step(30)
    assert not np.array_equal(state(twin), state(f))
    alone = bidules.Flock(seed=6)
    alone.step(110)
    assert same_bits(state(alone), state(f))
    for other in (copy.copy(f), copy.deepcopy(f)):
        assert same_bits(state(other), state(f))


def test_checkpoints_pass_between_the_tool_and_python(cli, tmp_path):
    cli("--seed", 5, "--steps", 100, "--checkpoint", tmp_path / "whole.bidules")
    cli("--seed", 5, "--steps", 60, "--checkpoint", tmp_path / "tool60.bidules")

    f = bidules.Flock.load(tmp_path / "tool60.bidules")
    assert (f.steps, f.seed, f.count) == (60, 5, 400)
    f.step(40)
    f.save(tmp_path / "python100.bidules")
    assert (tmp_path / "python100.bidules").read_bytes() == (tmp_path / "whole.bidules").read_bytes()

    g = bidules.Flock(seed=5)
    g.step(60)
    g.save(str(tmp_path / "python60.bidules"))
    assert (tmp_path / "python60.bidules").read_bytes() == (tmp_path / "tool60.bidules").read_bytes()
    cli("--resume", tmp_path / "python60.bidules", "--steps", 40, "--checkpoint", tmp_path / "r.bidules")
    assert (tmp_path / "r.bidules").read_bytes() == (tmp_path / "whole.bidules").read_bytes()


def test_a_flock_saved_at_its_seeding_is_the_tools(cli, tmp_path):
    cli("--seed", 5, "--steps", 0, "--checkpoint", tmp_path / "tool0.bidules")
    bidules.Flock(seed=5).save(tmp_path / "python0.bidules")
    assert (tmp_path / "python0.bidules").read_bytes() == (tmp_path / "tool0.bidules").read_bytes()


def test_settings_travel_in_a_checkpoint(tmp_path):
    f = bidules.Flock(seed=3, neighbour_room=8, centre_pull=0.5)
    f.step(5)
    f.save(tmp_path / "c.bidules")
    g = bidules.Flock.load(tmp_path / "c.bidules")
    assert g.settings == f.settings
    assert g.settings["neighbour_room"] == 8 and g.settings["centre_pull"] == 0.5
    f.step(20)
    g.step(20)
    assert same_bits(state(f), state(g))


# Where a checkpoint keeps what the crafted ones below change.
STEPS_AT, CLOSE_COUNT_AT, FLAGS_AT = 28, 2708, 2764


def crafted(tmp_path, steps, close=None):
    """A checkpoint of three bidules at `steps`, sealed again; with `close`, the
    last step's close count, counted."""
    path = tmp_path / f"at{steps}.bidules"
    bidules.Flock(count=3, size=(40, 40, 40), seed=2).save(path)
    data = bytearray(path.read_bytes())
    data[STEPS_AT:STEPS_AT + 8] = steps.to_bytes(8, "little")
    if close is not None:
        data[CLOSE_COUNT_AT:CLOSE_COUNT_AT + 8] = close.to_bytes(8, "little")
        data[FLAGS_AT] = 1
    data[-4:] = zlib.crc32(bytes(data[:-4])).to_bytes(4, "little")
    path.write_bytes(bytes(data))
    return path


def test_whole_measures_keep_every_digit(tmp_path):
    m = bidules.Flock.load(crafted(tmp_path, 9007199254740995, close=2**63 - 1)).measures()
    assert m["step"] == 9007199254740995 and isinstance(m["step"], int)
    assert m["close"] == 2**63 - 1 and isinstance(m["close"], int)
    assert m["align"] == 0 and isinstance(m["speed"], float)


LAST = 2**62
PAST = "would pass step 4611686018427387904, the last a checkpoint holds"


def test_steps_stop_at_the_last_step_a_checkpoint_holds(tmp_path):
    f = bidules.Flock.load(crafted(tmp_path, LAST - 1))
    before = state(f)
    with pytest.raises(ValueError) as raised:
        f.step(2)
    assert str(raised.value) == f"n: 2 steps from step {LAST - 1} {PAST}"
    assert f.steps == LAST - 1 and same_bits(state(f), before)
    f.step()
    f.save(tmp_path / "last.bidules")
    g = bidules.Flock.load(tmp_path / "last.bidules")
    assert f.steps == g.steps == LAST
    g.step(0)
    with pytest.raises(ValueError) as raised:
        g.step()
    assert str(raised.value) == f"n: 1 steps from step {LAST} {PAST}"
    seeded = bidules.Flock(count=3, size=(40, 40, 40), seed=2)
    for n in (LAST + 1, 2**63 - 1):
        with pytest.raises(ValueError) as raised:
            seeded.step(n)
        assert str(raised.value) == f"n: {n} steps from step 0 {PAST}"
    assert seeded.steps == 0


def test_a_copy_is_another_flock():
    f = bidules.Flock(count=50, seed=3)
    for twin in (f.copy(), copy.copy(f), copy.deepcopy(f)):
        assert twin is not f
        twin.step()
        assert twin.steps == 1 and f.steps == 0


def test_what_is_not_a_regular_file_is_refused_at_once(tmp_path):
    fifo = tmp_path / "pipe.bidules"
    os.mkfifo(fifo)
    os.mkdir(tmp_path / "folder.bidules")
    # An open that waited for the pipe's writer would be cut short by the
    # alarm, and fail otherwise than the refusal: the test cannot hang.
    previous = signal.signal(signal.SIGALRM, lambda *_: None)
    signal.setitimer(signal.ITIMER_REAL, 2)
    try:
        for path, why in ((fifo, "is not a regular file"), (tmp_path / "folder.bidules", "is a folder")):
            with pytest.raises(ValueError) as raised:
                bidules.Flock.load(path)
            assert str(raised.value) == f"{path}: {why}"
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


# --- Threads ---------------------------------------------------------------


def test_flocks_on_threads_are_the_flocks_one_after_the_other():
    seeds = [21, 22, 23, 24]
    alone = []
    for s in seeds:
        f = bidules.Flock(count=1500, seed=s)
        f.step(120)
        alone.append(state(f))
    flocks = [bidules.Flock(count=1500, seed=s) for s in seeds]
    threads = [threading.Thread(target=f.step, args=(120,)) for f in flocks]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for f, expected in zip(flocks, alone):
        assert same_bits(state(f), expected)


def test_one_flock_stepped_from_two_threads_takes_turns():
    f = bidules.Flock(seed=13)
    threads = [threading.Thread(target=lambda: [f.step() for _ in range(100)]) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    alone = bidules.Flock(seed=13)
    alone.step(200)
    assert f.steps == 200 and same_bits(state(f), state(alone))


# --- Refusals --------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"count": 0}, ValueError, "count: '0' is not a whole number from 1 to 2147483647"),
        ({"count": 2**40}, ValueError, "count: '1099511627776' is not a whole number from 1 to 2147483647"),
        ({"count": "400"}, TypeError, "count: expected an int, not str"),
        ({"count": 4.0}, TypeError, "count: expected an int, not float"),
        ({"count": True}, TypeError, "count: expected an int, not bool"),
        ({"seed": -1}, ValueError, "seed: '-1' is not a whole number from 0 to 4294967295"),
        ({"seed": 2**32}, ValueError, "seed: '4294967296' is not a whole number from 0 to 4294967295"),
        ({"size": (750, 500)}, ValueError, "size: expected (width, height, depth), not 2 numbers"),
        ({"size": "750x500x250"}, TypeError, "size: expected (width, height, depth), not str"),
        ({"size": (0, 500, 250)}, ValueError, "size: '0x500x250' is not WIDTHxHEIGHTxDEPTH, each from 1 to 16777216"),
        ({"count": 20, "size": (10, 10, 10)}, ValueError,
         "cannot seed 20 bidules in 10x10x10: the count 20 is above the 1 cells of the box"),
        ({"close_distance": 99}, ValueError, "setting close-distance: 99 is outside 0 to 35"),
        ({"close_distance": math.nan}, ValueError, "setting close-distance: 'nan' is not a finite number from 0 to 35"),
        ({"close_distance": [1]}, TypeError, "close_distance: expected a number, not list"),
        ({"bogus": 1}, ValueError, "unknown setting 'bogus' (bidules.SETTINGS lists them)"),
    ],
)
def test_bad_arguments_raise_with_the_tools_message(kwargs, error, message):
    with pytest.raises(error) as raised:
        bidules.Flock(**kwargs)
    assert str(raised.value) == message


def test_a_flock_the_memory_cannot_hold_is_refused_before_it_is_made():
    with pytest.raises(MemoryError) as raised:
        bidules.Flock(count=2_000_000_000, size=(8000, 8000, 5_000_000))
    assert str(raised.value).startswith("cannot seed 2000000000 bidules in 8000x8000x5000000: the run needs ")


def test_bad_settings_change_nothing():
    f = bidules.Flock(seed=1)
    before = f.settings
    with pytest.raises(ValueError, match="setting kick-chance: 2 is outside 0 to 1"):
        f.set(close_distance=20, kick_chance=2)
    assert f.settings == before
    f.set(close_distance=20)
    assert f.settings == {**before, "close_distance": 20}


@pytest.mark.parametrize(
    "n, error, message",
    [(-1, ValueError, "n: '-1' is not a whole number of 0 or more"),
     (1.5, TypeError, "n: expected an int, not float")],
)
def test_bad_steps_are_refused(n, error, message):
    f = bidules.Flock(seed=1)
    with pytest.raises(error) as raised:
        f.step(n)
    assert str(raised.value) == message and f.steps == 0


def test_bad_checkpoints_raise_and_make_no_flock(cli, tmp_path):
    with pytest.raises(FileNotFoundError):
        bidules.Flock.load(tmp_path / "none.bidules")
    (tmp_path / "text.bidules").write_text("x")
    with pytest.raises(ValueError) as raised:
        bidules.Flock.load(tmp_path / "text.bidules")
    assert str(raised.value) == f"{tmp_path / 'text.bidules'}: not a checkpoint (no magic)"
    cli("--seed", 2, "--steps", 3, "--checkpoint", tmp_path / "c.bidules")
    data = bytearray((tmp_path / "c.bidules").read_bytes())
    data[3000] ^= 1
    (tmp_path / "bent.bidules").write_bytes(bytes(data))
    with pytest.raises(ValueError, match="checksum"):
        bidules.Flock.load(tmp_path / "bent.bidules")


def test_save_writes_a_fifo_as_a_stream_and_a_link_through(tmp_path):
    # A killed writer's leftover goes with the next save of its name.
    (tmp_path / "plain.bidules.part-Ab3dE9").write_bytes(b"half")
    f = bidules.Flock(seed=4, count=30)
    f.save(tmp_path / "plain.bidules")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["plain.bidules"]
    expected = (tmp_path / "plain.bidules").read_bytes()

    # A FIFO takes the checkpoint as a stream and stays a FIFO. Its reader
    # waits for no writer, so that one that never came would end it.
    fifo = tmp_path / "pipe.bidules"
    os.mkfifo(fifo)
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    got, done = [], threading.Event()

    def read():
        while True:
            if select.select([fd], [], [], 0.05)[0]:
                try:
                    chunk = os.read(fd, 65536)
                except BlockingIOError:
                    continue
                if not chunk:
                    break
                got.append(chunk)
            elif done.is_set():
                break

    reader = threading.Thread(target=read)
    reader.start()
    f.save(fifo)
    done.set()
    reader.join()
    os.close(fd)
    assert b"".join(got) == expected
    assert fifo.is_fifo()

    # A link to a checkpoint is written through and stays a link.
    (tmp_path / "real.bidules").write_bytes(b"old")
    os.symlink("real.bidules", tmp_path / "link.bidules")
    f.save(tmp_path / "link.bidules")
    assert (tmp_path / "link.bidules").is_symlink()
    assert (tmp_path / "real.bidules").read_bytes() == expected

    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "link.bidules", "pipe.bidules", "plain.bidules", "real.bidules"]


def test_a_checkpoint_that_cannot_be_written_raises_oserror(tmp_path):
    with pytest.raises(OSError) as raised:
        bidules.Flock(seed=1).save(tmp_path / "no" / "such" / "folder.bidules")
    name = tmp_path / "no" / "such" / "folder.bidules"
    assert str(raised.value) == f"{name}: cannot be written: No such file or directory"


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"seeds": []}, ValueError, "seeds: no seed given"),
        ({"seeds": [1, "2"]}, TypeError, "seeds: expected an int, not str"),
        ({"seeds": [1], "settings": {"bogus": [1, 2]}}, ValueError,
         "unknown setting 'bogus' (bidules.SETTINGS lists them)"),
        ({"seeds": [1], "settings": {"close_distance": [10, 99]}}, ValueError,
         "setting close-distance: 99 is outside 0 to 35"),
        ({"seeds": [1], "jobs": 0}, ValueError, "jobs: '0' is not a whole number from 1 to 256"),
    ],
)
def test_bad_sweeps_raise_with_the_tools_message(kwargs, error, message):
    with pytest.raises(error) as raised:
        bidules.sweep(**kwargs)
    assert str(raised.value) == message


# --- Help ------------------------------------------------------------------


def test_the_settings_table_is_the_tools(cli):
    listed = cli("--list-settings")
    assert set(bidules.SETTINGS) == {s.replace("-", "_") for s in
                                     (line.split()[0] for line in listed.splitlines()[1:] if line.strip())}
    for name, info in bidules.SETTINGS.items():
        assert info["name"] == name.replace("_", "-")
        assert info["low"] <= info["default"] <= info["high"]
    assert bidules.Flock(seed=1).settings == {n: i["default"] for n, i in bidules.SETTINGS.items()}


def test_help_shows_the_signature_and_the_doc():
    doc = bidules.Flock.__doc__
    assert "Flock(count=400, size=(750, 500, 250), seed=None, **settings)" in doc
    assert "positions" in dir(bidules.Flock) and bidules.Flock.positions.__doc__
    assert repr(bidules.Flock(count=10, seed=3)) == "<bidules.Flock of 10 bidules in 750x500x250, seed 3, step 0>"


# --- Interruptions -----------------------------------------------------------


def interrupt_soon():
    import signal

    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_stops_a_long_step_between_two_steps():
    f = bidules.Flock(count=8000, seed=4)
    timer = interrupt_soon()
    with pytest.raises(KeyboardInterrupt):
        f.step(10**12)
    timer.join()
    made = f.steps
    assert 0 < made < 10**12
    alone = bidules.Flock(count=8000, seed=4)
    alone.step(made)
    assert same_bits(state(f), state(alone))
    f.step(2)
    alone.step(2)
    assert same_bits(state(f), state(alone))


def test_ctrl_c_stops_a_sweep():
    timer = interrupt_soon()
    with pytest.raises(KeyboardInterrupt):
        bidules.sweep(range(1, 10**6), steps=10**6, jobs=2)
    timer.join()


def test_record_keeps_each_frame_as_it_was():
    f = bidules.Flock(count=50, size=(200, 100, 50), seed=7)
    twin = copy.deepcopy(f)
    t = f.record(23, every=5)
    assert list(t["step"]) == [0, 5, 10, 15, 20]
    assert t["positions"].shape == (5, 50, 3) and t["positions"].dtype == np.float32
    assert t["velocities"].shape == (5, 50, 3)
    assert f.steps == 23  # the steps past the last frame made all the same
    # The same frames as copies taken by hand between the steps.
    for k in range(5):
        np.testing.assert_array_equal(t["positions"][k], np.array(twin.positions))
        np.testing.assert_array_equal(t["velocities"][k], np.array(twin.velocities))
        twin.step(5)
    # Kept: the flock stepped on changes none of it.
    before = t["positions"].copy()
    f.step(10)
    np.testing.assert_array_equal(t["positions"], before)
    # The live views, by contrast, are the flock as it stands.
    views = []
    for _ in range(3):
        f.step(1)
        views.append(f.positions)
    assert all(np.array_equal(v, views[-1]) for v in views)


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((-1,), ValueError, "steps: '-1' is not a whole number of 0 or more"),
        ((10, 0), ValueError, "every: '0' is not a whole number of 1 or more"),
        ((2.5,), TypeError, "steps: expected an int, not float"),
    ],
)
def test_record_refuses_what_is_no_count(args, error, message):
    f = bidules.Flock(count=10, size=(100, 100, 50), seed=1)
    with pytest.raises(error) as e:
        f.record(*args)
    assert str(e.value) == message
    assert f.steps == 0


# --- What the module is built of ----------------------------------------------

def _tool(name):
    import shutil
    found = shutil.which(name)
    if found is None:
        pytest.skip(f"{name} is not installed")
    return found


def test_the_module_links_the_run_library_alone():
    import subprocess
    path = bidules.__file__
    needed = subprocess.run([_tool("readelf"), "-d", path], capture_output=True, text=True,
                            check=True).stdout
    libraries = [line.split("[")[1].rstrip("]") for line in needed.splitlines() if "(NEEDED)" in line]
    assert libraries, needed
    for library in libraries:
        assert not any(part in library for part in ("Qt", "libav", "EGL", "epoxy", "GL")), library
    # Nothing of the tool's command line: the module builds the definitions itself.
    symbols = subprocess.run([_tool("nm"), "-C", path], capture_output=True, text=True).stdout
    if not symbols.strip():
        pytest.skip("the module is stripped")
    assert "TRun::Run" in symbols
    for tool in ("ParseOptions", "TOptions", "UsageText"):
        assert tool not in symbols, tool
