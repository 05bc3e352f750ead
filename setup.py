"""The bidules module, built by CMake, for pip (see pyproject.toml).

The wheel holds what the CMake build makes of python/: the extension module,
built by and for the interpreter running this, and its stubs. Only the
module's target is built, without the window, the benchmarks, the plots or the
tests, so that none of Qt, Google Benchmark or GoogleTest is needed.
"""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    """The version CMake gives the program, bidules-cli --version and the module."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*bidules\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if not found:
        sys.exit("setup.py: no project(bidules VERSION ...) in CMakeLists.txt")
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name))
        # A fresh build each time, out of the tree: a build folder of the
        # project's own (build/, configured for another Python or with other
        # options) is neither reused nor disturbed.
        with tempfile.TemporaryDirectory(prefix="bidules-wheel-") as build:
            configure = [
                "cmake", "-S", str(ROOT), "-B", build,
                "-DCMAKE_BUILD_TYPE=Release",
                "-DBIDULES_WINDOW=OFF", "-DBIDULES_BENCH=OFF", "-DBIDULES_PLOT=OFF",
                "-DBIDULES_TESTS=OFF", "-DBIDULES_PYTHON=ON",
                f"-DBIDULES_PYTHON_EXE={sys.executable}",
            ]
            compile_ = ["cmake", "--build", build, "--target", "bidules_python"]
            if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
                compile_ += ["-j", str(self.parallel or os.cpu_count() or 1)]
            subprocess.run(configure, check=True)
            subprocess.run(compile_, check=True)
            # CMake names the module with the suffix of the interpreter it was
            # configured for; it must be the one setuptools expects.
            built = Path(build, "python", target.name)
            if not built.is_file():
                found = sorted(p.name for p in Path(build, "python").glob("bidules*.so"))
                sys.exit(f"setup.py: CMake built {found}, not {target.name}")
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(built, target)
            shutil.copyfile(Path(build, "python", "bidules.pyi"), target.parent / "bidules.pyi")


# setuptools's own folders (its build/ and bidules.egg-info) out of the tree
# too: build/ there is where make keeps its CMake build.
scratch = tempfile.mkdtemp(prefix="bidules-setuptools-")
atexit.register(shutil.rmtree, scratch, ignore_errors=True)

setup(
    version=project_version(),
    ext_modules=[Extension("bidules", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": scratch}, "egg_info": {"egg_base": scratch}},
)
