"""Runs a notebook from top to bottom in a fresh kernel, without a display, and
fails on the first cell that raises.

    run_notebook.py NOTEBOOK [--timeout S] [--figures DIR]
    run_notebook.py --clear NOTEBOOK...

The kernel is this interpreter itself (python3 run_notebook.py runs the
notebook in that python3), whatever kernels Jupyter has installed: the module
is built for one Python, and the kernel Jupyter knows as "python3" may run another. The
notebook's own folder is untouched: the cells run in a scratch folder.

--figures DIR writes every matplotlib figure still open at the end to
DIR/LABEL.png, LABEL being the name given as plt.subplots(num=...).
The notebook in the repository is kept without outputs: a notebook that holds
any is refused, and --clear takes them out.
"""

import argparse
import json
import os
import re
import sys
import tempfile

import nbformat
from nbclient import NotebookClient
from nbclient.exceptions import CellExecutionError, CellTimeoutError

KERNEL = "bidules-run-notebook"


def has_outputs(nb):
    return any(c.cell_type == "code" and (c.outputs or c.execution_count is not None) for c in nb.cells)


def clear(path):
    nb = nbformat.read(path, as_version=4)
    for c in nb.cells:
        if c.cell_type == "code":
            c.outputs = []
            c.execution_count = None
    nbformat.write(nb, path)


def kernel_dir(root):
    """A kernel.json that starts this interpreter, in a folder of its own."""
    folder = os.path.join(root, "kernels", KERNEL)
    os.makedirs(folder)
    with open(os.path.join(folder, "kernel.json"), "w") as f:
        json.dump({"argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
                   "display_name": f"Python ({sys.executable})", "language": "python"}, f)
    return root


def run_source(client, source):
    """Runs source in the notebook's kernel, outside the notebook; its standard output."""
    cell = nbformat.v4.new_code_cell(source)
    # The client writes an executed cell back at its index: it goes in at the
    # end for the time it runs.
    client.nb.cells.append(cell)
    try:
        client.execute_cell(cell, len(client.nb.cells) - 1)
    finally:
        client.nb.cells.pop()
    return "".join(o.get("text", "") for o in cell.outputs if o.output_type == "stream")


# Saves the open figures; the folder comes in as a literal.
SAVE_FIGURES = """
import os as _os
import matplotlib.pyplot as _plt
for _n in _plt.get_fignums():
    _fig = _plt.figure(_n)
    _path = _os.path.join({folder!r}, (_fig.get_label() or f"figure-{{_n}}") + ".png")
    _fig.savefig(_path, dpi=100)
    print(_path)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("notebooks", nargs="+", metavar="NOTEBOOK")
    parser.add_argument("--timeout", type=int, default=60, help="seconds a cell may take (60)")
    parser.add_argument("--figures", metavar="DIR", help="write the figures left open to DIR/LABEL.png")
    parser.add_argument("--clear", action="store_true", help="take the outputs out of the notebooks, run nothing")
    args = parser.parse_args()
    if args.clear:
        for path in args.notebooks:
            clear(path)
        return 0
    if len(args.notebooks) != 1:
        parser.error("one notebook at a time")
    path = args.notebooks[0]
    nb = nbformat.read(path, as_version=4)
    nbformat.validate(nb)
    if has_outputs(nb):
        print(f"{path}: holds outputs; the repository keeps notebooks without them: "
              f"{os.path.basename(sys.argv[0])} --clear {path}", file=sys.stderr)
        return 1

    with tempfile.TemporaryDirectory(prefix="run-notebook-") as scratch:
        # Read when the kernel manager is made; the name is ours alone, so that no
        # installed kernel can stand in for it.
        os.environ["JUPYTER_PATH"] = kernel_dir(os.path.join(scratch, "jupyter"))
        # Without a display; and the inline backend would close each figure once shown.
        os.environ["MPLBACKEND"] = "Agg"
        # No profile of the user's, and no history written into it.
        os.environ["IPYTHONDIR"] = os.path.join(scratch, "ipython")
        # The kernel's debugger otherwise warns, on every start, of frozen modules.
        os.environ["PYDEVD_DISABLE_FILE_VALIDATION"] = "1"
        # The kernel starts in the scratch folder: a relative entry would miss.
        if os.environ.get("PYTHONPATH"):
            os.environ["PYTHONPATH"] = os.pathsep.join(
                os.path.abspath(p) if p else p for p in os.environ["PYTHONPATH"].split(os.pathsep))
        work = os.path.join(scratch, "work")
        os.mkdir(work)
        client = NotebookClient(nb, timeout=args.timeout, kernel_name=KERNEL,
                                resources={"metadata": {"path": work}})
        try:
            with client.setup_kernel():
                ran = run_source(client, "import sys, bidules\nprint(sys.executable)\nprint(bidules.__file__)")
                executable, module = (ran.splitlines() + ["", ""])[:2]
                if os.path.realpath(executable) != os.path.realpath(sys.executable):
                    print(f"the kernel runs {executable!r}, not {sys.executable}", file=sys.stderr)
                    return 1
                print(f"{path}: kernel {executable}, bidules from {module}")
                for index, cell in enumerate(nb.cells):
                    client.execute_cell(cell, index)
                if args.figures:
                    folder = os.path.abspath(args.figures)
                    os.makedirs(folder, exist_ok=True)
                    saved = run_source(client, SAVE_FIGURES.format(folder=folder)).splitlines()
                    if not saved:
                        print(f"{path}: no figure left open to write to {folder}", file=sys.stderr)
                        return 1
                    for figure in saved:
                        print(f"wrote {figure}")
        except (CellExecutionError, CellTimeoutError) as e:
            # Without the terminal's colours, which a test log shows as escapes.
            print(f"{path}: a cell failed:\n" + re.sub(r"\x1b\[[0-9;]*m", "", str(e)), file=sys.stderr)
            return 1
    code_cells = sum(c.cell_type == "code" for c in nb.cells)
    print(f"{path}: {code_cells} code cells ran")
    return 0


if __name__ == "__main__":
    sys.exit(main())
