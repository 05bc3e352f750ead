#!/usr/bin/env bash
# The source tree installed as docs/install.md has it, pip install
# --no-build-isolation ., into a fresh venv that sees the system's numpy and
# setuptools; with no index, so that nothing can be downloaded. Imported from
# another folder, the module must be the venv's, carry the project's version and
# step flocks to the same bytes as the module of this build: pip's Release
# build and this one compute the same flock.
# Usage: pip_install_test.sh PYTHON SOURCE-DIR BUILD-MODULE-DIR VERSION WORK-DIR
set -euo pipefail
python=$1 source=$2 module_dir=$3 version=$4 work=$5
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work/elsewhere"
"$python" -m venv --system-site-packages "$work/venv" >"$work/venv.log" 2>&1 ||
    { cat "$work/venv.log"; fail "$python -m venv failed (python3-venv is needed)"; }
"$work/venv/bin/pip" install --no-build-isolation --no-index --no-cache-dir -v "$source" \
    >"$work/pip.log" 2>&1 || { tail -n 60 "$work/pip.log"; fail "pip install failed"; }
grep -q '\] Built target bidules_python$' "$work/pip.log" || fail "pip did not build the module with CMake"
echo "ok: pip built the module with CMake and installed it into a fresh venv"

# setuptools keeps its own folders out of the tree, whose build/ is make's.
for left in "$source/bidules.egg-info" "$source"/build/lib.* "$source"/build/bdist.*; do
    [ ! -e "$left" ] || fail "pip's build left $left in the source tree"
done
echo "ok: nothing of setuptools' left in the source tree"

# The positions and velocities of flocks stepped, as bytes, and where the module is.
flocks='
import hashlib, sys, bidules
digest = hashlib.sha256()
for seed, count, steps in ((1, 400, 3), (7, 400, 120), (3, 3000, 20)):
    f = bidules.Flock(count=count, seed=seed)
    f.step(steps)
    assert f.steps == steps, (f.steps, steps)
    digest.update(f.positions.tobytes())
    digest.update(f.velocities.tobytes())
print(bidules.__file__, bidules.__version__, digest.hexdigest())
'
read -r file got_version installed < <(cd "$work/elsewhere" && "$work/venv/bin/python" -c "$flocks") ||
    fail "the installed module did not import or step"
case $file in
    "$work"/venv/lib/python3*/site-packages/bidules.*.so) ;;
    *) fail "the module imported is $file, not the venv's" ;;
esac
[ -f "$(dirname "$file")/bidules.pyi" ] || fail "the stubs are not installed beside the module"
[ "$got_version" = "$version" ] || fail "the installed module's version is $got_version, not $version"
echo "ok: imported from another folder, the venv's module, version $version, with its stubs"

read -r _ _ built < <(cd "$work/elsewhere" && PYTHONPATH=$module_dir "$python" -c "$flocks") ||
    fail "the build's module did not import or step"
[ "$installed" = "$built" ] ||
    fail "pip's module steps the flocks to other bytes than the build's ($installed, $built)"
echo "ok: its flocks after 3, 120 and 20 steps are the build's module's, byte for byte"
echo "pip install: 4 passed, 0 failed"
