#!/usr/bin/env python3
"""Windows paths as Wine takes them, held as a table (path_table.txt): each
case is a file call on a path, with what Wine 8.0 gave for it, measured with
the Windows build of path_probe under Wine. The same cases run against the
Linux build, whose POSIX layer must give the same answers, and against the
Windows build under Wine (inside scripts/wine-env.sh), where they check
that the table still is what Wine does.

  path_table.py --target linux|wine --probe PATH [--table FILE] [--record]

Both runs make the same tree, the current directory of the probe:
  the tree of the table's "tree" block, files holding their own names;
  a drive P: whose root is the tree's pdrive/, and a share \\\\srv\\share
  that is the tree's shared/ (the prefix's dosdevices links p: and
  unc/srv/share), and the tree of the "drive_c" block in C:\\pathtable.
On Linux the prefix is one of the run's own (c: -> ../drive_c, z: -> /);
under Wine it is the one WINEPREFIX names, and the links and C:\\pathtable
are taken away again afterwards.

A line "from DIR" runs the cases after it with DIR of the tree (UTF-8) as
the probe's current directory (until the next such line); "from DIR under
no drive" does so with the prefix's z: link taken away for those cases, so
that no drive holds the directory.

An answer may be followed by " [linux: ANSWER]": the Linux build gives that
one instead, on purpose (it writes nothing through a link, say). Wine's
answer "hangs" marks a case Wine never answers; it runs on Linux alone.

Tree entries beyond files, directories and links: "fifo NAME", "socket
NAME" (a Unix socket's name, nobody listening) and "device NAME" (a
character device node of the null device; made by root).

In the cases, @CWD@ is the tree as Windows names it (Z:\\...), @UNIX@ its
Unix path, @UNC@ that path with backslashes (a share named like the
directories above the tree), @ROOTLESS@ that path without its first slash,
and @DRIVEC@ the Unix path of the prefix's drive_c. With --record, the
answers of this run are written into the table as the expected ones
(under Wine: the measurement itself).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# The scenarios' runner makes FIFOs, sockets and device nodes the same way.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenario"))
from run_scenario import make_special  # noqa: E402


def cp1251_bytes(text):
    """A case's text as the probe takes it: Windows-1251, with \\xNN for
    any byte."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text.startswith("\\x", i) and len(text) >= i + 4:
            try:
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            except ValueError:
                pass
        out += text[i].encode("cp1251")
        i += 1
    return bytes(out)


def shown(raw):
    """Bytes as the probe shows them."""
    return "".join(chr(b) if 0x20 <= b < 0x7F else f"\\x{b:02X}" for b in raw)


LINUX = " [linux: "
HANGS = "hangs"
NO_DRIVE = " under no drive"


def split_answer(expected):
    """Wine's answer and the Linux build's, where it gives another on
    purpose (else None)."""
    if expected.endswith("]") and LINUX in expected:
        wine_answer, _, linux_answer = expected[:-1].partition(LINUX)
        return wine_answer, linux_answer
    return expected, None


def load(path):
    tree, drive_c, cases = [], [], []
    block = None
    directory = ""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line in ("tree", "drive_c"):
                block = tree if line == "tree" else drive_c
                continue
            if line == "end":
                block = None
                continue
            if block is not None:
                block.append(line.strip())
                continue
            if line.startswith("from "):
                directory = line[len("from "):].strip()
                continue
            case, _, expected = line.partition(" => ")
            cases.append((case, expected, directory))
    return tree, drive_c, cases


def make_tree(root, entries):
    """dir NAME, file NAME (holding its own name), link NAME TARGET (a
    symbolic link to TARGET, relative to the tree), fifo NAME, socket NAME,
    device NAME."""
    for entry in entries:
        word, _, rest = entry.partition(" ")
        if word in ("fifo", "socket", "device"):
            make_special(word, os.path.join(root, rest))
        elif word == "dir":
            os.makedirs(os.path.join(root, rest), exist_ok=True)
        elif word == "file":
            path = os.path.join(root, rest)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(rest.encode("utf-8"))
        elif word == "link":
            name, target = rest.split(" ", 1)
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.symlink(os.path.join(root, target), path)
        else:
            raise SystemExit(f"bad tree entry: {entry}")


def link(target, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.islink(path):
        os.remove(path)
    os.symlink(target, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", choices=("linux", "wine"), required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--table", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "path_table.txt"))
    parser.add_argument("--record", action="store_true")
    args = parser.parse_args()
    tree, drive_c_tree, cases = load(args.table)

    base = tempfile.mkdtemp(prefix="vastel-paths-")
    root = os.path.join(base, "root")
    os.makedirs(root)
    env = dict(os.environ)
    made = []
    try:
        make_tree(root, tree)
        if args.target == "linux":
            prefix = os.path.join(base, "prefix")
            os.makedirs(os.path.join(prefix, "drive_c"))
            link("../drive_c", os.path.join(prefix, "dosdevices", "c:"))
            link("/", os.path.join(prefix, "dosdevices", "z:"))
            env["WINEPREFIX"] = prefix
            command = [os.path.abspath(args.probe)]
        else:
            prefix = env.get("WINEPREFIX")
            if not prefix:
                raise SystemExit("run inside scripts/wine-env.sh: WINEPREFIX is not set")
            command = [env.get("WINE", "wine"), os.path.abspath(args.probe)]
        dosdevices = os.path.join(prefix, "dosdevices")
        for name, target in (("p:", os.path.join(root, "pdrive")), ("unc/srv/share", os.path.join(root, "shared"))):
            link(target, os.path.join(dosdevices, name))
            made.append(os.path.join(dosdevices, name))
        drive_c = os.path.join(prefix, "drive_c", "pathtable")
        shutil.rmtree(drive_c, ignore_errors=True)
        make_tree(drive_c, drive_c_tree)
        made.append(drive_c)

        places = {"@CWD@": "Z:" + root.replace("/", "\\"), "@UNIX@": root, "@UNC@": "\\" + root.replace("/", "\\"),
                  "@ROOTLESS@": root.lstrip("/").replace("/", "\\"),
                  "@DRIVEC@": os.path.join(prefix, "drive_c")}

        def place(text):
            for key, value in places.items():
                text = text.replace(key, value)
            return text

        def unplace(text):
            # Longest first: @CWD@ holds the others' text.
            for key in ("@CWD@", "@UNC@", "@DRIVEC@", "@UNIX@", "@ROOTLESS@"):
                text = text.replace(shown(places[key].encode("cp1251", "replace")), key)
            return text

        # Wine's answer to each case, and the one this target must give.
        wanted = []
        for _, expected, _ in cases:
            wine_answer, linux_answer = split_answer(expected)
            wanted.append(linux_answer if args.target == "linux" and linux_answer is not None else wine_answer)

        # One run of the probe for each stretch of cases with one current
        # directory, in the table's order; a case Wine never answers is not
        # put to it.
        got = []
        n = 0
        while n < len(cases):
            directory = cases[n][2]
            stretch = [c for c in cases[n:]]
            stretch = stretch[:next((i for i, c in enumerate(stretch) if c[2] != directory), len(stretch))]
            asked = [i for i in range(n, n + len(stretch)) if not (args.target == "wine" and wanted[i] == HANGS)]
            stdin = b"".join(cp1251_bytes(place(cases[i][0])) + b"\n" for i in asked)
            where = directory[:-len(NO_DRIVE)] if directory.endswith(NO_DRIVE) else directory
            z_link = os.path.join(dosdevices, "z:")
            z_target = os.readlink(z_link) if directory.endswith(NO_DRIVE) else None
            if z_target is not None:
                os.remove(z_link)
            try:
                result = subprocess.run(command, cwd=os.path.join(root, where), env=env, input=stdin,
                                        capture_output=True, timeout=120)
            except subprocess.TimeoutExpired as stuck:
                # A call that waits: what was answered before it says which.
                done = (stuck.stdout or b"").decode("ascii", "replace").count("\n")
                print(f"the probe did not end: no answer after {done} cases, at: {cases[asked[done]][0]}"
                      if done < len(asked) else "the probe did not end")
                return 1
            finally:
                if z_target is not None:
                    os.symlink(z_target, z_link)
            answers = [line.rstrip("\r") for line in result.stdout.decode("ascii", "replace").split("\n") if line]
            if result.returncode != 0 or len(answers) != len(asked):
                print(f"the probe gave {len(answers)} answers for {len(asked)} cases (exit {result.returncode}):")
                print(result.stderr.decode("utf-8", "replace"))
                return 1
            answered = dict(zip(asked, (unplace(answer.partition(" => ")[2]) for answer in answers)))
            got += [answered.get(i, HANGS) for i in range(n, n + len(stretch))]
            n += len(stretch)
        if args.record:
            with open(args.table, encoding="utf-8") as f:
                lines = f.read().split("\n")
            n = 0
            out = []
            in_block = False
            for line in lines:
                if line in ("tree", "drive_c"):
                    in_block = True
                elif line == "end":
                    in_block = False
                elif line.strip() and not line.startswith(("#", "from ")) and not in_block:
                    # Wine's answer recorded; the Linux build's own stays.
                    _, linux_answer = split_answer(cases[n][1])
                    line = cases[n][0] + " => " + got[n] + (LINUX + linux_answer + "]" if linux_answer else "")
                    n += 1
                out.append(line)
            with open(args.table, "w", encoding="utf-8") as f:
                f.write("\n".join(out))
            print(f"recorded {n} answers")
            return 0
        failures = [(case, want, answer) for (case, _, _), want, answer in zip(cases, wanted, got) if want != answer]
        for case, want, answer in failures:
            print(f"FAIL {case}\n  expected {want}\n  got      {answer}")
        print(f"{len(cases) - len(failures)} of {len(cases)} cases as Wine gives them [{args.target}]")
        return 1 if failures else 0
    finally:
        for path in made:
            if os.path.islink(path):
                os.remove(path)
            else:
                shutil.rmtree(path, ignore_errors=True)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
