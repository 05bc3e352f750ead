#!/usr/bin/env bash
# Runs test_view3d_window in a display of its own: Xvfb, where Mesa's
# software renderer gives the window its OpenGL.
# Usage: view3d_window_test.sh TEST-VIEW3D-WINDOW
set -euo pipefail
command -v Xvfb >/dev/null || { echo "missing Xvfb: make test installs it"; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/xvfb.sh"
start_xvfb
"$1"
