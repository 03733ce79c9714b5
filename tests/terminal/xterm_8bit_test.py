#!/usr/bin/env python3
"""An xterm that speaks Windows-1251 itself (no luit, its locale support
off: it takes the bytes 0x80-0x9F for the C1 controls, 0x9B for CSI), the
program run in it directly with a Windows-1251 locale, over a recorder
whose first channel's name holds "ќ", "њ" and "›" (0x9D, 0x9C and 0x9B) in
the order that spells "set the title, then reverse video on". The pictures
are held to the look of a terminal that nothing switched: the screen
around the dialog, and the shell's output after the program has ended,
are on xterm's own white, not reversed to black. The shell had bracketed
paste on; xterm, which answers whether it is, has it on again once the
program has ended (the program turns it off while it holds the terminal).

  xterm_8bit_test.py [--vastel PATH] [--secwriter PATH] [--pictures DIR]

--pictures keeps the two pictures (the dialog, the shell afterwards) as PNG
files in DIR.
"""

import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import terminal_test as tt  # noqa: E402
import xterm_pictures as xp  # noqa: E402

COLUMNS, ROWS = 80, 24
WHITE, BLACK = (255, 255, 255), (0, 0, 0)
# The caption's blue in xterm's own palette: the dialog is drawn.
BLUE = (0, 0, 238)


def picture(display, path=None):
    """The xterm window (at the display's top left) as rows of RGB pixels,
    once two looks in a row agree; saved as PNG where a path is given."""
    previous = None
    deadline = time.monotonic() + tt.WAIT_SECONDS
    while True:
        time.sleep(0.2)
        info = subprocess.run(["xwininfo", "-display", display, "-name", xp.TITLE], capture_output=True, text=True)
        shot = subprocess.run(["xwd", "-display", display, "-root", "-silent"], capture_output=True, timeout=60).stdout
        if shot and shot == previous and info.returncode == 0:
            break
        tt.check(time.monotonic() < deadline, "the xterm window did not settle")
        previous = shot
    size = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in info.stdout.splitlines() if ":" in line)}
    crop = f"{size['Width']}x{size['Height']}+{size['Absolute upper-left X']}+{size['Absolute upper-left Y']}"
    if path:
        subprocess.run([xp.CONVERT, "xwd:-", "-crop", crop, "+repage", "-strip", "-define",
                        "png:exclude-chunks=date,time", path], input=shot, check=True, timeout=60)
    ppm = subprocess.run([xp.CONVERT, "xwd:-", "-crop", crop, "+repage", "ppm:-"], input=shot, check=True,
                         capture_output=True, timeout=60).stdout
    # P6, width, height, 255 (comment lines between), one blank, the pixels.
    fields, at = [], 0
    while len(fields) < 4:
        end = ppm.index(b"\n", at)
        line = ppm[at:end].split(b"#", 1)[0]
        fields += line.split()
        at = end + 1
    width, height, pixels = int(fields[1]), int(fields[2]), ppm[at:]
    return [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


def colours(rows):
    return {pixel for row in rows for pixel in row}


def run(args, display, work, env, pictures):
    files = os.path.join(work.outside, "xterm")
    os.makedirs(files)
    status, pid, paste = (os.path.join(files, name) for name in ("status", "pid", "paste"))
    q = shlex.quote
    # Bracketed paste on, as a shell leaves it; the program's own pid (the
    # inner shell's, which execs it); after it, xterm's answer to whether
    # bracketed paste is on (DECRQM), and a line of the shell, drawn as the
    # terminal's modes now have it.
    program = (f"printf '\\033[?2004h'; sh -c {q('echo $$ > ' + q(pid) + '; exec ' + q(args.vastel))}; "
               f"echo $? > {q(status)}.new; stty raw -echo; printf '\\033[?2004$p'; "
               f"timeout --foreground 10 dd bs=1 count=11 of={q(paste)} 2>/dev/null; stty sane; mv {q(status)}.new {q(status)}; "
               f"echo 'the shell, after the program'; sleep 600")
    command = f"cd {q(work.root)} && TERM=xterm {program}"
    # (Its title stays, whatever is written to it: the window is found by it.)
    xterm = subprocess.Popen(["xterm", "-display", display, "+lc", "-T", xp.TITLE, "-geometry",
                              f"{COLUMNS}x{ROWS}+0+0", "-fa", xp.FONT, "-fs", "12", "-xrm",
                              "XTerm*allowTitleOps: false", "-e", "sh", "-c", command],
                             env=env, stdin=subprocess.DEVNULL)
    try:
        dialog = picture(display)
        deadline = time.monotonic() + tt.WAIT_SECONDS
        while BLUE not in colours(dialog):
            tt.check(time.monotonic() < deadline, "the dialog was not drawn")
            dialog = picture(display)
        dialog = picture(display, pictures and os.path.join(pictures, "names-cp1251.png"))
        # The top rows of the screen are the terminal's own, around the dialog.
        tt.check(dialog[3][3] == WHITE and dialog[-4][-4] == WHITE,
                 f"the screen around the dialog on white, not reversed: {dialog[3][3]}, {dialog[-4][-4]}")
        with open(pid) as f:
            os.kill(int(f.read()), signal.SIGTERM)
        deadline = time.monotonic() + tt.WAIT_SECONDS
        while not os.path.exists(status) or not open(status).read().strip():
            tt.check(time.monotonic() < deadline, "the program did not end")
            time.sleep(0.05)
        after = picture(display, pictures and os.path.join(pictures, "names-cp1251-after.png"))
        tt.check(BLUE not in colours(after), "the dialog gone once the program ended")
        tt.check(after[3][3] == WHITE and BLACK in colours(after),
                 f"the shell's text black on white, not reversed: {after[3][3]}")
        with open(paste, "rb") as f:
            answer = f.read()
        tt.check(answer == b"\x1b[?2004;1$y", f"bracketed paste on again after the program: {answer!r}")
        with open(status) as f:
            return int(f.read())
    finally:
        xterm.terminate()
        xterm.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pictures", help="keep the pictures as PNG files in this directory")
    args = tt.parse_arguments(parser)
    args.captures = None
    for tool in ("Xvfb", "xterm", "xwd", "xwininfo", xp.CONVERT):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (scripts/deps.sh all installs it)")
            return 1
    if args.pictures:
        os.makedirs(args.pictures, exist_ok=True)
    scenario = tt.run_scenario.load_scenarios(os.path.join(HERE, "xterm_8bit.scn"))[0]
    work, failures, env = tt.recorder(args, scenario)
    before = tt.run_scenario.snapshot(work.root)
    locale = "ru_RU.CP1251"
    env = dict(env, LOCPATH=tt.make_locale(locale, work.outside), LANG=locale, LC_ALL=locale)
    with tempfile.TemporaryFile() as log:
        display = xp.Display(log)
        try:
            code = run(args, display.name, work, env, args.pictures)
            failures += tt.run_scenario.check_after(scenario, code, work, before)
        except (tt.Failure, subprocess.SubprocessError) as failure:
            failures.append(str(failure))
        finally:
            display.close()
    return 1 if tt.run_scenario.report("xterm without luit, Windows-1251", failures, work, False) else 0


if __name__ == "__main__":
    sys.exit(main())
