#!/usr/bin/env python3
"""Runs Vastel scenarios: the whole program in a fresh recorder directory,
driven as a person would, on either target.

  linux: the native program; its boxes and dialogs go to the scripted front
         end (VELMORA_UI_SCRIPT / VELMORA_UI_TRANSCRIPT). The holders of the
         guard and of open files are native programs, or, with
         --wine-prefix, Windows programs under Wine in that prefix.
  wine:  Vastel.exe under Wine; the Win32 UI driver finds each dialog and
         box, acts on it and records what it saw. Run inside
         scripts/wine-env.sh.

Both targets write the same transcript, so one scenario file holds both to
the same boxes, dialogs, log lines and bytes on disk.

A recorder directory with names beyond ASCII is made, for a Wine run given
--maketree, by that Win32 helper under Wine, so that Wine decides how the
names sit on disk (in UTF-8, as it stores the recorder's); otherwise, and on
Linux, the runner writes the names in UTF-8 itself.

With --shots DIR, a Wine run keeps a picture of each dialog its "dialog"
steps find and of each message box it meets, as DIR/<scenario>-NN-dialog.png
and DIR/<scenario>-NN-box.png in the order met (the driver saves BMPs,
ImageMagick turns them into PNGs); a run without one picture for each of
them fails.

Scenario files (UTF-8; texts compared as Windows-1251). Lines starting with
'#' are comments; "include NAME" stands for the lines of the file NAME beside
the scenario (a recorder directory several scenarios share). A file may hold
a table of runs: each "case NAME" line starts one, made of the lines before
the first case and the lines of its own.

The recorder directory, made before the run (NAME is a path in it, with '/'):
  file NAME            content lines up to a line "end", written with CR LF
  raw NAME TEXT        TEXT alone, no line end (a display name, "Name.Chd")
  dir NAME             an empty directory
  fill NAME SIZE       SIZE bytes of a fixed pattern (a volume file)
  sparse NAME SIZE     a file of SIZE bytes holding no data (a reserve file)
  volumes DIR PREFIX FIRST LAST IDX WDB EDX EDB
                       the volumes FIRST to LAST of a channel, each with its
                       four files of those sizes (-1: no such file)
  inform NAME COUNT LAST RECORD
                       a 78-byte channel information file with those
                       counters, dates of 2025 and a pattern in the bytes
                       the recorder keeps for itself
  security NAME admin=A operator=O right=R [store]
                       a security file written by the project's writer
                       (--secwriter), checked against the format laid out
                       here by hand, and placed as NAME; with "store", the
                       credential store the writer made beside it too
  copy NAME FROM       NAME a copy of the file FROM
  damage NAME OFFSET   the byte at OFFSET of NAME inverted
  remove NAME          NAME, made by an included recorder, taken away again
  fifo NAME            a FIFO (named pipe) that nobody writes
  socket NAME          a Unix socket's name, nobody listening
  device NAME          a character device node of the null device (made by
                       root)
  hold-mutex           the recorder's guard mutex is held by another process
  hold-open NAME       NAME is held open by another process (it may be read
                       and written, not deleted) for the length of the run
  wine-side            the scenario also runs with the Linux program beside
                       Wine (--wine-prefix): the recorder directory lies in
                       that prefix's drive C:, and the holders above are
                       Windows programs under Wine there (with --prefix-user,
                       in a prefix of that user's, the program run as root)
  link NAME TARGET     NAME a symbolic link to TARGET (made by the runner on
                       both targets: Wine makes none)
  share SERVER/SHARE DIR
                       the share \\SERVER\SHARE is the directory DIR: the
                       prefix's dosdevices link unc/SERVER/SHARE (Linux runs
                       have a prefix of their own, c: -> drive_c, z: -> /;
                       under Wine the link is taken away after the run)
  no-drive             no drive of the prefix holds the recorder directory:
                       Linux runs get a prefix without z:, and under Wine
                       the prefix's z: link is taken away for the run
A NAME that starts with "@elsewhere/" is in a directory beside the
recorder's, a tree that is not the recorder's: "untouched @elsewhere" checks
that the run left it as it was. In the recorder's files, @ELSEWHERE@ stands
for that directory's Windows path (Z:\...), @ELSEWHERE_UNC@ for its Unix
path with backslashes (\\tmp\...: a share named like the directories above
it) and @ELSEWHERE_ROOTLESS@ for its Unix path without the first slash and
with backslashes; @RECORDER_UNIX@ for the recorder directory's Unix path
and @RECORDER_ROOTLESS@ for that path without the first slash and with
backslashes. Names the code page cannot spell are written by the runner
on both targets, as Wine writes them (UTF-8).

The run, in order; each step is one line of the transcript (a text may
hold the stand-ins above):
  box ANSWER | CAPTION | TEXT | BUTTONS ICON MODALITY [| over CAPTION | alone]
                       the next message box and the button pressed on it;
                       "over" names the dialog that owns it, "alone" says it
                       has no owner and no dialog is open
  dialog CAPTION       the dialog that is up next
  set ID TEXT          a control's text (TEXT is the rest after one blank)
  click ID             a click on a control
  select ID INDEX      an entry of a combo box's list chosen
  refused STEP         that set, click or select must be refused (a
                       disabled control, as a person's click is)
  text ID = VALUE      reads: a control's text,
  enabled ID = 0|1       whether it is enabled,
  checked ID = 0|1       checked,
  items ID = A | B     the entries of a list (nothing after '=': none),
  selection ID = N     the list's selection (-1 for none),
  progress ID = LOW HIGH POSITION
                       a progress bar's range and position,
  focus = ID           the control with the keyboard focus ("none")

Where the targets differ on purpose, a line "on linux: LINE" or "on wine:
LINE" is a line of that target's run alone; "only linux" (or "only wine")
runs the scenario on that target alone, where the other one never ends.
"bound SECONDS" ends a run that takes longer (a call that waits for ever)
and fails it; the runner waits for the program's end up to then.

After the run:
  exit CODE            the program's exit code
  log NAME             the texts of the log's lines (time stamps checked and
                       dropped) up to a line "end"
  absent NAME          no such file
  same NAME OTHER      the two files are equal byte for byte
  unchanged            every file is as before the run, and nothing is new
  untouched DIR        every file under DIR is as before, and nothing is new
  listing DIR          the entries of DIR, one a line up to "end" (a
                       directory with a trailing '/')
  fresh DIR PREFIX N   DIR holds the fresh empty volume N (.wdb, .idx, the
                       Ext .edx entry) and its information file says so,
                       with the bytes the purge does not set as before
  reserve DIR GROWTH   the reserve files of DIR grew by GROWTH bytes in all,
                       and none of them shrank
"""

import argparse
import datetime
import glob
import os
import pwd
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
import linux_wine_prefix  # noqa: E402

GUARD = "Global\\Korvo - Guard Program, Started indicator for application Korvo"
STAMP = re.compile(rb"\[\d\d-\d\d-\d{4}  \d\d:\d\d\.\d\d\]\.\.\d{3}\]  ")
SECURITY_KEYS = ("admin", "operator", "right")
READS = ("text", "enabled", "checked", "items", "selection", "progress")
PCM = struct.pack("<HHIIHHH", 1, 1, 44100, 88200, 2, 16, 0) + bytes(14)


def cp1251(text):
    return text.encode("cp1251")


class ScenarioError(Exception):
    pass


class Step:
    """One line of the run: what the script says, and the transcript line
    expected for it (a list of byte fields; None for a field not compared)."""

    def __init__(self, action, expected):
        self.action = action
        self.expected = expected


def parse_step(word, rest, line):
    """The step of a scenario line, or None when the line is no step."""
    if word == "box":
        parts = rest.split(" | ")
        if len(parts) not in (4, 5):
            raise ScenarioError(f"bad box line: {line}")
        answer, caption, text, kinds = parts[:4]
        buttons, icon, modality = kinds.split()
        expected = [b"box", cp1251(caption), cp1251(text), buttons.encode(), icon.encode(), modality.encode(),
                    answer.encode()]
        if len(parts) == 5:
            owner = parts[4]
            if owner == "alone":
                expected += [b"-", b"-"]
            elif owner.startswith("over "):
                expected += [cp1251(owner[5:]), None]
            else:
                raise ScenarioError(f"bad owner in box line: {line}")
        return Step(f"box {answer}", expected)
    if word == "dialog":
        return Step(line, [b"dialog", cp1251(rest)])
    if word == "refused":
        inner_word, _, inner_rest = rest.partition(" ")
        step = parse_step(inner_word, inner_rest, rest)
        if step is None or inner_word not in ("set", "click", "select"):
            raise ScenarioError(f"only set, click and select can be refused: {line}")
        step.expected[-1] = b"refused"
        return step
    if word == "set":
        control, _, _ = rest.partition(" ")
        return Step(line, [b"set", control.encode(), b"ok"])
    if word == "click":
        return Step(line, [b"click", rest.encode(), b"ok"])
    if word == "select":
        control, index = rest.split(" ")
        return Step(line, [b"select", control.encode(), index.encode(), b"ok"])
    if word == "focus":
        _, _, value = rest.partition("=")
        return Step("focus", [b"focus", value.strip().encode()])
    if word in READS:
        control, sep, value = rest.partition(" =")
        if not sep:
            raise ScenarioError(f"a read needs '= value': {line}")
        value = value[1:] if value.startswith(" ") else value
        if word == "items":
            values = [cp1251(v) for v in value.split(" | ")] if value else []
        elif word == "progress":
            values = [v.encode() for v in value.split()]
        else:
            values = [cp1251(value)]
        return Step(f"{word} {control}", [word.encode(), control.encode()] + values)
    return None


def load_scenarios(path, target="linux"):
    """The runs a scenario file describes for the target: the file itself,
    or, where it has "case NAME" lines, one run for each case, made of the
    lines before the first case and the case's own lines."""
    lines = for_target(read_lines(path), target)
    base = os.path.splitext(os.path.basename(path))[0]
    starts = [i for i, line in enumerate(lines) if line.startswith("case ")]
    if not starts:
        return [Scenario(base, lines, path)]
    shared = lines[:starts[0]]
    ends = starts[1:] + [len(lines)]
    return [Scenario(f"{base}.{lines[a][len('case '):].strip()}", shared + lines[a + 1:b], path)
            for a, b in zip(starts, ends)]


def for_target(lines, target):
    """The lines of the target's run: "on TARGET: LINE" is LINE there and
    nothing elsewhere (with the lines of its block up to "end", where LINE
    starts one)."""
    out = []
    skipping = False
    for line in lines:
        if skipping:
            skipping = line != "end"
            continue
        m = re.match(r"on (linux|wine): (.*)$", line)
        if not m:
            out.append(line)
        elif m.group(1) == target:
            out.append(m.group(2))
        else:
            skipping = m.group(2).split(" ")[0] in ("file", "log", "listing")
    return out


class Scenario:
    def __init__(self, name, lines, path):
        self.name = name
        self.files = []      # (name, bytes, or None for a directory, or an int for a sparse size)
        self.prepare = []    # (directive, fields), after the files, in order
        self.hold_mutex = False
        self.held_open = []  # names held open during the run
        self.wine_side = False
        self.no_drive = False
        self.only = None     # the one target the scenario runs on
        self.bound = 120     # seconds a run may take
        self.specials = []   # (kind, name): FIFOs, sockets, device nodes
        self.links = []      # (name, target)
        self.shares = []     # (server/share, directory)
        self.steps = []
        self.exit_code = 0
        self.checks = []     # (directive, fields, block)
        i = 0
        while i < len(lines):
            line = lines[i]
            i += 1
            if not line.strip() or line.startswith("#"):
                continue
            word, _, rest = line.partition(" ")
            block = None
            if word in ("file", "log", "listing"):
                block = []
                while lines[i] != "end":
                    block.append(lines[i])
                    i += 1
                i += 1
            try:
                self.add(word, rest, line, block)
            except ScenarioError as error:
                raise SystemExit(f"{path}: {error}")

    def add(self, word, rest, line, block):
        if word == "file":
            self.files.append((rest, b"".join(cp1251(l) + b"\r\n" for l in block)))
        elif word == "raw":
            name, _, text = rest.partition(" ")
            self.files.append((name, cp1251(text)))
        elif word == "dir":
            self.files.append((rest, None))
        elif word == "fill":
            name, size = rest.split()
            self.files.append((name, bytes((i * 7 + 3) & 0xFF for i in range(int(size)))))
        elif word == "volumes":
            directory, prefix, first, last, *sizes = rest.split()
            if len(sizes) != 4:
                raise ScenarioError(f"volumes needs four sizes (idx, wdb, edx, edb): {line}")
            for number in range(int(first), int(last) + 1):
                for extension, size in zip(("idx", "wdb", "edx", "edb"), sizes):
                    if int(size) < 0:
                        continue
                    sub = "Ext/" if extension in ("edx", "edb") else ""
                    content = bytes((i * 7 + number) & 0xFF for i in range(int(size)))
                    self.files.append((f"{directory}/{sub}{prefix}Vol{number}.{extension}", content))
        elif word == "sparse":
            name, size = rest.split()
            self.files.append((name, int(size)))
        elif word == "inform":
            name, count, last, record = rest.split()
            self.files.append((name, inform_bytes(int(count), int(last), int(record))))
        elif word == "hold-mutex":
            self.hold_mutex = True
        elif word == "hold-open":
            self.held_open.append(rest)
        elif word == "wine-side":
            self.wine_side = True
        elif word == "no-drive":
            self.no_drive = True
        elif word == "only":
            self.only = rest
        elif word == "bound":
            self.bound = int(rest)
        elif word in ("fifo", "socket", "device"):
            self.specials.append((word, rest))
        elif word == "link":
            name, target = rest.split(" ", 1)
            self.links.append((name, target))
        elif word == "share":
            share, directory = rest.split(" ", 1)
            self.shares.append((share, directory))
        elif word == "security":
            fields = rest.split(" ")
            keys = [f.split("=", 1)[0] for f in fields[1:] if "=" in f]
            unknown = [f for f in fields[1:] if f != "store" and f.split("=", 1)[0] not in SECURITY_KEYS]
            if unknown or sorted(keys) != sorted(SECURITY_KEYS):
                raise ScenarioError(f"security takes admin=, operator=, right= once each and store: {line}")
            self.prepare.append((word, fields))
        elif word in ("copy", "damage", "remove"):
            self.prepare.append((word, rest.split(" ")))
        elif word == "exit":
            self.exit_code = int(rest)
        elif word in ("log", "listing"):
            self.checks.append((word, [rest], block))
        elif word in ("absent", "same", "unchanged", "untouched", "fresh", "reserve"):
            self.checks.append((word, rest.split(" ") if rest else [], None))
        else:
            step = parse_step(word, rest, line)
            if step is None:
                raise ScenarioError(f"unknown line: {line}")
            self.steps.append(step)


def read_lines(path):
    """The scenario's lines, with each "include NAME" replaced by the lines of
    that file (beside the scenario: a recorder shared by several)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    for line in lines:
        if line.startswith("include "):
            out += read_lines(os.path.join(os.path.dirname(path), line[len("include "):]))
        else:
            out.append(line)
    return out


def inform_bytes(count, last, record):
    """A channel information file: the counters at their places, and bytes the
    recorder keeps for itself that the purge must give back as they were."""
    stamp = struct.pack("<7H", 2025, 3, 14, 9, 26, 53, 589)
    return (b"KCHI\x02\x00" + struct.pack("<iii", count, last, record) + bytes(range(0xA0, 0xC0)) + stamp +
            struct.pack("<7H", 2025, 3, 14, 9, 26, 53, 590))


# Files beyond this (reserve files of a gigabyte) are known by length and
# modification time instead of their bytes, which nobody reads.
LARGE = 16 << 20


class Large:
    def __init__(self, stat):
        self.size = stat.st_size
        self.mtime = stat.st_mtime_ns

    def __eq__(self, other):
        return isinstance(other, Large) and (self.size, self.mtime) == (other.size, other.mtime)

    def __len__(self):
        return self.size


class Special:
    """A FIFO, socket or device node, known by its kind (never opened: a
    FIFO would wait for a writer)."""

    def __init__(self, mode):
        self.kind = stat.S_IFMT(mode)

    def __eq__(self, other):
        return isinstance(other, Special) and self.kind == other.kind

    def __len__(self):
        return 0

    def __repr__(self):
        return {stat.S_IFIFO: "<fifo>", stat.S_IFSOCK: "<socket>"}.get(self.kind, "<device>")


def snapshot(root, elsewhere=None):
    """Every file and directory under the recorder's root (and the tree
    beside it, as @elsewhere/...), with its bytes; links as links, FIFOs,
    sockets and device nodes by their kind."""
    state = {}
    for top, head in ((root, ""), (elsewhere, "@elsewhere/")):
        if top is None:
            continue
        for dirpath, dirnames, filenames in os.walk(top):
            for d in dirnames:
                p = os.path.join(dirpath, d)
                state[head + os.path.relpath(p, top) + "/"] = ("link", os.readlink(p)) if os.path.islink(p) else None
            for n in filenames:
                p = os.path.join(dirpath, n)
                key = head + os.path.relpath(p, top)
                if os.path.islink(p):
                    state[key] = ("link", os.readlink(p))
                    continue
                info = os.stat(p)
                if not stat.S_ISREG(info.st_mode):
                    state[key] = Special(info.st_mode)
                    continue
                if info.st_size > LARGE:
                    state[key] = Large(info)
                    continue
                with open(p, "rb") as f:
                    state[key] = f.read()
    return state


def unescape(field):
    out = bytearray()
    i = 0
    while i < len(field):
        c = field[i:i + 1]
        if c == b"\\" and i + 1 < len(field):
            out += {b"t": b"\t", b"r": b"\r", b"n": b"\n", b"\\": b"\\"}.get(field[i + 1:i + 2], field[i + 1:i + 2])
            i += 2
        else:
            out += c
            i += 1
    return bytes(out)


def read_transcript(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [[unescape(field) for field in line.split(b"\t")] for line in f.read().split(b"\n") if line]


def wine():
    # The loader scripts/wine-env.sh chose for this host.
    return os.environ.get("WINE", "wine")


def windows_path(path, no_drive=False):
    """A path of the runner's as a Windows program takes it: on Z:, or, where
    no drive holds it, by Wine's own name for a Unix path."""
    return ("\\\\?\\unix" if no_drive else "Z:") + os.path.abspath(path).replace("/", "\\")


class Holder:
    """Holds the guard mutex, or a file open, from another process for the
    length of a run (holdmutex's arguments: the mutex's name, or --file and
    the file)."""

    def __init__(self, command, env, what=(GUARD,)):
        # (Standard error goes nowhere: Wine's services, started by a first
        # Windows program, would keep a pipe open.)
        self.process = subprocess.Popen(command + list(what), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env)
        answer = self.process.stdout.readline().strip()
        if answer != b"held":
            self.process.kill()
            raise RuntimeError(f"{what[-1]} could not be held for the test: {answer!r}")

    def release(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def holders(args, scenario, work, env, command, path_of):
    """The scenario's holders, started: the guard's, and one for each file
    held open (named to the holder by path_of)."""
    held = []
    try:
        if scenario.hold_mutex:
            held.append(Holder(command, env))
        for name in scenario.held_open:
            held.append(Holder(command, env, ("--file", path_of(work.path(name)))))
    except Exception:
        release_all(held)
        raise
    return held


def release_all(held):
    for holder in held:
        holder.release()


def wine_holder(args, env):
    """The command and environment of a holder that is a Windows program
    under Wine in the prefix of a Linux run beside Wine (run as the prefix's
    owner, as that user's own programs run)."""
    command = [wine(), args.winholder]
    env = dict(wine_environment(args.wine_prefix))
    if args.prefix_user:
        entry = pwd.getpwnam(args.prefix_user)
        command = ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--clear-groups"] + command
        env.update(HOME=entry.pw_dir, USER=entry.pw_name, LOGNAME=entry.pw_name)
    return command, env


def wine_environment(prefix):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "DISPLAY", "TMPDIR"))}
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all")
    return env


def write_script(path, scenario):
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(step.action + "\n" for step in scenario.steps)


def run_linux(args, scenario, work, env):
    script = os.path.join(work.outside, "ui-script")
    transcript = os.path.join(work.outside, "transcript")
    write_script(script, scenario)
    env = dict(env, VELMORA_UI_SCRIPT=script, VELMORA_UI_TRANSCRIPT=transcript,
               VELMORA_OPEN_REPORT=open_report(work))
    if args.wine_prefix:
        command, holder_env = wine_holder(args, env)
        held = holders(args, scenario, work, holder_env, command, windows_path)
    else:
        held = holders(args, scenario, work, env, [args.holder], lambda path: path)
    try:
        program = subprocess.Popen([args.vastel], cwd=work.root, env=env, stdin=subprocess.DEVNULL)
        try:
            code = program.wait(timeout=scenario.bound)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
            code = f"killed (did not end within {scenario.bound} s)"
    finally:
        release_all(held)
    return code, read_transcript(transcript)


def open_report(work):
    return os.path.join(work.outside, "open-report")


def left_open(report):
    """What a Linux run left open by its report (VELMORA_OPEN_REPORT, None
    where none was written): files, searches, a mutex beyond the guard, whose
    end the system sees to, or a descriptor in the recorder directory."""
    if report is None:
        return ["no report of what stayed open"]
    problems = []
    lines = report.splitlines()
    counts = dict(line.split(" ", 1) for line in lines if not line.startswith("descriptor "))
    if counts.get("files") != "0" or counts.get("finds") != "0" or int(counts.get("mutexes", "9")) > 1:
        problems.append("left open: " + ", ".join(f"{k} {v}" for k, v in counts.items()))
    problems += [f"left open: {line}" for line in lines if line.startswith("descriptor ") and "/recorder/" in line]
    return problems


def run_wine(args, scenario, work, env):
    script = os.path.join(work.outside, "ui-script")
    transcript = os.path.join(work.outside, "transcript")
    drained = os.path.join(work.outside, "drained")
    write_script(script, scenario)
    # Where no drive is to hold the recorder, the prefix's z: goes for the
    # run, and the driver is given its files by their Unix paths.
    z_link = os.path.join(env["WINEPREFIX"], "dosdevices", "z:") if scenario.no_drive else None
    z_target = os.readlink(z_link) if z_link else None

    def win(path):
        return windows_path(path, scenario.no_drive)

    held = holders(args, scenario, work, env, [wine(), args.holder], win)
    shots = drain_shots = []
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
        prefix = picture_prefix(args, scenario)
        clear_pictures(prefix)
        clear_pictures(prefix + DRAINED)
        shots = ["--shots", win(prefix)]
        drain_shots = ["--shots", win(prefix + DRAINED)]
    try:
        if z_link:
            os.remove(z_link)
        program = subprocess.Popen([wine(), args.vastel], cwd=work.root, env=env, stdin=subprocess.DEVNULL)
        try:
            driver = subprocess.run([wine(), args.driver, win(script), win(transcript)] + shots, env=env,
                                    stdin=subprocess.DEVNULL, timeout=min(300, scenario.bound))
            driver_ended = driver.returncode == 0
        except subprocess.TimeoutExpired:
            driver_ended = False
        try:
            code = program.wait(timeout=min(60, scenario.bound) if driver_ended else 5)
        except subprocess.TimeoutExpired:
            # Boxes and dialogs nobody expected: record them, close them,
            # and let the program end.
            with open(script, "w") as f:
                f.write("drain 3000\n")
            subprocess.run([wine(), args.driver, win(script), win(drained)] + drain_shots, env=env,
                           stdin=subprocess.DEVNULL, timeout=60)
            try:
                code = program.wait(timeout=10)
            except subprocess.TimeoutExpired:
                program.kill()
                code = "killed (did not end)"
    finally:
        if z_link and not os.path.islink(z_link):
            os.symlink(z_target, z_link)
        release_all(held)
    return code, read_transcript(transcript) + read_transcript(drained)


# ImageMagick's own program: a "convert" earlier on PATH may be something
# else of that name.
CONVERT = "convert-im6.q16"


# What the drain after a failed run meets is pictured apart, as
# <scenario>-drained-NN-box.png.
DRAINED = "-drained"


def picture_prefix(args, scenario):
    return os.path.join(args.shots, scenario.name)


def picture_files(prefix, extension):
    """The run's pictures, in the order met: the driver numbers them with two
    digits or more."""
    numbered = re.compile(r"-(\d+)-[^/]*\." + re.escape(extension))
    found = []
    for path in glob.glob(glob.escape(prefix) + "-*." + extension):
        m = numbered.fullmatch(path[len(prefix):])
        if m:
            found.append((int(m.group(1)), path))
    return [path for _, path in sorted(found)]


def clear_pictures(prefix):
    """Pictures of an earlier run of the scenario would pass for this one's."""
    for path in picture_files(prefix, "png") + picture_files(prefix, "bmp"):
        os.remove(path)


def convert_pictures(prefix):
    """The driver's BMP pictures of a run made PNG files (without time stamps,
    so that a picture that did not change keeps its bytes); what went wrong,
    if anything."""
    bitmaps = picture_files(prefix, "bmp")
    if bitmaps and not shutil.which(CONVERT):
        return [f"pictures: {CONVERT} (ImageMagick) is not installed"]
    failures = []
    for bmp in bitmaps:
        png = bmp[:-len(".bmp")] + ".png"
        result = subprocess.run([CONVERT, bmp, "-strip", "-define", "png:exclude-chunks=date,time", png],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            failures.append(f"pictures: {os.path.basename(bmp)} not converted: {result.stderr.strip()}")
        else:
            os.remove(bmp)
    return failures


def check_pictures(prefix, transcript, counted):
    """The run's pictures made PNG files (those of the drain after a failed
    run as well); when `counted`, one for each dialog and box the driver met.
    What went wrong, if anything."""
    failures = convert_pictures(prefix) + convert_pictures(prefix + DRAINED)
    met = sum(1 for row in read_transcript(transcript) if row[0] in (b"dialog", b"box"))
    taken = len(picture_files(prefix, "png"))
    if counted and taken != met:
        failures.append(f"pictures: {taken} taken of {met} dialogs and boxes met")
    return failures


class WorkDir:
    def __init__(self, inside=None):
        # (Within `inside`, a Wine prefix's drive C:, where the recorder
        # lies in a prefix.)
        self.base = tempfile.mkdtemp(prefix="vastel-scenario-", dir=inside)
        os.chmod(self.base, 0o755)
        self.root = os.path.join(self.base, "recorder")
        self.outside = os.path.join(self.base, "run")
        self.mutexes = os.path.join(self.base, "mutexes")
        self.elsewhere = os.path.join(self.base, "elsewhere")
        self.prefix = os.path.join(self.base, "prefix")
        for d in (self.root, self.outside, self.mutexes, self.elsewhere):
            os.mkdir(d)

    def path(self, name):
        """Where a scenario's NAME is: in the recorder, or beside it."""
        if name.startswith("@elsewhere"):
            return os.path.join(self.elsewhere, name[len("@elsewhere"):].lstrip("/"))
        return os.path.join(self.root, name)

    def places(self):
        """The stand-ins of the recorder's files and their values."""
        return {b"@RECORDER_UNIX@": self.root.encode(),
                b"@RECORDER_ROOTLESS@": self.root.lstrip("/").replace("/", "\\").encode(),
                b"@ELSEWHERE_UNC@": ("\\" + self.elsewhere.replace("/", "\\")).encode(),
                b"@ELSEWHERE_ROOTLESS@": self.elsewhere.lstrip("/").replace("/", "\\").encode(),
                b"@ELSEWHERE@": windows_path(self.elsewhere).encode()}


def located(work, name):
    """Where a scenario's NAME is, for any run that has a recorder root (and
    perhaps a tree beside it)."""
    return work.path(name) if hasattr(work, "path") else os.path.join(work.root, name)


def placed(work, content):
    if isinstance(content, bytes):
        for key, value in work.places().items():
            content = content.replace(key, value)
    return content


def spellable(name):
    try:
        name.encode("cp1251")
        return True
    except UnicodeEncodeError:
        return False


def make_special(kind, path):
    """A FIFO, a Unix socket's name (nobody listening) or a character device
    node of the null device, at `path`."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "socket":
        with socket.socket(socket.AF_UNIX) as listener:
            listener.bind(path)
    else:
        try:
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        except PermissionError:
            raise SystemExit(f"{path}: device nodes are made by root; run the tests as root")
        try:
            os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
        except PermissionError:
            raise SystemExit(f"{path}: this file system is mounted nodev, and a device node there cannot be "
                             "opened; give TMPDIR another")


def make_specials(scenario, work):
    """The scenario's FIFOs, sockets and device nodes."""
    for kind, name in scenario.specials:
        make_special(kind, work.path(name))


def make_links_and_shares(scenario, work, prefix):
    """The scenario's links and shares (their links in the prefix, returned
    to be taken away afterwards)."""
    for name, target in scenario.links:
        full = work.path(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(work.path(target), full)
    made = []
    for share, directory in scenario.shares:
        link = os.path.join(prefix, "dosdevices", "unc", share)
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if os.path.islink(link):
            os.remove(link)
        os.symlink(work.path(directory), link)
        made.append(link)
    return made


def make_prefix(work, z_drive=True):
    """A Linux run's own Wine prefix: C: is its drive_c, Z: the root (but
    where no drive is to hold the recorder)."""
    os.makedirs(os.path.join(work.prefix, "drive_c"))
    os.makedirs(os.path.join(work.prefix, "dosdevices"))
    os.symlink("../drive_c", os.path.join(work.prefix, "dosdevices", "c:"))
    if z_drive:
        os.symlink("/", os.path.join(work.prefix, "dosdevices", "z:"))


def make_files(scenario, work, args=None):
    files = scenario.files
    if args and args.target == "wine" and args.maketree and not all(name.isascii() for name, _ in files):
        # Wine makes what the code page can spell; the runner the rest.
        through_wine = [(n, c) for n, c in files if not n.startswith("@elsewhere") and spellable(n)]
        make_files_through_wine(args, through_wine, work)
        files = [f for f in files if f not in through_wine]
    for name, content in files:
        full = work.path(name)
        content = placed(work, content)
        if content is None:
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            if isinstance(content, int):
                f.truncate(content)
            else:
                f.write(content)


def make_files_through_wine(args, files, work):
    """The recorder directory made by Wine's own calls (maketree), so that
    Wine decides how names beyond ASCII sit on disk, as it does for the
    recorder that writes them."""
    stage = os.path.join(work.outside, "stage")
    os.mkdir(stage)
    entries = []
    for n, (name, content) in enumerate(files):
        content = placed(work, content)
        target = windows_path(os.path.join(work.root, name))
        if content is None:
            entries.append(f"D\t{target}")
        elif isinstance(content, int):
            entries.append(f"S\t{target}\t{content}")
        else:
            source = os.path.join(stage, str(n))
            with open(source, "wb") as f:
                f.write(content)
            entries.append(f"F\t{target}\t{windows_path(source)}")
    listing = os.path.join(work.outside, "tree")
    with open(listing, "wb") as f:
        f.write(b"".join(cp1251(e) + b"\n" for e in entries))
    result = subprocess.run([wine(), args.maketree, windows_path(listing)], stdin=subprocess.DEVNULL, timeout=120)
    shutil.rmtree(stage)
    if result.returncode != 0:
        raise SystemExit("the recorder directory could not be made through Wine")


# Where the security file's settings words stand in the file.
SECURITY_WORD_ORDER = (0, 2, 1, 3, 4, 5, 10, 6, 7, 8, 9)


def security_layout(data, admin, operator, right):
    """The security file for these values, laid out by hand over the filler
    and with the key of the file given."""
    key = int.from_bytes(data[10:14], "little")
    out = bytearray(data)
    out[0:8] = b"Security"
    words = [1] * 11
    words[8] = right
    fields = [admin.ljust(16, b"\0"), operator.ljust(16, b"\0")]
    fields += [(words[i] & 0xFFFFFFFF).to_bytes(4, "little") for i in SECURITY_WORD_ORDER]
    cursor = 30
    for field in fields:
        for i, b in enumerate(field):
            if i in (0, 8):
                shift = key
            cursor += (shift & 0xF) + 1
            shift >>= 4
            t = ((((b + i + 100) & 0xFF) ^ (4 * i)) - i) & 0xFF
            out[cursor] = ((t >> 1) | (t << 7)) & 0xFF
            cursor += 1
    total = sum(int.from_bytes(out[4 * w:4 * w + 4], "little") for w in range(360) if w != 5)
    out[20:24] = (total & 0xFFFFFFFF).to_bytes(4, "little")
    return bytes(out)


def run_writer(args, directory, arguments, machine_key, locale="C.UTF-8", env=None):
    """The security file writer run in `directory` with these arguments,
    given as text the way a person gives them: in the locale named on Linux
    (bytes among `arguments` go as they are), and under Wine as Wine hands a
    command line over (UTF-16)."""
    env = dict(env or os.environ, VELMORA_MACHINE_KEY=machine_key)
    if args.target == "wine":
        command = [wine(), args.secwriter] + arguments
    else:
        command = [args.secwriter] + arguments
        env["LC_ALL"] = locale
    return subprocess.run(command, cwd=directory, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60)


def is_security_file(data, admin, operator, right):
    """Whether `data` is the security file of these values (Windows-1251
    bytes), as the format lays it out."""
    key = int.from_bytes(data[10:14], "little")
    return len(data) == 1440 and not key & 0x80008000 and data == security_layout(data, admin, operator, right)


def prepare(args, scenario, work):
    """The security files and the copies and damage of the scenario;
    what went wrong, if anything."""
    failures = []
    for word, fields in scenario.prepare:
        if word == "security":
            values = dict(f.split("=", 1) for f in fields[1:] if "=" in f)
            right = int(values["right"])
            scratch = tempfile.mkdtemp(dir=work.outside)
            result = run_writer(args, scratch, [values["admin"], values["operator"], str(right)],
                                os.path.join(work.outside, "machine.key"))
            written = os.path.join(scratch, "SecurInf.cfg")
            if result.returncode != 0 or not os.path.exists(written):
                failures.append(f"security {fields[0]}: the writer failed ({result.returncode}): "
                                f"{result.stderr.decode('utf-8', 'replace').strip()}")
                continue
            with open(written, "rb") as f:
                data = f.read()
            if not is_security_file(data, cp1251(values["admin"]), cp1251(values["operator"]), right):
                failures.append(f"security {fields[0]}: the writer's file is not the format's layout")
            with open(os.path.join(work.root, fields[0]), "wb") as f:
                f.write(data)
            if "store" in fields[1:]:
                shutil.copyfile(os.path.join(scratch, "SecStorage.ini"), os.path.join(work.root, "SecStorage.ini"))
        elif word == "copy":
            shutil.copyfile(os.path.join(work.root, fields[1]), os.path.join(work.root, fields[0]))
        elif word == "remove":
            os.remove(os.path.join(work.root, fields[0]))
        elif word == "damage":
            full = os.path.join(work.root, fields[0])
            with open(full, "r+b") as f:
                f.seek(int(fields[1], 0))
                b = f.read(1)
                f.seek(int(fields[1], 0))
                f.write(bytes([b[0] ^ 0xFF]))
    return failures


def show(row):
    return None if row is None else [None if f is None else f.decode("cp1251", "replace") for f in row]


def check_transcript(scenario, transcript, work=None):
    failures = []
    expected = [step.expected for step in scenario.steps]
    if work is not None and hasattr(work, "places"):
        expected = [[placed(work, field) for field in fields] for fields in expected]
    for n in range(max(len(expected), len(transcript))):
        want = expected[n] if n < len(expected) else None
        got = transcript[n] if n < len(transcript) else None
        ok = want is not None and got is not None
        if ok:
            # A box line carries the owner and the open dialogs after the
            # answer; a scenario that does not name them does not compare them.
            compared = got[:len(want)] if want[0] == b"box" and len(got) > len(want) else got
            # A box's modality cannot be seen from outside the program: the
            # Win32 driver writes "?" there, and only there may it differ.
            ok = len(want) == len(compared) and all(
                w is None or g == w or (want[0] == b"box" and i == 5 and g == b"?")
                for i, (w, g) in enumerate(zip(want, compared)))
        if not ok:
            failures.append(f"step {n + 1}: expected {show(want)}, got {show(got)}")
    return failures


def valid_time(raw):
    year, month, day, hour, minute, second, ms = struct.unpack("<7H", raw)
    try:
        datetime.datetime(year, month, day, hour, minute, second, ms * 1000)
    except ValueError:
        return False
    return abs(year - datetime.date.today().year) <= 1


def check_fresh(work, before, directory, prefix, number):
    """The fresh empty volume `number` and the information file that names
    it, on disk; what is wrong, if anything."""
    def read(rel):
        path = os.path.join(work.root, rel)
        # (Only a plain file: a FIFO would wait for a writer.)
        return open(path, "rb").read() if os.path.isfile(path) else None

    return fresh_problems(read, os.path.isdir(os.path.join(work.root, directory, "Ext")), before, directory, prefix,
                          number)


def fresh_problems(read_file, has_ext, before, directory, prefix, number):
    """The fresh empty volume `number` and the information file that names
    it, read through read_file(path in the recorder directory) -> bytes or
    None; what is wrong, if anything."""
    problems = []
    rel = os.path.normpath(directory)

    def read(*parts):
        return read_file(os.path.join(rel, *parts))

    wdb = read(f"{prefix}Vol{number}.wdb")
    idx = read(f"{prefix}Vol{number}.idx")
    edx = read("Ext", f"{prefix}Vol{number}.edx")
    inform = read("ChannelInform.Chd")
    if wdb is None or len(wdb) != 114:
        return [f"{rel}: {prefix}Vol{number}.wdb missing or not 114 bytes"]
    if wdb[0:6] != b"VolHdr" or struct.unpack_from("<i", wdb, 6)[0] != number or wdb[10:42] != PCM:
        problems.append(f"{rel}: volume header of {prefix}Vol{number}.wdb")
    if not valid_time(wdb[42:56]):
        problems.append(f"{rel}: creation time of {prefix}Vol{number}.wdb")
    block_stamp = wdb[64:78]
    if (wdb[56:60] != b"BcHr" or struct.unpack_from("<i", wdb, 60)[0] != 100 or not valid_time(block_stamp) or
            wdb[78:110] != PCM or wdb[110:114] != bytes(4)):
        problems.append(f"{rel}: block header of {prefix}Vol{number}.wdb")
    if idx != struct.pack("<i", 100) + block_stamp + struct.pack("<i", 56):
        problems.append(f"{rel}: {prefix}Vol{number}.idx is not the one entry pointing at the block")
    old_edx = before.get(os.path.join(rel, "Ext", f"{prefix}Vol{number}.edx"), b"") or b""
    if has_ext and edx != old_edx + struct.pack("<iiii", 100, -1, 0, 0):
        problems.append(f"{rel}: Ext/{prefix}Vol{number}.edx does not end with the new entry")
    old_inform = before.get(os.path.join(rel, "ChannelInform.Chd"))
    if inform is None or len(inform) != 78:
        problems.append(f"{rel}: ChannelInform.Chd missing or not 78 bytes")
    else:
        if struct.unpack_from("<iii", inform, 6) != (1, number, 100):
            problems.append(f"{rel}: ChannelInform.Chd counters {struct.unpack_from('<iii', inform, 6)}")
        if old_inform and len(old_inform) >= 50 and (inform[0:6] != old_inform[0:6] or
                                                      inform[18:50] != old_inform[18:50]):
            problems.append(f"{rel}: ChannelInform.Chd lost the bytes the recorder keeps")
        first, second = struct.unpack_from("<7H", inform, 50), struct.unpack_from("<7H", inform, 64)
        if not valid_time(inform[50:64]) or not valid_time(inform[64:78]) or second < first:
            problems.append(f"{rel}: ChannelInform.Chd dates {first} {second}")
    return problems


def reserve_sizes(state, directory):
    prefix = os.path.join(os.path.normpath(directory), "reserv") + os.sep
    return {k: len(v) for k, v in state.items() if v is not None and k.startswith(prefix) and k.endswith(".space")}


def check_after(scenario, code, work, before):
    failures = []
    if code != scenario.exit_code:
        failures.append(f"exit code {code}, expected {scenario.exit_code}")
    after = snapshot(work.root, getattr(work, "elsewhere", None))
    for word, fields, block in scenario.checks:
        if word == "log":
            failures += check_log(work, fields[0], block)
        elif word == "absent":
            if os.path.exists(located(work, fields[0])):
                failures.append(f"{fields[0]} exists")
        elif word == "same":
            paths = [located(work, n) for n in fields]
            if not all(os.path.isfile(p) for p in paths):
                failures.append(f"{fields[0]} or {fields[1]} missing")
            elif open(paths[0], "rb").read() != open(paths[1], "rb").read():
                failures.append(f"{fields[0]} and {fields[1]} differ")
        elif word in ("unchanged", "untouched"):
            under = os.path.normpath(fields[0]) + os.sep if fields else ""
            keys = {k for k in set(after) | set(before) if k.startswith(under)}
            changed = sorted(k for k in keys if after.get(k, 0) != before.get(k, 0))
            if changed:
                failures.append(f"files changed{' under ' + fields[0] if fields else ''}: {changed}")
        elif word == "listing":
            directory = located(work, fields[0])
            entries = sorted(n + ("/" if os.path.isdir(os.path.join(directory, n)) else "")
                             for n in os.listdir(directory)) if os.path.isdir(directory) else None
            if entries != sorted(block):
                failures.append(f"{fields[0]} holds {entries}, expected {sorted(block)}")
        elif word == "fresh":
            failures += check_fresh(work, before, fields[0], fields[1], int(fields[2]))
        elif word == "reserve":
            old, new = reserve_sizes(before, fields[0]), reserve_sizes(after, fields[0])
            shrunk = [k for k in old if new.get(k, 0) < old[k]]
            if shrunk:
                failures.append(f"reserve files shrank or vanished: {shrunk}")
            growth = sum(new.values()) - sum(old.values())
            if growth != int(fields[1]):
                failures.append(f"reserve of {fields[0]} grew by {growth}, expected {fields[1]}")
    return failures


def check_log(work, name, texts):
    path = os.path.join(work.root, name.replace("\\", "/"))
    if not os.path.isfile(path):
        return [f"log {name} missing"]
    failures = []
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    if lines[-1] != b"":
        failures.append(f"log {name}: last line does not end with CR LF")
    got = []
    for line in lines[:-1]:
        m = STAMP.match(line)
        if not m:
            failures.append(f"log {name}: line without its time stamp: {line!r}")
        got.append(line[m.end():] if m else line)
    want = [cp1251(t) for t in texts]
    if got != want:
        failures.append(f"log {name}: expected {texts}, got {[g.decode('cp1251', 'replace') for g in got]}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", choices=("linux", "wine"), required=True)
    parser.add_argument("--vastel", required=True)
    parser.add_argument("--holder", required=True)
    parser.add_argument("--driver")
    parser.add_argument("--maketree", help="Wine: makes recorder directories with names beyond ASCII")
    parser.add_argument("--secwriter", help="the security file writer, for the security directive")
    parser.add_argument("--shots", help="Wine: save pictures of the dialogs and boxes met under this directory")
    parser.add_argument("--keep", action="store_true", help="keep the recorder directory")
    parser.add_argument("--wine-prefix", help="Linux: run beside Wine, the recorder inside this booted prefix; "
                        "only the scenarios marked wine-side run")
    parser.add_argument("--winholder", help="Linux beside Wine: holdmutex built for Windows")
    parser.add_argument("--prefix-user", help="Linux beside Wine: the prefix belongs to this user for the run")
    parser.add_argument("scenarios", nargs="+")
    args = parser.parse_args()
    args.vastel = os.path.abspath(args.vastel)
    args.holder = os.path.abspath(args.holder)
    if args.driver:
        args.driver = os.path.abspath(args.driver)
    if args.maketree:
        args.maketree = os.path.abspath(args.maketree)
    if args.secwriter:
        args.secwriter = os.path.abspath(args.secwriter)
    if args.shots:
        args.shots = os.path.abspath(args.shots)
    if args.wine_prefix:
        skipped = beside_wine(args)
        if skipped is not None:
            return skipped

    failed = 0
    scenarios = [s for path in args.scenarios for s in load_scenarios(path, args.target)]
    if args.wine_prefix:
        scenarios = [s for s in scenarios if s.wine_side]
    held_prefix = prefix_lock(args)
    try:
        for scenario in scenarios:
            if scenario.only and scenario.only != args.target:
                print(f"skip {scenario.name} [{args.target}] (runs on {scenario.only} alone)")
                continue
            failed += run_one(args, scenario)
    finally:
        release_prefix(args, held_prefix)
    return 1 if failed else 0


SKIPPED = 77


def beside_wine(args):
    """A Linux run beside Wine: None where it can run, else the exit status
    that says it was skipped (with the reason)."""
    args.wine_prefix = os.path.abspath(args.wine_prefix)
    if args.winholder:
        args.winholder = os.path.abspath(args.winholder)
    if not linux_wine_prefix.wine_runs():
        print("skipped: wine cannot run here (not installed, or this host runs no 32-bit code)")
        return SKIPPED
    if not args.winholder or not os.path.exists(args.winholder):
        print(f"skipped: {args.winholder} not built (no mingw-w64 i686 compiler)")
        return SKIPPED
    if args.prefix_user:
        if os.geteuid() != 0:
            print("skipped: a prefix of another user is tried only as root")
            return SKIPPED
        if linux_wine_prefix.test_user() is None:
            print(f"the user {args.prefix_user} is missing (useradd could not make it): another user's prefix "
                  "cannot be tried")
            return 1
        # vastel runs its guard helper as the prefix's owner: the owner must
        # reach it, the prefix and the holder.
        helper = os.environ.get("VELMORA_GUARD_HELPER") or os.path.join(os.path.dirname(args.vastel),
                                                                          "vastel-guard.exe")
        closed = linux_wine_prefix.closed_to(linux_wine_prefix.test_user(), [args.wine_prefix, args.winholder, helper])
        if closed:
            print(f"skipped: {args.prefix_user} cannot reach {', '.join(closed)} (the build tree lies in a directory "
                  "closed to others)")
            return SKIPPED
    if not os.path.exists(os.path.join(args.wine_prefix, linux_wine_prefix.READY)):
        print(f"no prefix at {args.wine_prefix}: the fixture linux_wine_prefix.py setup makes it")
        return 1
    return None


def prefix_lock(args):
    """The prefix to this run alone, given to its user where one is named."""
    if not args.wine_prefix:
        return None
    held = linux_wine_prefix.lock(args.wine_prefix)
    if args.prefix_user:
        linux_wine_prefix.give_to(args.wine_prefix, *linux_wine_prefix.test_user())
    return held


def release_prefix(args, held):
    if held is None:
        return
    if args.prefix_user:
        linux_wine_prefix.give_to(args.wine_prefix, os.geteuid(), os.getegid())
    else:
        linux_wine_prefix.stop_servers(args.wine_prefix)
    held.release()


def run_one(args, scenario):
    """Runs one scenario; 1 when it failed."""
    work = WorkDir(os.path.join(args.wine_prefix, "drive_c") if args.wine_prefix else None)
    # Each Linux run has its own mutex namespace and Wine prefix, so runs
    # side by side never see each other; Wine runs share the prefix's
    # and go one by one.
    env = dict(os.environ, VELMORA_MUTEX_DIR=work.mutexes,
               VELMORA_MACHINE_KEY=os.path.join(work.outside, "machine.key"))
    if args.wine_prefix:
        env["WINEPREFIX"] = args.wine_prefix
    elif args.target == "linux":
        make_prefix(work, z_drive=not scenario.no_drive)
        env["WINEPREFIX"] = work.prefix
    make_files(scenario, work, args)
    make_specials(scenario, work)
    shares = make_links_and_shares(scenario, work, env.get("WINEPREFIX", work.prefix))
    try:
        setup_failures = prepare(args, scenario, work)
        before = snapshot(work.root, work.elsewhere)
        started = time.monotonic()
        run = run_linux if args.target == "linux" else run_wine
        code, transcript = run(args, scenario, work, env)
    finally:
        for link in shares:
            os.remove(link)
    failures = setup_failures + check_transcript(scenario, transcript, work) + check_after(
        scenario, code, work, before)
    if args.target == "linux":
        path = open_report(work)
        failures += left_open(open(path).read() if os.path.exists(path) else None)
    if args.target == "wine" and args.shots:
        # A failed run's transcript may name a dialog that was awaited,
        # not met; its failure says enough.
        failures += check_pictures(picture_prefix(args, scenario), os.path.join(work.outside, "transcript"),
                                   counted=not failures)
    took = time.monotonic() - started
    target = args.target + (" beside Wine" if args.wine_prefix else "") + (
        f", prefix of {args.prefix_user}" if args.prefix_user else "")
    return report(f"{scenario.name} [{target}] ({took:.2f} s)", failures, work, args.keep)


def report(title, failures, work, keep):
    """Prints how a scenario went; the recorder directory of one that failed
    is kept for a look, and that of one that passed too when asked. 1 when it
    failed."""
    if failures:
        print(f"FAIL {title}")
        for f in failures:
            print("  " + f.replace("\n", "\n  "))
        print(f"  recorder directory kept: {work.root}")
        return 1
    print(f"ok   {title}")
    if not keep:
        shutil.rmtree(work.base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
