#!/usr/bin/env python3
"""The line form under hostile bytes: display names and channel paths that
hold control characters (a terminal's title, a cleared screen, fake lines,
DEL, the form's own separators) reach standard output only as ^X and
quoted values, never raw; and lines that hold the password, typed while its
box is up, never repeat it. Each case is a recorder of two channels run
with input from a pipe, as `printf ... | vastel` runs it.

  line_form_test.py --vastel PATH --secwriter PATH
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import terminal_test  # noqa: E402

ESC, BEL, DEL = b"\x1b", b"\x07", b"\x7f"

# name: (Name.Chd of channel 1, the directory of channel 2, what the output
# must show of them). A channel 2 directory holding a control character is
# named in the text of the box of a fresh volume that could not be made
# (204); DEL is the one a Windows path may hold (one with ESC names no file
# at all).
CASES = {
    "title": (ESC + b"]2;TITLE" + BEL, b"Ch1", '"^[]2;TITLE^G"'),
    "cleared_screen": (ESC + b"[2J" + ESC + b"[HFAKE\nLINE2", b"Ch1", '"^[[2J^[[HFAKE^JLINE2"'),
    "separators": (b'A" | 1 B' + DEL + b"}", b"Ch1", r'{*0 "A\" | 1 B^?}" | 1 "'),
    "path_in_box": ("Студия".encode("cp1251"), b"Ch" + DEL + b"[2J",
                    "Ошибка создания файла Ch^?[2J"),
}

ACTIONS = "items 108\nclick 107\nselect 108 1\nset 102 да\nclick 103\nclick 1\nyes\n"


def make_recorder(root, name, second, secwriter, env, admin=""):
    with open(os.path.join(root, "korvo.ini"), "wb") as f:
        f.write(b'Channels=2\r\nMainLogFile="Korvo.log"\r\nChannelPath[0]="Ch0\\"\r\nChannelPath[1]="' + second +
                b'\\"\r\n')
    for directory in (b"Ch0", second):
        path = os.path.join(root.encode(), directory)
        os.makedirs(path)
        with open(os.path.join(path, b"ChannelInform.Chd"), "wb") as f:
            f.write(b"KCHI\x02\x00" + bytes(72))
    with open(os.path.join(root, "Ch0", "Name.Chd"), "wb") as f:
        f.write(name)
    subprocess.run([secwriter, admin, "", "1"], cwd=root, env=env, check=True, capture_output=True)


def fresh_recorder(outside, name, second, secwriter, admin=""):
    """A recorder in `outside` (make_recorder's), and the program's
    environment for it: the C.UTF-8 locale, the line form's input from a
    pipe."""
    root = os.path.join(outside, "recorder")
    os.makedirs(root)
    env = dict(os.environ, VELMORA_MUTEX_DIR=outside, VELMORA_MACHINE_KEY=os.path.join(outside, "machine.key"),
               WINEPREFIX=os.path.join(outside, "no-wine-prefix"),
               LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("VELMORA_UI_SCRIPT", None)
    make_recorder(root, name, second, secwriter, env, admin)
    return root, env


def failing_creation(vastel, root, env, second):
    """The number of the whole run's platform call that creates channel 2's
    fresh volume: a run with the call journal finds it."""
    journal = os.path.join(root, "..", "journal")
    subprocess.run([vastel], cwd=root, input=ACTIONS.encode(), env=dict(env, VELMORA_CALL_JOURNAL=journal),
                   capture_output=True, timeout=60)
    with open(journal, "rb") as f:
        for line in f:
            number, operation, _, path = line.rstrip(b"\n").split(b"\t", 3)
            if operation == b"CreateFileA" and second in path and path.endswith(b".wdb"):
                return int(number)
    raise AssertionError("the purge never made the second channel's fresh volume")


def run_case(args, name, case):
    channel_name, second, expected = case
    with tempfile.TemporaryDirectory(prefix="vastel-line-form-") as outside:
        root, env = fresh_recorder(outside, channel_name, second, args.secwriter)
        if second != b"Ch1":
            number = failing_creation(args.vastel, root, env, second)
            # The same recorder afresh, the call failing.
            os.rename(root, os.path.join(outside, "first"))
            os.makedirs(root)
            make_recorder(root, channel_name, second, args.secwriter, env)
            env["VELMORA_ANOMALY"] = f"fail:{number}"
        result = subprocess.run([args.vastel], cwd=root, input=ACTIONS.encode(), env=env, capture_output=True,
                                timeout=60)
    out = result.stdout
    problems = []
    for stream, written in (("output", out), ("error", result.stderr)):
        raw = sorted({b for b in written if (b < 0x20 and b != 0x0A) or b == 0x7F})
        if raw:
            problems.append(f"raw control bytes on standard {stream}: " + ", ".join(f"0x{b:02X}" for b in raw))
    text = out.decode("utf-8", errors="replace")
    if expected not in text:
        problems.append(f"{expected!r} is not in the output")
    if result.returncode != 0:
        problems.append(f"exit code {result.returncode}")
    print(("FAIL " if problems else "ok   ") + name)
    for problem in problems:
        print("  " + problem)
    if problems:
        print("  --- output:\n" + text)
    return not problems


def password_runs(args):
    """Input from a pipe while the password box is up: every verb, and the
    password where no verb expects it; no error or refusal repeats it. The
    last line, `enter` or `escape` with the password behind it, ends the
    dialog as Enter (the password set before it: the purge dialog follows)
    or Escape would."""
    secret = "Velmora"
    ok = True
    for last, after in (("enter", "=== Очистка базы данных ==="), ("escape", None)):
        with tempfile.TemporaryDirectory(prefix="vastel-line-form-") as outside:
            root, env = fresh_recorder(outside, "Студия".encode("cp1251"), b"Ch1", args.secwriter, admin=secret)
            lines = terminal_test.password_lines(secret) + ["set 101 " + secret, f"{last} {secret}", "escape"]
            result = subprocess.run([args.vastel], cwd=root, input=("\n".join(lines) + "\n").encode(), env=env,
                                    capture_output=True, timeout=60)
        text = result.stdout.decode("utf-8", errors="replace")
        errors = result.stderr.decode("utf-8", errors="replace")
        problems = []
        if secret in text or secret in errors:
            problems.append("the password is in the output")
        # Errors go to standard error, the rest to standard output.
        if "error: unknown action: " + "*" * len(secret) not in errors or "error:" in text:
            problems.append("the password alone is not answered with its masks on standard error")
        if after and after not in text:
            problems.append(f"{after!r} is not in the output: the password set was not taken")
        if result.returncode != 0:
            problems.append(f"exit code {result.returncode}")
        print(("FAIL " if problems else "ok   ") + f"password lines, then {last}")
        for problem in problems:
            print("  " + problem)
        if problems:
            print("  --- output:\n" + text + "\n  --- error:\n" + errors)
        ok = ok and not problems
    return ok


def purge_from_a_pipe(args):
    """A whole purge from a pipe, as a script runs it: each action shown
    after its prompt as it was read; after an action only the controls it
    changed; what will go before the question and what went after it; a
    line the form does not understand answered on standard error only."""
    actions = ["nonsense", "set 102 да", "click 103", "click 1", "yes"]
    with tempfile.TemporaryDirectory(prefix="vastel-line-form-") as outside:
        root, env = fresh_recorder(outside, "Студия".encode("cp1251"), b"Ch1", args.secwriter)
        for path, size in (("Ch0/Ch0Vol1.idx", 100), ("Ch0/Ch0Vol1.wdb", 1000), ("Ch1/Ch1Vol3.wdb", 50)):
            with open(os.path.join(root, path), "wb") as f:
                f.write(bytes(size))
        result = subprocess.run([args.vastel], cwd=root, input=("\n".join(actions) + "\n").encode(), env=env,
                                capture_output=True, timeout=60)
    text = result.stdout.decode("utf-8", errors="replace")
    errors = result.stderr.decode("utf-8", errors="replace")
    problems = []
    for action in actions[:-1]:
        if "> " + action + "\n" not in text:
            problems.append(f"the action {action!r} not shown as it was read")
    if "[yes/no] yes\n" not in text:
        problems.append("the answer to the question not shown as it was read")
    if text.count("=== Очистка базы данных ===") != 1:
        problems.append("the dialog printed again after an action")
    after = text.split("> set 102 да\n", 1)[-1].split("> ", 1)[0]
    if after != "  102 edit     [да]  <- focus\n":
        problems.append(f"after the word, not only the word's box: {after!r}")
    for line in ("plan: all 2 channels: 3 volume files, 1150 bytes to delete",
                 "deleted: 3 of 3 volume files, 1150 bytes freed"):
        if line not in text:
            problems.append(f"{line!r} is not in the output")
    if "error: unknown action: nonsense" not in errors or "error:" in text:
        problems.append("the error not on standard error alone")
    if result.returncode != 0:
        problems.append(f"exit code {result.returncode}")
    print(("FAIL " if problems else "ok   ") + "a purge from a pipe")
    for problem in problems:
        print("  " + problem)
    if problems:
        print("  --- output:\n" + text + "\n  --- error:\n" + errors)
    return not problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vastel", required=True)
    parser.add_argument("--secwriter", required=True)
    args = parser.parse_args()
    args.vastel = os.path.abspath(args.vastel)
    args.secwriter = os.path.abspath(args.secwriter)
    results = [run_case(args, name, case) for name, case in CASES.items()] + [password_runs(args),
                                                                                purge_from_a_pipe(args)]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
