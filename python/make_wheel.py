"""Makes the package's wheel from the build tree with the standard library
alone: the package's files, the extension, the effect module and its texts
and the dspfx tool in dspfx/, and a dist-info of METADATA, WHEEL,
entry_points.txt, top_level.txt and RECORD (with each file's sha256).

    python3 make_wheel.py --out DIR --metadata METADATA [--strip STRIP] FILE...

Every FILE goes into dspfx/ under its own name. Shared objects and the tool
are stripped of their debugging information (when --strip names a strip
program) in a temporary copy; the build's own files stay as they are.
"""

import argparse
import base64
import hashlib
import os
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

# Fixed times and modes, so the same files give the same wheel.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def tag():
    """The interpreter, ABI and platform tag of the extension's interpreter."""
    version = f"cp{sys.version_info.major}{sys.version_info.minor}"
    return f"{version}-{version}-{sysconfig.get_platform().replace('-', '_').replace('.', '_')}"


def read_metadata(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    fields = dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)
    return text, fields["Name"], fields["Version"]


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def is_binary(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def main():
    parser = argparse.ArgumentParser(description="Make the dspfx wheel.")
    parser.add_argument("--out", required=True, help="the folder the wheel is written to")
    parser.add_argument("--metadata", required=True, help="the METADATA file of the package")
    parser.add_argument("--strip", help="a strip program for the binaries")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    metadata, name, version = read_metadata(args.metadata)
    wheel_tag = tag()
    dist_info = f"{name}-{version}.dist-info"
    target = os.path.join(args.out, f"{name}-{version}-{wheel_tag}.whl")

    entries = []  # (archive name, bytes, executable)
    with tempfile.TemporaryDirectory() as scratch:
        for path in args.files:
            base = os.path.basename(path)
            source = path
            if args.strip and is_binary(path):
                source = os.path.join(scratch, base)
                subprocess.run([args.strip, "--strip-debug", "-o", source, path], check=True)
            with open(source, "rb") as f:
                entries.append((f"{name}/{base}", f.read(), os.access(path, os.X_OK) and not base.endswith(".so")))
    entries.append((f"{dist_info}/METADATA", metadata.encode(), False))
    entries.append((f"{dist_info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: dspfx make_wheel.py\n"
                                           f"Root-Is-Purelib: false\nTag: {wheel_tag}\n").encode(), False))
    entries.append((f"{dist_info}/entry_points.txt", f"[console_scripts]\n{name} = {name}.__main__:main\n".encode(),
                    False))
    entries.append((f"{dist_info}/top_level.txt", f"{name}\n".encode(), False))

    record = "".join(f"{archive},{digest(data)},{len(data)}\n" for archive, data, _ in entries)
    record += f"{dist_info}/RECORD,,\n"
    entries.append((f"{dist_info}/RECORD", record.encode(), False))

    # Written aside and renamed, so a failed run leaves the old wheel.
    os.makedirs(args.out, exist_ok=True)
    partial = target + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as wheel:
        for archive, data, executable in entries:
            info = zipfile.ZipInfo(archive, ZIP_TIME)
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    os.replace(partial, target)
    print(target)


if __name__ == "__main__":
    main()
