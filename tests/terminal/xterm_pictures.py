#!/usr/bin/env python3
"""Pictures of the full-screen terminal dialogs as a real terminal shows
them: xterm on an Xvfb display of its own, attached to the tmux window the
program runs in (keys go in through tmux as in terminal_test.py), the
program run with each TERM in turn, so that it draws for a monochrome
terminal (vt100), for 8 colours (xterm), 16 (xterm-16color) and 256
(xterm-256color). xterm itself is an xterm-256color: tmux gives it every
colour and attribute the program asked for, bold as bold (which xterm shows
bright on the eight colours, as it does for any program).

  xterm_pictures.py [--vastel PATH] [--secwriter PATH] DIR

For each TERM two PNG files in DIR: purge-TERM.png, the purge dialog as it
opens (the default button "Подтвердить", the disabled "Выполнить очистку",
the focus in the word's box), and box-TERM.png, the question before the
purge over the dialog once it takes an answer (the focus on "Да", the
dialog's purge button now enabled, what the purge will delete under the
dialog).
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import terminal_test as tt  # noqa: E402

TERMS = tt.LOOK_TERMS
CONVERT = tt.run_scenario.CONVERT
TITLE = "vastel-xterm-picture"
FONT = "DejaVu Sans Mono"


class Display:
    """An Xvfb server on the first free display number."""

    def __init__(self, log):
        self.process = None
        for n in range(90, 190):
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            process = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and process.poll() is None:
                # Ours once the lock file names our server: another one may
                # take the same number between our look and its start.
                try:
                    with open(f"/tmp/.X{n}-lock") as f:
                        if f.read().strip() == str(process.pid) and os.path.exists(f"/tmp/.X11-unix/X{n}"):
                            self.process, self.name = process, f":{n}"
                            return
                except OSError:
                    pass
                time.sleep(0.01)
            process.kill()
            process.wait()
        raise tt.Failure("no Xvfb display could be started")

    def close(self):
        self.process.terminate()
        self.process.wait()


def shoot(display, path):
    """The xterm window as a PNG file, once what it shows has settled: tmux
    passes the screen on to xterm after the pane has it."""
    previous = None
    deadline = time.monotonic() + tt.WAIT_SECONDS
    while True:
        time.sleep(0.2)
        picture = subprocess.run(["xwd", "-display", display, "-name", TITLE, "-silent"], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=60).stdout
        if picture and picture == previous:
            break
        tt.check(time.monotonic() < deadline, "the xterm window did not settle")
        previous = picture
    subprocess.run([CONVERT, "xwd:-", "-strip", "-define", "png:exclude-chunks=date,time", path], input=picture,
                   check=True, timeout=60)


def pictures(args, display, term):
    scenario = tt.run_scenario.load_scenarios(os.path.join(HERE, "recorder.scn"))[0]
    work, failures, env = tt.recorder(args, scenario)
    terminal = xterm = None
    try:
        tt.check(not failures, "; ".join(failures))
        terminal = tt.Terminal(args, work, env, term)
        attach = f"exec {shlex.quote(terminal.tmux)} -u -L {shlex.quote(terminal.socket)} attach -t vastel"
        xterm = subprocess.Popen(
            ["xterm", "-display", display, "-T", TITLE, "-geometry", f"{tt.COLUMNS}x{tt.ROWS}+0+0", "-fa", FONT,
             "-fs", "12", "-tn", "xterm-256color", "-xrm", "XTerm*allowTitleOps: false", "-e", "sh", "-c", attach],
            env=terminal.env, stdin=subprocess.DEVNULL)
        tt.enter_password(terminal)
        tt.purge_dialog(terminal)
        shoot(display, os.path.join(args.directory, f"purge-{term}.png"))
        tt.confirm_word(terminal, "да")
        tt.focus_purge_button(terminal)
        terminal.keys("Space")
        tt.box(terminal, tt.QUESTION_CAPTION, tt.QUESTION, ["[<", "Да", ">]", "[", "Нет", "]"])
        shoot(display, os.path.join(args.directory, f"box-{term}.png"))
        # No, and the dialog cancelled: nothing purged.
        terminal.keys("Right", "Enter")
        terminal.wait_gone(tt.QUESTION_CAPTION)
        terminal.keys("Escape")
        terminal.wait_end()
    except (tt.Failure, subprocess.SubprocessError) as failure:
        failures.append(str(failure))
    finally:
        if terminal:
            terminal.close()
        if xterm:
            xterm.wait(timeout=60)
    return tt.run_scenario.report(f"xterm pictures, TERM={term}", failures, work, False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory", help="where the pictures go")
    args = tt.parse_arguments(parser)
    args.captures = None
    for tool in ("Xvfb", "xterm", "xwd", CONVERT):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (scripts/deps.sh all installs it)")
            return 1
    os.makedirs(args.directory, exist_ok=True)
    failed = 0
    with tempfile.TemporaryFile() as log:
        display = Display(log)
        try:
            for term in TERMS:
                failed += pictures(args, display.name, term)
        finally:
            display.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
