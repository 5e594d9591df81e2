"""python3 -m dspfx: the dspfx tool that goes with this package.

    python3 -m dspfx list
    python3 -m dspfx apply wave in.png out.png -p amplitude=0.02

Runs the tool with the arguments given: DSPFX_TOOL when it is set, else the
tool beside the package (a wheel), beside the build tree's module, or the
installed one (see dspfx.default_tool_path), else dspfx on PATH.
"""

import os
import shutil
import sys

import dspfx


def tool_path():
    """The tool to run, or None."""
    return os.environ.get("DSPFX_TOOL") or dspfx.default_tool_path() or shutil.which("dspfx")


def main(argv=None):
    """Runs the tool in place of this process (returns only on failure)."""
    args = sys.argv[1:] if argv is None else list(argv)
    tool = tool_path()
    if tool is None:
        print("python3 -m dspfx: the dspfx tool is neither beside the package nor on PATH; "
              "set DSPFX_TOOL to its path", file=sys.stderr)
        return 2
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execv(tool, [tool, *args])
    except OSError as error:
        print(f"python3 -m dspfx: cannot run {tool}: {error.strerror}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
