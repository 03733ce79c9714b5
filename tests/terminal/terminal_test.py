#!/usr/bin/env python3
"""The full-screen terminal dialogs, tried as a person uses them: Vastel runs
in a real terminal (tmux on a server socket of its own, an 80 x 24 window),
keys (and mouse clicks, as the terminal encodes them) go in with send-keys,
and the screen is read back with capture-pane after each step. Every wait
polls the screen until what is expected appears; nothing is timed.

  terminal_test.py [--vastel PATH] [--secwriter PATH] [--captures DIR] [--keep] [CASE...]

The recorder directory and what each case must leave behind are the cases
of recorder.scn beside this file (the scenario runner's directives); the
keys of each case are the functions below of the same name; a case named
in TERMS runs once with each TERM given there, the rest with tmux's own.
--captures
saves the screens met (password dialog, purge dialog, the boxes over it,
the open list, the progress at the end) as text files for the docs.
"""

import argparse
import fcntl
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scenario"))
import run_scenario  # noqa: E402

COLUMNS, ROWS = 80, 24
BLUE = 4
PASSWORD = "Админ"
PASSWORD_CAPTION = "Введите пароль"
PURGE_CAPTION = "Очистка базы данных"
QUESTION_CAPTION = "Внимание, будет выполнена очистка БД !"
QUESTION = "Все записи выбранных каналов будет безвозвратно удалены! Вы действительно хотите выполнить очистку ?"
WRONG_CAPTION = "Неверно указано слово подтверждения"
WRONG = 'Для подтверждения намерения стереть записи активных каналов наберите слово "Да"'
DONE = "Операция успешно выполнена !"
INTRO = ("Вы выбрали операцию очистки базы данных. После подтверждения этой операции данные на выбраных каналах "
         "будут уничтожены. Восстановление данных будет невозможным.")
WAIT_SECONDS = 30


class Failure(Exception):
    pass


def check(condition, what, screen=None):
    if not condition:
        raise Failure(what + ("\n--- screen:\n" + screen if screen is not None else ""))


# ---- Reading the screen ---------------------------------------------------------

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def cell_styles(line):
    """The look of each cell of a line captured with its escapes: a tuple of
    foreground, background (colour numbers 0 to 255, None for the terminal's
    own) and the attributes bold, dim, reverse, underline."""
    fg, bg, bold, dim, reverse, underline = None, None, False, False, False, False
    cells = []
    at = 0
    while at < len(line):
        m = SGR.match(line, at)
        if m:
            codes = [int(c) if c else 0 for c in m.group(1).split(";")]
            i = 0
            while i < len(codes):
                c = codes[i]
                if c == 0:
                    fg, bg, bold, dim, reverse, underline = None, None, False, False, False, False
                elif c == 1:
                    bold = True
                elif c == 2:
                    dim = True
                elif c == 22:
                    bold = dim = False
                elif c == 7:
                    reverse = True
                elif c == 27:
                    reverse = False
                elif c == 4:
                    underline = True
                elif c == 24:
                    underline = False
                elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    if c == 38:
                        fg = codes[i + 2]
                    else:
                        bg = codes[i + 2]
                    i += 2
                elif 30 <= c <= 37 or 90 <= c <= 97:
                    fg = c - 30 if c < 90 else c - 90 + 8
                elif 40 <= c <= 47 or 100 <= c <= 107:
                    bg = c - 40 if c < 100 else c - 100 + 8
                elif c == 39:
                    fg = None
                elif c == 49:
                    bg = None
                i += 1
            at = m.end()
            continue
        if line[at] == "\x1b":
            # Another escape (character set, ...): no cell.
            end = re.compile(r"\x1b[()][0-9A-B]|\x1b.").match(line, at)
            at = end.end() if end else at + 1
            continue
        cells.append((fg, bg, bold, dim, reverse, underline))
        at += 1
    return cells


def shown(style):
    """A cell's look as the plainest terminal may show it: bold on one of
    the eight colours as the bright one (xterm shows bold black as grey),
    dim not at all (xterm shows dim black as black), reverse as the colours
    swapped. Two looks alike here may be taken for each other."""
    fg, bg, bold, dim, reverse, underline = style
    fg = "foreground" if fg is None else fg
    bg = "background" if bg is None else bg
    if bold and fg in range(8):
        fg, bold = fg + 8, False
    if reverse:
        fg, bg = bg, fg
    return fg, bg, bold, underline


def window(screen, caption):
    """The inside of the framed window whose caption is given, row by row
    (the frame's characters and what lies outside it left out), and where
    its inside begins on the screen; None when it is not on the screen."""
    lines = screen.split("\n")
    for row, line in enumerate(lines):
        col = line.find("┌─ " + caption + " ")
        if col < 0:
            continue
        right = line.find("┐", col)
        inside = []
        for below in lines[row + 1:]:
            if below[col:col + 1] == "└":
                return inside, row + 1, col + 1
            inside.append(below[col + 1:right])
        return None
    return None


def words(rows):
    return " ".join(" ".join(rows).split())


def button(screen, label):
    """Where the button of that label is on the screen: (row, column of its
    face, column of its label, whether the face marks it as the button
    Enter presses, "[< OK >]"); None when it is not there."""
    face = re.compile(r"\[<? *" + re.escape(label) + r" *>?\]|<" + re.escape(label) + ">")
    for row, line in enumerate(screen.split("\n")):
        m = face.search(line)
        if m:
            return row, m.start(), line.index(label, m.start()), "<" in m.group(0)
    return None


def find(screen, text):
    """(row, column) of the first place the text is on the screen."""
    for row, line in enumerate(screen.split("\n")):
        col = line.find(text)
        if col >= 0:
            return row, col
    return None


# ---- The terminal ---------------------------------------------------------------------


class Terminal:
    """One tmux server of our own, its one window running the program."""

    servers = 0

    def __init__(self, args, work, env, term=None, locale=None, piped=False, wrapper=None, variables=None):
        """term: the TERM the program gets (default: tmux's own); locale:
        its LANG; piped: its output goes through tee into a file, the
        keyboard still its input; wrapper: a command (a list) the program
        is run under; variables: more of its environment (NO_COLOR)."""
        Terminal.servers += 1
        self.args, self.term, self.locale, self.variables = args, term, locale, dict(variables or {})
        self.socket = f"vastel-terminal-test-{os.getpid()}-{Terminal.servers}"
        self.captures = args.captures
        # The files of this terminal, apart from those of others on the same
        # recorder.
        self.files = os.path.join(work.outside, f"terminal-{Terminal.servers}")
        os.makedirs(self.files)
        self.tmux = shutil.which("tmux")
        if self.tmux is None:
            raise Failure("tmux is not installed (scripts/deps.sh build installs it)")
        config = os.path.join(self.files, "tmux.conf")
        with open(config, "w") as f:
            # The whole window for the program; the pane stays when it ends.
            f.write("set -g status off\nset -g remain-on-exit on\nset -g default-terminal tmux-256color\n")
        # The exit status goes through a file: under load tmux can mark the
        # pane dead before it has collected the status.
        # The terminal's modes are kept before and after the run, to see that
        # the program gives the terminal back as it found it.
        self.status = os.path.join(self.files, "exit-status")
        self.modes = [os.path.join(self.files, "modes-before"), os.path.join(self.files, "modes-after")]
        q = shlex.quote
        self.program = args.vastel
        program = q(args.vastel)
        if wrapper:
            program = " ".join(q(word) for word in wrapper) + " " + program
        if term:
            program = f"TERM={q(term)} {program}"
        for name, value in self.variables.items():
            if value is None:
                # A file of the terminal's own, named by the variable.
                value = self.variables[name] = os.path.join(self.files, name.lower())
            program = f"{name}={q(value)} {program}"
        if locale:
            # On the program's own command line: tmux puts LC_CTYPE=C.UTF-8
            # into the environment it gives the pane where it finds the
            # client's locale is not UTF-8.
            program = f"LC_ALL={q(locale)} {program}"
        # A signal's end dumps no core into the recorder directory. The shell
        # outlives Ctrl+C and Ctrl+\\ (a handler of its own, which the
        # program does not inherit as it would inherit an ignored signal).
        run = f"ulimit -c 0; trap : INT QUIT; {program}; code=$?"
        self.piped = os.path.join(self.files, "piped-output") if piped else None
        if piped:
            codes = os.path.join(self.files, "piped-code")
            run = (f"ulimit -c 0; trap : INT QUIT; {{ {program}; echo $? > {q(codes)}; }} | tee {q(self.piped)}; "
                   f"code=$(cat {q(codes)})")
        # What the terminal holds of the program's modes is read as soon as
        # it has ended, before tmux marks the pane dead (a dead pane's
        # cursor is hidden).
        self.flags_after = os.path.join(self.files, "flags-after")
        command = (f"stty -g > {q(self.modes[0])}; {run}; stty -g > {q(self.modes[1])}; "
                   f"{q(self.tmux)} -L {q(self.socket)} display -p -t vastel {q(self.FLAGS)} > {q(self.flags_after)}; "
                   f"echo $code > {q(self.status)}.new; mv {q(self.status)}.new {q(self.status)}")
        self.env = dict(env, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        if locale:
            self.env.pop("LC_ALL")
            self.env["LANG"] = locale
        self.env.pop("TMUX", None)
        self.forbidden = []
        self.last = ""
        self.run("-f", config, "new-session", "-d", "-s", "vastel", "-x", str(COLUMNS), "-y", str(ROWS), "-c",
                 work.root, "sh", "-c", command)

    def run(self, *arguments):
        result = subprocess.run([self.tmux, "-u", "-L", self.socket] + list(arguments), env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if result.returncode != 0:
            raise Failure(f"tmux {' '.join(arguments)}: {result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode("utf-8", errors="replace")

    def close(self):
        subprocess.run([self.tmux, "-L", self.socket, "kill-server"], env=self.env, capture_output=True, timeout=60)

    def screen(self):
        text = self.run("capture-pane", "-p", "-t", "vastel").rstrip("\n")
        self.last = text
        for secret in self.forbidden:
            check(secret not in text, f"the screen shows {secret!r}", text)
        return text

    def styled(self):
        return self.run("capture-pane", "-p", "-e", "-t", "vastel").split("\n")

    def style(self, text):
        """The look of the first cell of the text on the screen."""
        at = find(self.screen(), text)
        check(at is not None, f"{text!r} is not on the screen", self.last)
        return cell_styles(self.styled()[at[0]])[at[1]]

    def button(self, label):
        """The look of the first cell of a button's label, and whether its
        face marks it as the button Enter presses."""
        at = button(self.screen(), label)
        check(at is not None, f"no button {label!r} on the screen", self.last)
        return cell_styles(self.styled()[at[0]])[at[2]], at[3]

    def cursor(self):
        x, y, shown = self.run("display", "-p", "-t", "vastel", "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y), int(x), shown == "1"

    # Keys go in as a person types them: once the program waits for one,
    # having drawn what it shows (it drops what was typed before a new
    # picture was drawn). `unseen` sends them at once, whatever it does.

    def keys(self, *keys, unseen=False):
        self.await_input(unseen)
        self.run("send-keys", "-t", "vastel", *keys)

    def type(self, text, unseen=False):
        self.await_input(unseen)
        self.run("send-keys", "-t", "vastel", "-l", text)

    def bytes(self, data, unseen=False):
        """Bytes as they are, whatever the terminal's encoding makes of them."""
        self.await_input(unseen)
        self.run("send-keys", "-t", "vastel", "-H", *[f"{b:02x}" for b in data])

    # The calls in which a program waits for input, as /proc/PID/syscall
    # numbers them on x86_64, with the argument that says it waits without
    # end: read; poll with no timeout (-1); ppoll with none (NULL).
    WAITS = {"x86_64": {"0": None, "7": (3, {"0xffffffff", "0xffffffffffffffff"}), "271": (3, {"0x0"})}}

    def await_input(self, unseen=False):
        """Waits until the program waits for a person: blocked in a call that
        reads or polls with no end to the wait, as the Windows side's UI
        driver waits before each step. A wait with a timeout is the program
        waiting for time (the rest of an escape sequence, the moment the
        keyboard must be quiet before a box takes an answer): keys sent then
        would be dropped or joined to what came before. Not for a program
        that is stopped or gone, nor on a machine whose calls are not known
        here."""
        waits = self.WAITS.get(os.uname().machine)
        pid = None if unseen or waits is None else self.program_pid(wait=False)
        deadline = time.monotonic() + WAIT_SECONDS
        while pid is not None:
            try:
                with open(f"/proc/{pid}/syscall") as f:
                    fields = f.read().split()
                endless = fields[0] in waits and (waits[fields[0]] is None or
                                                  fields[waits[fields[0]][0]] in waits[fields[0]][1])
                if endless or self.stopped(pid):
                    return
            except (OSError, IndexError):
                return
            check(time.monotonic() < deadline, "the program never waited for a key", self.last)
            time.sleep(0.01)

    def program_pid(self, wait=True):
        """The program's process, in the session of the pane's shell (None
        without `wait` where there is none)."""
        shell = self.run("display", "-p", "-t", "vastel", "#{pane_pid}").strip()
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            found = subprocess.run(["pgrep", "-s", shell, "-x", os.path.basename(self.program)[:15]],
                                   capture_output=True, text=True).stdout.split()
            if found or not wait:
                return int(found[0]) if found else None
            check(time.monotonic() < deadline, "the program's process was not found")
            time.sleep(0.05)

    def click(self, row, col, sgr=False, unseen=False):
        """A press and a release of the left button, sent in one write, as a
        terminal's reports are often read in one go: in the first encoding
        (ESC [ M, button, column, row) or in SGR's (ESC [ < button ; column ;
        row M, m when released)."""
        if sgr:
            reports = f"\x1b[<0;{col + 1};{row + 1}M\x1b[<0;{col + 1};{row + 1}m".encode()
        else:
            reports = b"".join(b"\x1b[M" + bytes([32 + button, 33 + col, 33 + row]) for button in (0, 3))
        self.bytes(reports, unseen=unseen)

    def wait(self, condition, what):
        """Polls the screen until condition(screen) holds on a screen that has
        settled: the program draws in more than one write, and a capture can
        fall between two of them."""
        deadline = time.monotonic() + WAIT_SECONDS
        previous = None
        while True:
            screen = self.screen()
            if screen == previous and condition(screen):
                return screen
            previous = screen
            if self.ended() is not None or time.monotonic() > deadline:
                raise Failure(f"waiting for {what}: it did not come" +
                              (f" (the program ended with {self.ended()})" if self.ended() is not None else "") +
                              "\n--- screen:\n" + screen)
            time.sleep(0.05)

    def wait_for(self, text):
        return self.wait(lambda s: text in s, repr(text))

    def wait_gone(self, text):
        return self.wait(lambda s: text not in s, f"{text!r} to go")

    def ended(self):
        """The program's exit status once it has ended, else None."""
        if not os.path.exists(self.status):
            return None
        with open(self.status) as f:
            return int(f.read())

    def wait_end(self, progressing=False):
        """Waits for the program to end, checks that it gave the terminal
        back as it was (line modes, the main screen, no mouse reports) and
        returns its exit status. `progressing`: the screen shows work going
        on (a purge counting its files), and the wait lasts as long as it
        changes, however slow the machine."""
        deadline = time.monotonic() + WAIT_SECONDS
        shown = None
        while self.ended() is None:
            screen = self.screen()
            if progressing and screen != shown:
                shown, deadline = screen, time.monotonic() + WAIT_SECONDS
            check(time.monotonic() < deadline, "the program did not end", screen)
            time.sleep(0.05)
        before, after = (open(path).read() for path in self.modes)
        check(before == after, f"the terminal's modes after the run: {after.strip()}, before: {before.strip()}")
        with open(self.flags_after) as f:
            flags = self.flags(f.read())
        check(self.given_back(flags), f"the terminal given back: {flags}", self.screen())
        return self.ended()

    FLAGS = "#{alternate_on} #{mouse_any_flag} #{keypad_cursor_flag} #{keypad_flag} #{cursor_flag} #{insert_flag}"

    def flags(self, read=None):
        """What the terminal holds of the program's modes (now, or as read
        before): the alternate screen, mouse reports, the keypad's
        application modes, the cursor shown, insert mode."""
        read = read if read is not None else self.run("display", "-p", "-t", "vastel", self.FLAGS)
        return dict(zip(["alternate", "mouse", "keypad cursor", "keypad", "cursor shown", "insert"], read.split()))

    def given_back(self, flags=None):
        """The main screen, no mouse reports, the keypad's own mode, the
        cursor shown, no insert mode: the terminal as a shell expects it."""
        return (flags or self.flags()) == {"alternate": "0", "mouse": "0", "keypad cursor": "0", "keypad": "0",
                                           "cursor shown": "1", "insert": "0"}

    def pane_tty(self):
        return self.run("display", "-p", "-t", "vastel", "#{pane_tty}").strip()

    def pending_input(self):
        """The bytes typed that wait in the terminal, not yet read."""
        fd = os.open(self.pane_tty(), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
        finally:
            os.close(fd)

    def stopped(self, pid=None):
        """Whether the program is stopped."""
        with open(f"/proc/{pid or self.program_pid()}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("T", "t")

    def tty_modes(self):
        """The pane's terminal modes as `stty -g` gives them."""
        return self.stty("-g").strip()

    def stty(self, option="-a"):
        """The pane's terminal modes as stty gives them (-a: as words)."""
        result = subprocess.run(["stty", "-F", self.pane_tty(), option], capture_output=True, text=True).stdout
        return result if option == "-g" else result.split()

    def record_output(self, work):
        """Starts recording what the program writes to the terminal; the
        function returned stops and gives it (as text) once it holds the
        text given."""
        path = os.path.join(self.files, "output")
        self.run("pipe-pane", "-o", "-t", "vastel", f"cat > {shlex.quote(path)}")

        def stop(until, encoding="utf-8", keep=False, progressing=False):
            """Waits until the text (in the encoding given) has been written
            and gives all written so far; `keep` goes on recording.
            `progressing`: the program writes as work goes on, and the wait
            lasts as long as it writes."""
            deadline = time.monotonic() + WAIT_SECONDS
            wanted = until.encode(encoding)
            length = 0
            while True:
                raw = open(path, "rb").read() if os.path.exists(path) else b""
                if wanted in raw:
                    if not keep:
                        self.run("pipe-pane", "-t", "vastel")
                    return raw.decode(encoding, errors="replace")
                if progressing and len(raw) > length:
                    length, deadline = len(raw), time.monotonic() + WAIT_SECONDS
                check(time.monotonic() < deadline, f"{until!r} never written to the terminal", self.last)
                time.sleep(0.02)
        return stop

    def save(self, name, screen):
        if self.captures:
            os.makedirs(self.captures, exist_ok=True)
            # The screen's rows that hold something, at their columns.
            rows = [row.rstrip() for row in screen.split("\n")]
            while rows and not rows[0]:
                rows.pop(0)
            while rows and not rows[-1]:
                rows.pop()
            with open(os.path.join(self.captures, name + ".txt"), "w", encoding="utf-8") as f:
                f.write("\n".join(rows) + "\n")


# ---- Steps the cases share ---------------------------------------------------------------


def enter_password(t, save=False):
    """The password dialog: drawn from its template, the cursor in its edit
    box; the typed password shown masked only; Enter is OK."""
    t.forbidden = [PASSWORD]
    screen = t.wait_for("┌─ " + PASSWORD_CAPTION)
    inside, top, left = window(screen, PASSWORD_CAPTION)
    # 100 x 41 units: 25 cells by 5 rows; the edit box on row 1, the buttons
    # on row 3.
    check(len(inside) == 5 and all(len(r) == 25 for r in inside), "the password dialog is 25 x 5 cells", screen)
    check(inside[1].strip() == "[" + "_" * 18 + "]", "the password's edit box, empty", screen)
    check(inside[3].split() == ["[", "OK", "]", "[Отмена]"], "OK and Отмена on the row below", screen)
    check("[×]" not in screen, "the password dialog has no close box", screen)
    field = inside[1].index("[")
    check(t.cursor() == (top + 1, left + field + 1, True), "the cursor at the start of the edit box", screen)

    t.type(PASSWORD)
    screen = t.wait_for("[" + "*" * len(PASSWORD) + "_")
    check(t.cursor() == (top + 1, left + field + 1 + len(PASSWORD), True), "the cursor after what was typed", screen)
    if save:
        t.save("password", screen)
    t.keys("Enter")


def purge_dialog(t):
    """The purge dialog as it comes up, checked against its template."""
    screen = t.wait_for("┌─ " + PURGE_CAPTION)
    check(PASSWORD_CAPTION not in screen, "the password dialog is gone", screen)
    inside, top, left = window(screen, PURGE_CAPTION)
    # 249 x 136 units: 62 cells by 17 rows, centred on the 80 x 24 screen.
    check(len(inside) == 17 and all(len(r) == 62 for r in inside), "the purge dialog is 62 x 17 cells", screen)
    check((top - 1, left - 1) == ((ROWS - 19) // 2, (COLUMNS - 64) // 2), "the purge dialog centred", screen)
    check(screen.split("\n")[top - 1].rstrip().endswith("[×]─┐"), "the close box in the caption", screen)
    check(words(inside[1:4]) == INTRO and not inside[0].strip(), "the introduction wrapped on rows 1 to 3", screen)
    check(inside[5].split() == ["(•)", "Очистить", "все", "активные", "каналы", "Активные", "каналы:", "1-3"],
          "all channels checked, and the count of channels", screen)
    check(inside[7].startswith("  ( ) Очистить выбранный канал") and "[Студия А" in inside[7] and
          inside[7].rstrip().endswith("▼]"), "one channel, and the list showing the first channel", screen)
    check(words([inside[9][:30], inside[10][:30], inside[11][:30]]) ==
          'Для подтверждения операции удаления наберите слово "да":', "the word's label wrapped in its room", screen)
    check("[______]" in inside[10] and "[< Подтвердить >]" in inside[10], "the word's box and its button", screen)
    check(inside[12].strip() == "─" * 58, "the dividing line on row 12", screen)
    check(inside[13].strip() == "[" + "░" * 56 + "]", "the empty progress bar on row 13, under the line", screen)
    check(inside[15].split() == ["[", "Выполнить", "очистку", "]", "[", "Отмена", "]"], "the two buttons", screen)
    check(t.cursor() == (top + 10, left + inside[10].index("[______]") + 1, True), "the focus in the word's box",
          screen)
    return screen


def confirm_word(t, word):
    """Types the confirmation word into its (empty) box and presses Enter, the
    default button "Подтвердить": the purge button is then enabled, drawn as
    "Отмена" is."""
    t.type(word)
    t.wait_for("[" + word.ljust(6, "_") + "]")
    t.keys("Enter")
    t.wait(lambda s: t.button("Выполнить очистку") == t.button("Отмена"), "the purge button enabled")


def focus_purge_button(t):
    """From the word's box, Tab twice: "Подтвердить", then "Выполнить
    очистку", whose focus shows."""
    t.keys("Tab", "Tab")
    t.wait(lambda s: t.button("Выполнить очистку") != t.button("Отмена"), "the focus on the purge button")


def box(t, caption, text, buttons):
    """A message box over the purge dialog: caption, wrapped text, buttons;
    once it takes an answer (until the keyboard has been quiet a moment
    after it came up, its buttons are drawn as disabled ones and the line
    of keys says so)."""
    screen = t.wait(lambda s: "┌─ " + caption in s and not key_line(s).startswith("…"), f"the box {caption!r}")
    inside, top, left = window(screen, caption)
    body = [r for r in inside if r.strip()]
    check(words(body[:-1]) == "(!) " + text, f"the box's text: {text!r}", screen)
    check(body[-1].split() == buttons, f"the box's buttons {buttons}", screen)
    check("┌─ " + PURGE_CAPTION in screen, "the box stands over the dialog", screen)
    return screen


def to_the_question(t):
    """The password, the word, Space on the purge button: the question
    before the purge is up, its focus on "Да"."""
    enter_password(t)
    purge_dialog(t)
    confirm_word(t, "да")
    focus_purge_button(t)
    t.keys("Space")
    box(t, QUESTION_CAPTION, QUESTION, ["[<", "Да", ">]", "[", "Нет", "]"])


# ---- The cases -------------------------------------------------------------------------------


def purge_all(t, work):
    enter_password(t, save=True)
    screen = purge_dialog(t)
    t.save("purge", screen)
    disabled = t.button("Выполнить очистку")
    check(disabled != t.button("Отмена"), "the purge button looks disabled", screen)
    # The keys that act now, at the foot of the screen.
    check(key_line(screen).split() == ["F1", "Справка", "Tab", "Далее", "Enter", "Подтвердить", "Esc", "Отмена"],
          "the line of keys", screen)

    # A wrong word: the warning over the dialog; Enter closes it.
    t.type("нет")
    t.wait_for("[нет___]")
    t.keys("Enter")
    t.save("wrong_word", box(t, WRONG_CAPTION, WRONG, ["[<", "OK", ">]"]))
    warning = t.style("(!)")
    # Escape closes a box that has OK alone.
    t.keys("Escape")
    t.wait_gone(WRONG_CAPTION)
    check(t.button("Выполнить очистку") == disabled, "a wrong word leaves the purge button disabled", t.last)

    # Backspace takes it back; "да" and Enter (the default button) confirm.
    t.keys("BSpace", "BSpace", "BSpace")
    t.wait_for("[______]")
    confirm_word(t, "да")

    # Tab twice: "Подтвердить", then "Выполнить очистку" (the focus shows).
    focus_purge_button(t)
    row, col, _, enter = button(t.screen(), "Выполнить очистку")
    check(enter, "Enter presses the focused button, and its face says so", t.last)
    check(t.cursor()[:2] == (row, col + 1), "the cursor on the focused button", t.last)

    # Space presses it. Before the question, what will go, on a line under
    # the dialog; the box leaves the choice of channels in sight, and marks
    # the letters that answer it.
    t.keys("Space")
    screen = box(t, QUESTION_CAPTION, QUESTION, ["[<", "Да", ">]", "[", "Нет", "]"])
    t.save("question", screen)
    check("Все каналы (3): будет удалено 11 файлов томов, 724,0 КБ" in screen, "what will go, told", screen)
    check("(•) Очистить все активные каналы" in screen and "( ) Очистить выбранный канал" in screen,
          "the choice of channels in sight", screen)
    for label in ("Да", "Нет"):
        check(t.button(label)[0][5], f"the letter that answers {label} marked", screen)
    # The question must be answered: Escape leaves it up; Right moves to
    # "Нет", Enter presses it, and nothing is purged.
    no = t.button("Нет")
    t.keys("Escape")
    t.keys("Right")
    t.wait(lambda s: t.button("Нет") != no, "the focus on Нет")
    check(QUESTION_CAPTION in t.last, "Escape leaves a yes/no box up", t.last)
    t.keys("Enter")
    t.wait_gone(QUESTION_CAPTION)
    with open(os.path.join(work.root, "Logs", "Korvo.log"), "rb") as f:
        check("Будет выполнена".encode("cp1251") not in f.read(), "No purges nothing", t.last)

    # Again, and Д (Cyrillic) answers Yes: the three channels are purged,
    # the bar full, "Отмена" disabled while the success box is up.
    t.keys("Space")
    box(t, QUESTION_CAPTION, QUESTION, ["[<", "Да", ">]", "[", "Нет", "]"])
    output = t.record_output(work)
    t.type("д")
    screen = t.wait_for("┌─ Внимание ")
    # What the program wrote to the terminal meanwhile, before the success
    # box: the bar was drawn anew after each channel, three times for three
    # channels (the status under the dialog changes as files go, the bar
    # only by channel).
    bar = re.findall("█+", output("успешно").split("┌─ Внимание ─")[0])
    # (Each time the cells it grew by, or the whole filled part.)
    sizes = [len(b) for b in bar]
    check(len(sizes) == 3 and (sum(sizes) == 56 or sizes[-1] == 56),
          f"the bar drawn after each of the three channels: {sizes}", screen)
    inside, top, left = window(screen, "Внимание")
    check(words([r for r in inside if r.strip()]) == "(i) " + DONE + " [< OK >]", "the success box", screen)
    check(t.style("(i)") != warning, "the information's mark coloured as the warning's", screen)
    check("Удалено 11 файлов томов, освобождено 724,0 КБ" in screen, "what went, told", screen)
    dialog, _, _ = window(screen, PURGE_CAPTION)
    check(dialog[13].strip() == "[" + "█" * 56 + "]", "the progress bar full at the end", screen)
    check(t.button("Отмена") == disabled, "Отмена disabled during the purge", screen)
    t.save("done", screen)
    t.keys("Enter")
    return t.wait_end()


def one_channel(t, work):
    enter_password(t)
    screen = purge_dialog(t)
    field = t.style("[Студия А")

    # F1: the keys, in a box of their own over the dialog; Escape closes it
    # and nothing else.
    t.keys("F1")
    help_screen = t.wait_for("┌─ Клавиши")
    check("Д или Y — да" in words(help_screen.split("\n")) and "Ctrl+C — выход" in words(help_screen.split("\n")),
          "the keys told", help_screen)
    t.keys("Escape")
    t.wait(lambda s: "Клавиши" not in s and "┌─ " + PURGE_CAPTION in s, "the box of keys closed")

    # A click (in SGR's encoding) on the second radio button checks it and
    # enables the list.
    row, col = find(screen, "Очистить выбранный канал")
    t.click(row, col + 3, sgr=True)
    t.wait_for("(•) Очистить выбранный канал")
    check("( ) Очистить все активные каналы" in t.screen(), "the other radio button unchecked", t.last)
    t.wait(lambda s: t.style("[Студия А") != field, "the list enabled")

    # Tab to the list, Alt+Down opens it under its field.
    t.keys("Tab")
    screen = t.wait(lambda s: t.cursor()[:2] == (row, find(s, "[Студия А")[1] + 1), "the focus on the list")
    t.keys("M-Down")
    screen = t.wait_for("Запасной канал")
    list_row, list_col = find(screen, "[Студия А")
    lines = screen.split("\n")
    entries = [lines[list_row + i][list_col:list_col + 23] for i in range(1, 5)]
    check(entries == ["│Студия А             │", "│Канал №2             │", "│Запасной канал       │",
                      "└─────────────────────┘"], "the open list: three entries in a frame", screen)
    t.save("list", screen)

    # Down moves the selection, Enter closes the list on it.
    t.keys("Down")
    t.wait_for("[Канал №2")
    t.keys("Enter")
    t.wait_gone("Запасной канал")

    # Tab goes round to the word's box; "yes" confirms.
    t.keys("Tab")
    confirm_word(t, "yes")
    focus_purge_button(t)
    # Enter presses the focused button. In the box Tab and Shift+Tab move
    # between its buttons, and Enter presses the first one.
    t.keys("Enter")
    screen = box(t, QUESTION_CAPTION, QUESTION, ["[<", "Да", ">]", "[", "Нет", "]"])
    check("Канал №2 «Канал №2»: будет удалено 4 файла томов, 10,0 КБ" in screen, "what will go, told", screen)
    check("(•) Очистить выбранный канал" in screen and "[Канал №2" in screen, "the channel chosen in sight", screen)
    yes = t.button("Да")
    t.keys("Tab")
    t.wait(lambda s: t.button("Да") != yes, "the focus off Да")
    t.keys("BTab")
    t.wait(lambda s: t.button("Да") == yes, "the focus back on Да")
    t.keys("Enter")
    screen = t.wait_for(DONE)
    dialog, _, _ = window(screen, PURGE_CAPTION)
    check(dialog[13].strip() == "[" + "█" * 56 + "]", "one channel of one: the bar full", screen)
    t.keys("Enter")
    return t.wait_end()


def escape(t, work):
    enter_password(t)
    purge_dialog(t)
    # Too small a terminal: a clear message and no input; enlarged, the
    # dialog comes back as it was.
    t.run("resize-window", "-t", "vastel", "-x", "40", "-y", "12")
    screen = t.wait_for("слишком мало")
    check("не меньше 64×19" in words(screen.split("\n")) and "сейчас 40×12" in words(screen.split("\n")),
          "the message names the size needed and the size there is", screen)
    t.save("too_small", screen)
    t.keys("Escape")
    t.run("resize-window", "-t", "vastel", "-x", str(COLUMNS), "-y", str(ROWS))
    # tmux shows what the larger window held before at once; the program's
    # own drawing is known by the cursor, back in the word's box.
    t.wait(lambda s: "слишком мало" not in s and t.cursor()[2], "the dialog drawn again")
    purge_dialog(t)
    check(t.ended() is None, "Escape on a terminal too small did nothing", t.last)
    t.keys("Escape")
    return t.wait_end()


def too_small(t, work):
    """The notice of a terminal too small for the dialog is whole on every
    size down to one row: the longest form of it that fits, which keeps the
    size needed, then the size there is, then what to do (enlarge the
    window, or leave with Ctrl+C)."""
    enter_password(t)
    purge_dialog(t)
    notices = {
        (40, 12): "Окно терминала слишком мало для окна «Очистка базы данных»: нужно не меньше 64×19 знакомест, "
                  "сейчас 40×12. Увеличьте окно или выйдите: Ctrl+C.",
        (20, 5): "Окно терминала слишком мало: нужно 64×19, сейчас 20×5. Увеличьте окно. Выход: Ctrl+C.",
        (14, 4): "Нужно 64×19, сейчас 14×4. Выход: Ctrl+C.",
        (12, 3): "Нужно 64×19, сейчас 12×3.",
        (10, 3): "Нужно 64×19",
        (5, 1): "64×19",
    }
    for (columns, rows), notice in notices.items():
        t.run("resize-window", "-t", "vastel", "-x", str(columns), "-y", str(rows))
        t.wait(lambda s: words(s.split("\n")) == notice, f"the notice at {columns}×{rows}: {notice!r}")
    t.run("resize-window", "-t", "vastel", "-x", str(COLUMNS), "-y", str(ROWS))
    t.wait(lambda s: t.cursor()[2] and "┌─ " + PURGE_CAPTION in s, "the dialog drawn again")
    purge_dialog(t)
    t.keys("Escape")
    return t.wait_end()


def list_small_terminal(t, work):
    """Sixteen channels, the terminal just the dialog's size (64 x 19): the
    open list fits neither under its field nor over it, and opens where
    more of it fits without covering the dialog's caption or close box."""
    t.run("resize-window", "-t", "vastel", "-x", "64", "-y", "19")
    enter_password(t)
    screen = t.wait_for("┌─ " + PURGE_CAPTION)
    caption = screen.split("\n")[0]
    check(caption.startswith("┌─ " + PURGE_CAPTION) and caption.endswith("[×]─┐"), "the caption on the first row",
          screen)
    row, col = find(screen, "Очистить выбранный канал")
    t.click(row, col + 3)
    t.wait_for("(•) Очистить выбранный канал")
    t.keys("Tab")
    t.wait(lambda s: t.cursor()[:2] == (row, find(s, "[Канал №1")[1] + 1), "the focus on the list")
    t.keys("M-Down")
    screen = t.wait_for("│Канал №2")
    lines = screen.split("\n")
    check(lines[0] == caption, "the caption and its close box in sight", screen)
    field = find(screen, "[Канал №1")
    entries = [r for r, line in enumerate(lines) if line[field[1]:field[1] + 9].startswith("│Канал №")]
    check(entries == list(range(entries[0], entries[0] + len(entries))) and len(entries) >= 5 and
          (entries[0] == field[0] + 1 or entries[-1] == field[0] - 1), f"the list next to its field: rows {entries}",
          screen)
    # Its selection and the entries after it; Escape closes it, Escape again
    # cancels the dialog.
    t.keys("Down", "Down")
    t.wait_for("[Канал №3")
    t.keys("Escape")
    t.wait_gone("│Канал №2")
    t.keys("Escape")
    return t.wait_end()


def close_box(t, work):
    enter_password(t)
    screen = purge_dialog(t)
    # A click on the disabled purge button is refused (were it taken, the
    # question would come up and the next click would not end the run);
    # a click on the close box in the caption cancels.
    row, col = find(screen, "[ Выполнить очистку ]")
    t.click(row, col + 3)
    row, col = find(screen, "[×]")
    t.click(row, col + 1)
    return t.wait_end()


def password_typed_then_cancel(t):
    """The password typed in whole: Enter, the purge dialog, Escape."""
    t.wait_for("[" + "*" * len(PASSWORD) + "_")
    t.keys("Enter")
    purge_dialog(t)
    t.keys("Escape")
    return t.wait_end()


def invalid_byte(t, work):
    """Bytes that are no character of the terminal's UTF-8 (0xFF alone, a
    lead byte cut short by the next key) are dropped alone: the keys after
    them act, the password typed around them is the password."""
    t.forbidden = [PASSWORD]
    t.wait_for("┌─ " + PASSWORD_CAPTION)
    t.bytes(b"\xff")
    t.type(PASSWORD[:2])
    t.bytes(b"\xd0")
    t.type(PASSWORD[2:] + "x")
    t.wait_for("[" + "*" * (len(PASSWORD) + 1) + "_")
    t.keys("BSpace")
    return password_typed_then_cancel(t)


def escape_then_key(t, work):
    """Escape with another key right behind it: both act as typed."""
    enter_password(t)
    purge_dialog(t)
    t.type("нет")
    t.wait_for("[нет___]")
    t.keys("Enter")
    box(t, WRONG_CAPTION, WRONG, ["[<", "OK", ">]"])
    # Escape closes the box, Backspace takes a letter of the word.
    t.keys("Escape", "BSpace")
    t.wait(lambda s: WRONG_CAPTION not in s and "[не____]" in s, "the box closed and one letter taken")
    t.keys("Enter")
    box(t, WRONG_CAPTION, WRONG, ["[<", "OK", ">]"])
    # Escape closes the box, the second one cancels the dialog.
    t.keys("Escape", "Escape")
    return t.wait_end()


def flow_control(t, work):
    """Ctrl+S freezes nothing: what is typed after it shows; the terminal's
    own flow control comes back with the shell (its modes are compared)."""
    t.forbidden = [PASSWORD]
    t.wait_for("┌─ " + PASSWORD_CAPTION)
    t.keys("C-s")
    t.type(PASSWORD)
    return password_typed_then_cancel(t)


def koi8_r(t, work):
    """A KOI8-R terminal: the dialogs written in KOI8-R, the password and
    the word typed in KOI8-R read back as the letters they are."""
    t.wait_for("[  OK  ]")
    output = t.record_output(work)
    t.bytes(PASSWORD.encode("koi8_r"))
    t.keys("Enter")
    written = output(PURGE_CAPTION, "koi8_r", keep=True)
    check(PURGE_CAPTION.encode("utf-8").decode("koi8_r", errors="replace") not in written,
          "nothing written in UTF-8 to the KOI8-R terminal")
    t.bytes("да".encode("koi8_r"))
    t.keys("Enter")
    t.keys("Tab", "Tab", "Space")
    # The question, not the warning of a wrong word: "да" was read as "да".
    written = output(QUESTION_CAPTION, "koi8_r", keep=True)
    check(WRONG_CAPTION not in written, "the word typed in KOI8-R confirms")
    t.bytes("Н".encode("koi8_r"))
    t.keys("Escape")
    return t.wait_end()


def encoding(t):
    """The character set the program speaks to this terminal, as Python
    names it."""
    return {None: "utf-8", "ru_RU.CP1251": "cp1251", "ru_RU.KOI8-R": "koi8_r"}[t.locale]


def as_shown(text, charset):
    """A text as the program shows it in a character set: a character the
    set lacks, or has only as a byte 0x80-0x9F, is a '?'."""
    shown = ""
    for c in text:
        try:
            byte = c.encode(charset)
        except UnicodeEncodeError:
            byte = None
        shown += "?" if byte is None or (len(byte) == 1 and 0x80 <= byte[0] <= 0x9F) else c
    return shown


# The channels' names of the cases c1_bytes: every character of Windows-1251
# at 0x80-0x9F, and the ones KOI8-R has there (no-break space, °, ·); the
# first name is one that turned on an xterm's reverse video in Windows-1251.
C1_NAMES = ["ABќ2;Xњ›?5hCD\u00a0°·", "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏ", "ђ‘’“”•–—™љ›њќћџ"]


def c1_controls(raw, charset):
    """The C1 controls among what was written to a terminal of that set:
    bytes 0x80-0x9F in an 8-bit set, U+0080-U+009F in UTF-8."""
    if charset == "utf-8":
        return sorted({f"U+{ord(c):04X}" for c in raw.decode("utf-8", errors="replace") if 0x80 <= ord(c) <= 0x9F})
    return sorted({f"0x{b:02X}" for b in raw if 0x80 <= b <= 0x9F})


def c1_bytes(t, work):
    """In each character set the screen speaks, nothing written to the
    terminal is a C1 control: not the names' characters the set has only at
    0x80-0x9F (a '?' each instead), nor the frames (KOI8-R's line drawing
    is at 0x80-0x87: plain stand-ins). The open list shows every name."""
    charset = encoding(t)
    t.forbidden = [PASSWORD]
    t.wait_for("[  OK  ]")
    output = t.record_output(work)
    t.bytes(PASSWORD.encode(charset))
    t.keys("Enter")
    output(PURGE_CAPTION, charset, keep=True)
    # To the radio buttons, the second one checked, to the list, opened.
    t.keys("Tab", "Tab", "Tab", "Down", "Tab", "M-Down")
    output(as_shown(C1_NAMES[2], charset), charset, keep=True)
    t.keys("Escape", "Escape")
    code = t.wait_end()
    with open(os.path.join(t.files, "output"), "rb") as f:
        raw = f.read()
    found = c1_controls(raw, charset)
    check(not found, f"C1 controls written to the terminal: {', '.join(found)}")
    written = raw.decode(charset, errors="replace")
    for name in C1_NAMES:
        check(as_shown(name, charset) in written, f"the name {name!r} shown as {as_shown(name, charset)!r}")
    return code


def c1_bytes_line_form(t, work):
    """The line form, in each character set: the names shown with a '?' for
    each character the set has only at 0x80-0x9F, and no C1 control
    written."""
    charset = encoding(t)
    t.forbidden = [PASSWORD]
    t.wait_for("actions:")
    output = t.record_output(work)
    t.bytes(b"set 101 " + PASSWORD.encode(charset) + b"\rclick 1\r")
    output(PURGE_CAPTION, charset, keep=True)
    t.type("escape")
    t.keys("Enter")
    code = t.wait_end()
    with open(os.path.join(t.files, "output"), "rb") as f:
        raw = f.read()
    found = c1_controls(raw, charset)
    check(not found, f"C1 controls written to the terminal: {', '.join(found)}")
    items = " | ".join(f'{i} "{as_shown(name, charset)}"' for i, name in enumerate(C1_NAMES))
    check(items in raw.decode(charset, errors="replace"), f"the list shown as {items!r}")
    return code


def line_form_charset(t, work):
    """The line form speaks the terminal's 8-bit character set both ways:
    the dialogs are written in it, and what is typed in it is read as the
    letters it is: the password, the word "да", "д" answering the question
    before the purge, which purges every channel."""
    charset = encoding(t)
    t.forbidden = [PASSWORD]
    t.wait_for("actions:")
    output = t.record_output(work)
    t.bytes(b"set 101 " + PASSWORD.encode(charset) + b"\rclick 1\r")
    written = output(PURGE_CAPTION, charset, keep=True)
    t.bytes("set 102 да\rclick 103\r".encode(charset))
    # (The terminal ends lines with CR LF.)
    written = output("1 button   <Выполнить очистку>\r", charset, keep=True)
    check(WRONG_CAPTION not in written, "the word typed in the set confirms")
    t.bytes("click 1\r".encode(charset))
    output("[yes/no] ", charset, keep=True)
    t.bytes("д\r".encode(charset))
    written = output(DONE, charset, keep=True)
    code = t.wait_end()
    with open(os.path.join(t.files, "output"), "rb") as f:
        raw = f.read()
    check(PURGE_CAPTION.encode("utf-8") not in raw and PURGE_CAPTION.encode(charset) in raw,
          "the dialogs written in the terminal's set, not in UTF-8")
    return code


def line_form_bytes(t, work):
    """Bytes that are no UTF-8, typed in the line form, are dropped one by
    one: an overlong form (0xC0 0x9B would be Escape), a lead byte with no
    character after it. The password and the action around them are read
    as typed."""
    t.forbidden = [PASSWORD]
    t.wait_for("=== " + PASSWORD_CAPTION + " ===")
    t.bytes(b"set 101 \xc0\x9b" + PASSWORD[:2].encode() + b"\xc3" + PASSWORD[2:].encode() + b"\r")
    t.bytes(b"\xc3click 1\r")
    t.wait_for("=== " + PURGE_CAPTION + " ===")
    t.type("escape")
    t.keys("Enter")
    return t.wait_end()


def hostile_name(t, work):
    """The first channel's name holds three DELs and an escape sequence:
    each is one blank, and the list's field ends where its frame says."""
    enter_password(t)
    screen = t.wait_for("┌─ " + PURGE_CAPTION)
    inside, _, _ = window(screen, PURGE_CAPTION)
    check(inside[7].startswith("  ( ) Очистить выбранный канал") and "[A   B [2J" in inside[7] and
          inside[7].rstrip().endswith("▼]") and len(inside[7]) == 62, "the name drawn with blanks in its field", screen)
    t.keys("Escape")
    return t.wait_end()


def line_form(t, work):
    """A terminal that cannot place the cursor, or output that goes to a
    pipe: the line form, and what is typed for the password box is not
    shown, nor does any read show it."""
    t.forbidden = [PASSWORD]
    screen = t.wait_for("=== " + PASSWORD_CAPTION + " ===")
    check("┌" not in screen, "no full-screen dialog", screen)
    # Ctrl+Z gives the shell its echo back; continued, the program reads on
    # with echo off again.
    tty = t.run("display", "-p", "-t", "vastel", "#{pane_tty}").strip()
    echo = lambda: "-echo" not in subprocess.run(["stty", "-F", tty, "-a"], capture_output=True, text=True).stdout.split()
    t.wait(lambda s: not echo(), "echo off at the password dialog")
    t.keys("C-z")
    t.wait(lambda s: echo(), "echo back at Ctrl+Z")
    # The whole job goes on, as the shell's fg would have it (tee too).
    os.killpg(os.getpgid(t.program_pid()), signal.SIGCONT)
    t.wait(lambda s: not echo(), "echo off again once continued")
    t.type("set 101 " + PASSWORD)
    t.keys("Enter")
    t.wait_for("set 101 " + "*" * len(PASSWORD))
    t.type("text 101")
    t.keys("Enter")
    t.wait_for('text 101 "' + "*" * len(PASSWORD) + '"')
    t.type("click 1")
    t.keys("Enter")
    t.wait_for("=== " + PURGE_CAPTION + " ===")
    t.type("escape")
    t.keys("Enter")
    code = t.wait_end()
    if t.piped:
        with open(t.piped, encoding="utf-8") as f:
            check(PASSWORD not in f.read(), "the password is not in the output")
    return code


# Every verb of the line form, and the ways a person may type the password
# where no verb expects it: none of them may show it.
VERBS = ["dialog", "set", "click", "select", "type", "enter", "escape", "tab", "backtab", "space", "up", "down",
         "text", "enabled", "checked", "items", "selection", "progress", "focus"]


def password_lines(secret):
    """Lines holding the secret, typed while the password box is up; none
    of them ends the dialog (the last line the case types does)."""
    lines = [secret, " set 101 " + secret, "Set 101 " + secret, "SET 101 " + secret, "set\t101\t" + secret,
             "\tset 101 " + secret, "select 101 " + secret, "set " + secret, "set 7" + secret + " x",
             "set 999 " + secret, "click 101 " + secret, "set 101 x" + secret + " y", "type  " + secret]
    for verb in VERBS:
        if verb not in ("enter", "escape"):
            lines += [verb + " " + secret, verb + " 101 " + secret, verb + " " + secret + " 101"]
    return lines


def line_form_password(t, work):
    """At a terminal that cannot place the cursor, and with the output
    piped: while the password box is up no line typed shows the password,
    neither in place of the echo nor in an error or a refusal, whatever it
    holds (every verb, a leading blank, other letter case, tabs, the
    password where an id belongs). The end: `escape` or `enter` with the
    password behind it (the password set before), which the dialog takes
    as Escape or Enter."""
    t.forbidden = [PASSWORD]
    prompt = re.compile(rb"(^|\n)> ")
    output = os.path.join(t.files, "output")
    t.run("pipe-pane", "-o", "-t", "vastel", f"cat > {shlex.quote(output)}")
    t.wait_for("=== " + PASSWORD_CAPTION + " ===")
    read = lambda: open(output, "rb").read() if os.path.exists(output) else b""
    lines = password_lines(PASSWORD) + ["set 101 " + PASSWORD, "text 101"]
    for line in lines:
        before = len(prompt.findall(read()))
        t.type(line)
        t.keys("Enter")
        t.wait(lambda s: len(prompt.findall(read())) > before, f"the line {line!r} read")
    last = ("enter " if t.piped else "escape ") + PASSWORD
    t.type(last)
    t.keys("Enter")
    if t.piped:
        t.wait_for("=== " + PURGE_CAPTION + " ===")
        t.type("escape")
        t.keys("Enter")
    code = t.wait_end()
    written = read().decode("utf-8", errors="replace")
    check(PASSWORD not in written, "the password is not in what the program wrote")
    for shown in ("*" * len(PASSWORD), "error: unknown action: " + "*" * len(PASSWORD),
                  "select 101 " + "*" * len(PASSWORD) + " refused", 'text 101 "' + "*" * len(PASSWORD) + '"'):
        check(shown in written, f"{shown!r} shown")
    if t.piped:
        with open(t.piped, encoding="utf-8") as f:
            check(PASSWORD not in f.read(), "the password is not in the piped output")
    return code


def ending_signal(t, work, send):
    """A signal at the password dialog ends the program as it asks, and the
    terminal is given back: the main screen, no mouse reports, its modes."""
    t.wait_for("┌─ " + PASSWORD_CAPTION)
    flags = t.run("display", "-p", "-t", "vastel", "#{alternate_on} #{mouse_any_flag}").split()
    check(flags == ["1", "1"], f"the dialog on the alternate screen, with mouse reports: {flags}", t.last)
    send(t)
    return t.wait_end()


def suspend(t, work):
    """Ctrl+Z gives the terminal back and stops the program; continued, it
    takes the terminal again and draws its dialog anew."""
    t.forbidden = [PASSWORD]
    t.wait_for("┌─ " + PASSWORD_CAPTION)
    t.type(PASSWORD[:2])
    t.wait_for("[**_")
    t.keys("C-z")
    flags = lambda: t.run("display", "-p", "-t", "vastel", "#{alternate_on} #{mouse_any_flag}").split()
    t.wait(lambda s: flags() == ["0", "0"] and PASSWORD_CAPTION not in s, "the main screen back at Ctrl+Z")
    os.kill(t.program_pid(), signal.SIGCONT)
    t.wait(lambda s: flags() == ["1", "1"] and "[**_" in s, "the dialog drawn again as it was")
    t.type(PASSWORD[2:])
    t.keys("Enter")
    purge_dialog(t)
    t.keys("Escape")
    return t.wait_end()


def suspend_at_question(t, work):
    """At the question before the purge, whose focus is on "Да": Ctrl+Z and
    a continue six times in a row, with no key between, and each continue
    draws the question again at once. Enter pressed while the program is
    stopped (to get the picture back) does not answer it, nor does Enter
    pressed while a resize is not yet drawn: a key acts only on a screen
    the person has been shown."""
    to_the_question(t)
    pid = t.program_pid()
    for n in range(1, 7):
        t.keys("C-z")
        t.wait(lambda s: t.stopped() and t.given_back() and QUESTION_CAPTION not in s, f"Ctrl+Z number {n}")
        if n in (3, 6):
            t.keys("Enter")
            t.wait(lambda s: t.pending_input(), "the Enter waiting in the terminal")
        os.kill(pid, signal.SIGCONT)
        t.wait(lambda s: QUESTION_CAPTION in s and t.flags()["alternate"] == "1", f"the question drawn after continue {n}")
        box(t, QUESTION_CAPTION, QUESTION, ["[<", "Да", ">]", "[", "Нет", "]"])
    # Stopped from outside, the window resized and Enter pressed meanwhile:
    # continued, the program draws the new size, and the Enter is dropped.
    os.kill(pid, signal.SIGSTOP)
    t.wait(lambda s: t.stopped(), "the program stopped")
    t.run("resize-window", "-t", "vastel", "-x", "70", "-y", "22")
    t.keys("Enter")
    t.wait(lambda s: t.pending_input(), "the Enter waiting in the terminal")
    os.kill(pid, signal.SIGCONT)
    t.wait(lambda s: find(s, "┌─ " + PURGE_CAPTION) == ((22 - 19) // 2, (70 - 64) // 2) and QUESTION_CAPTION in s,
           "the dialog and the question drawn for the new size")
    t.wait(lambda s: not t.pending_input(), "the Enter read")
    box(t, QUESTION_CAPTION, QUESTION, ["[<", "Да", ">]", "[", "Нет", "]"])
    with open(os.path.join(work.root, "Logs", "Korvo.log"), "rb") as f:
        check("Будет выполнена".encode("cp1251") not in f.read(), "no key pressed unseen purged anything", t.last)
    t.type("н")
    t.wait_gone(QUESTION_CAPTION)
    t.keys("Escape")
    return t.wait_end()


# ---- Signals at every moment the terminal is taken or given back -----------------

# A trace of a run (strace): the calls that change the terminal (output to
# it, its modes set), and the waits for a key.
CHANGE = re.compile(r"^(write)\(1, |^(ioctl)\([012], [^,]*TCSETS")
WAIT = re.compile(r"^(read\(0, |poll\(\[\{fd=0, .*\], \d+, -1\))")
ENDING = ["SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT"]


def traced(trace, point=None, signal_name=None):
    """The program under strace: its calls written to `trace`, and with a
    point (call, number) that signal sent to it as it makes that call (the
    n-th of its kind, as strace counts them). LeakSanitizer, which needs to
    trace the program itself, stays off there."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    wrapper = ["env", f"ASAN_OPTIONS={asan}{':' if asan else ''}detect_leaks=0", "strace", "-o", trace,
               "-e", "trace=write,ioctl,read,poll"]
    if point:
        wrapper += ["-e", f"inject={point[0]}:signal={signal_name}:when={point[1]}"]
    return wrapper


def change_points(trace):
    """The calls of a traced run that change the terminal before its first
    wait for a key (taking it) and after its last (giving it back), each as
    (call, number) as strace counts them for an injection."""
    counts = {"write": 0, "ioctl": 0}
    changes, waits = [], []
    with open(trace, errors="replace") as f:
        for index, line in enumerate(f):
            name = line.split("(", 1)[0]
            if name in counts:
                counts[name] += 1
            m = CHANGE.match(line)
            if m:
                changes.append((name, counts[name], index))
            if WAIT.match(line):
                waits.append(index)
    check(waits, "the traced run never waited for a key")
    return ([(n, c) for n, c, i in changes if i < waits[0]], [(n, c) for n, c, i in changes if i > waits[-1]])


def signals_while_taken(t, work):
    """Every moment the program takes the terminal at its start, and gives
    it back at its end: a run with a signal sent as it makes each call that
    changes the terminal. A signal that ends it leaves the terminal as it
    was (its modes, the main screen, no mouse reports, the keypad's own mode,
    the cursor shown); Ctrl+Z leaves it to the shell while the program is
    stopped, and once continued the dialog is drawn and read as ever.
    (The terminal of the case itself only waits at its first dialog; the
    runs are in terminals of their own, on a recorder of their own.)"""
    dumb = t.term == "dumb"
    caption = ("=== " + PASSWORD_CAPTION + " ===") if dumb else ("┌─ " + PASSWORD_CAPTION)
    cancel = (lambda r: (r.type("escape"), r.keys("Enter"))) if dumb else (lambda r: r.keys("Escape"))
    scenario = run_scenario.load_scenarios(os.path.join(HERE, "recorder.scn"))[0]
    scratch, failures, env = recorder(t.args, scenario)
    check(not failures, "; ".join(failures))
    traces = []

    def run(point=None, signal_name=None):
        """A run of its own, traced into a file of its own (traces[-1])."""
        traces.append(os.path.join(scratch.outside, f"trace-{len(traces)}"))
        return Terminal(t.args, scratch, env, term=t.term, wrapper=traced(traces[-1], point, signal_name))

    reference = run()
    try:
        reference.wait_for(caption)
        cancel(reference)
        check(reference.wait_end() == 0, "the traced run ended normally")
    finally:
        reference.close()
    taking, giving = change_points(traces[0])
    check(taking and giving, f"changes found: {len(taking)} taking the terminal, {len(giving)} giving it back")
    runs = [(point, True) for point in taking] + [(point, False) for point in giving]
    for k, (point, at_start) in enumerate(runs):
        name = ENDING[k % len(ENDING)]
        r = run(point, name)
        try:
            if not at_start:
                r.wait_for(caption)
                cancel(r)
            code = r.wait_end()
            check(code == 128 + signal.Signals[name].value,
                  f"{name} at {point[0]} {point[1]} ended the program as it asks (status {code})", r.screen())
        except Failure as failure:
            raise Failure(f"{name} at {point[0]} {point[1]} of {'the start' if at_start else 'the end'}: {failure}")
        finally:
            r.close()
    for point in taking:
        r = run(point, "SIGTSTP")
        try:
            # Stopped (now, or as soon as the terminal is taken whole): the
            # terminal is the shell's meanwhile.
            stopped = lambda: os.path.exists(traces[-1]) and "stopped by SIGSTOP" in open(traces[-1]).read()
            r.wait(lambda s: stopped(), "the program stopped")
            with open(r.modes[0]) as f:
                shell = f.read().strip()
            r.wait(lambda s: r.given_back() and r.tty_modes() == shell, "the terminal the shell's while stopped")
            os.kill(r.program_pid(), signal.SIGCONT)
            r.wait(lambda s: caption in s and "-echo" in r.stty() and (dumb or r.flags()["alternate"] == "1"),
                   "the dialog drawn again, read without echo")
            check(dumb or "-icanon" in r.stty(), "keys read one by one", r.last)
            cancel(r)
            check(r.wait_end() == 0, "the run went on to its end")
        except Failure as failure:
            raise Failure(f"SIGTSTP at {point[0]} {point[1]} of the start: {failure}")
        finally:
            r.close()
    print(f"     {len(runs)} runs ended by a signal, {len(taking)} stopped, at {len(taking)} changes taking "
          f"the terminal and {len(giving)} giving it back")
    t.wait_for(caption)
    cancel(t)
    return t.wait_end()


def files_gone(screen, total):
    """How many files of `total` the status says are gone while a purge
    runs (None where it says nothing of it)."""
    found = re.search(r"Удалено ([\d ]+) из " + total + " файл", words(screen.split("\n")))
    return int(found.group(1).replace(" ", "")) if found else None


def interrupted_purge(t, work):
    """Ctrl+C and a resize while three long channels are purged: the resize
    is drawn at once, with the purge's progress under the notice, the purge
    runs to its end, then the program ends as Ctrl+C asks. Each wait is for
    what the screen shows, the files counted as they go, not for a time."""
    to_the_question(t)
    t.type("д")
    t.wait(lambda s: (files_gone(s, "96 000") or 0) > 0, "the files counted as they go")
    t.keys("C-c", unseen=True)
    t.run("resize-window", "-t", "vastel", "-x", "40", "-y", "12")
    screen = t.wait(lambda s: "слишком мало" in s and files_gone(s, "96 000") is not None,
                    "the notice, and the purge's progress under it")
    check(files_gone(screen, "96 000") < 96000, "the resize drawn while the purge still ran", screen)
    return t.wait_end(progressing=True)



def line_form_progress(t, work):
    """The line form (a terminal that cannot place the cursor), three long
    channels purged: what will go before the question, a line of progress
    every second or so while the purge runs, the files counted up, and what
    it deleted at the end."""
    t.forbidden = [PASSWORD]
    t.wait_for("=== " + PASSWORD_CAPTION + " ===")
    output = t.record_output(work)
    for line in ("set 101 " + PASSWORD, "click 1", "set 102 да", "click 103", "click 1"):
        t.type(line)
        t.keys("Enter")
    output("[yes/no] ", keep=True)
    t.type("д")
    t.keys("Enter")
    written = output("deleted: 96000 of 96000 volume files", keep=True, progressing=True)
    check("plan: all 3 channels: 96000 volume files, 1536000 bytes to delete" in written, "what will go, told")
    counts = [int(n) for n in re.findall(r"progress: (\d+) of 96000 files", written)]
    check(counts and counts == sorted(counts) and counts[-1] < 96000, f"the progress as files go: {counts}")
    return t.wait_end()


def looks(t, work):
    """The states of a push button in the purge dialog as it opens, and as
    the focus goes over the buttons: the default one, the one with the
    focus, a disabled one and a plain one are each shown otherwise, on a
    terminal that shows bold as bright too."""
    enter_password(t)
    purge_dialog(t)
    met = {"default": t.button("Подтвердить"), "disabled": t.button("Выполнить очистку"), "plain": t.button("Отмена")}
    # Tab: the focus on "Подтвердить"; Tab again: on "Отмена" (the disabled
    # button is passed over), which Enter now presses.
    t.keys("Tab")
    t.wait(lambda s: t.button("Подтвердить") != met["default"], "the focus on Подтвердить")
    met["focused"] = t.button("Подтвердить")
    t.keys("Tab")
    t.wait(lambda s: t.button("Отмена") != met["plain"], "the focus on Отмена")
    check(t.button("Отмена") == met["focused"], "the focus looks alike on both buttons", t.last)
    check(t.button("Подтвердить") == met["plain"], "the default button plain while another has the focus", t.last)
    seen = {name: (enter, shown(style)) for name, (style, enter) in met.items()}
    for name, look in seen.items():
        alike = [other for other in seen if other != name and seen[other] == look]
        check(not alike, f"the {name} button looks like the {' and '.join(alike)} one: {look}", t.last)
    # A disabled button is never blue, the colour of the focus and the
    # captions: it would look chosen. Where NO_COLOR is set, no colour at
    # all, anywhere on the screen.
    disabled = met["disabled"][0]
    check(BLUE not in (disabled[0], disabled[1]) and BLUE + 8 not in (disabled[0], disabled[1]),
          f"the disabled button blue: {disabled}", t.last)
    if "NO_COLOR" in t.variables:
        coloured = {(fg, bg) for line in t.styled() for fg, bg, *_ in cell_styles(line)} - {(None, None)}
        check(not coloured, f"colours on the screen with NO_COLOR set: {sorted(coloured, key=str)}", t.last)
    t.keys("Escape")
    return t.wait_end()


def key_line(screen):
    """The line of keys at the foot of the screen."""
    return screen.split("\n")[-1].strip()


def purged_anything(work):
    with open(os.path.join(work.root, "Logs", "Korvo.log"), "rb") as f:
        return "Будет выполнена".encode("cp1251") in f.read()


def answer_no(t, work):
    """The question up, taking an answer again (its keys on the line of
    keys): nothing was purged; Н answers it."""
    t.wait(lambda s: QUESTION_CAPTION in s and "Д Да" in key_line(s), "the question taking an answer")
    check(not purged_anything(work), "a key held or typed unseen answered the question", t.last)
    t.type("н")
    t.wait_gone(QUESTION_CAPTION)


def hold(t, key, pause, seconds=1.2):
    """A key held down after its first press: the terminal sends it again
    after the keyboard's pause, then every 30 ms."""
    time.sleep(pause)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t.keys(key, unseen=True)
        time.sleep(0.03)


def held_key(t, work):
    """A key never answers the question before the purge unless the
    keyboard was quiet a moment after it came up. Space and Enter held on
    the purge button (repeated after a pause of 250, 500 and 660 ms, as
    keyboards repeat), and Д typed 150 ms after Space, before the question
    could have reached the screen over a slow link, all leave it up. The
    purge button clicked 150 ms after the word was confirmed, before it
    could be seen enabled, is not pressed either."""
    enter_password(t)
    screen = purge_dialog(t)
    row, col = find(screen, "[ Выполнить очистку ]")
    t.type("да")
    t.wait_for("[да____]")
    t.keys("Enter")
    time.sleep(0.15)
    t.click(row, col + 3, unseen=True)
    t.wait(lambda s: t.button("Выполнить очистку") == t.button("Отмена"), "the purge button enabled")
    check(QUESTION_CAPTION not in t.screen(), "a click before the button could be seen pressed it", t.last)
    focus_purge_button(t)
    for key, pause in (("Space", 0.25), ("Enter", 0.5), ("Space", 0.66)):
        t.keys(key)
        hold(t, key, pause)
        answer_no(t, work)
    t.keys("Space")
    time.sleep(0.15)
    t.type("д", unseen=True)
    answer_no(t, work)
    t.keys("Escape")
    return t.wait_end()


def held_enter_at_password(t, work):
    """Enter held down as the password dialog comes up (the key that
    started the program, say): its repeats do not press OK, which would
    refuse the empty password and end the run. Typed afterwards, the
    password opens the purge dialog."""
    t.wait_for("┌─ " + PASSWORD_CAPTION)
    t.keys("Enter", unseen=True)
    hold(t, "Enter", 0.25)
    t.wait(lambda s: t.button("OK") == t.button("Отмена"), "OK taking a press")
    check("Доступ запрещен" not in t.screen() and "┌─ " + PASSWORD_CAPTION in t.last,
          "a held Enter pressed OK", t.last)
    enter_password(t)
    purge_dialog(t)
    t.keys("Escape")
    return t.wait_end()


def pasted_password(t, work):
    """The shell left bracketed paste on. The program switches it off while
    it holds the terminal; a paste that comes bracketed all the same (with
    a line end in it) goes into the password box as text, never as
    Escape; and what is typed and not read when a signal gives the
    terminal back is thrown away, never left for the shell."""
    t.forbidden = [PASSWORD]
    # (The wrapper waits for a line, so that what the program writes is
    # recorded from its first byte; and reads what is left in the terminal
    # after it, as the shell would, into the file LEFTOVER.)
    output = t.record_output(work)
    t.keys("Enter", unseen=True)
    written = output(PASSWORD_CAPTION, keep=True)
    check("\x1b[?2004l" in written, "bracketed paste switched off", t.last)
    t.wait_for("┌─ " + PASSWORD_CAPTION)
    t.bytes(b"\x1b[200~" + PASSWORD.encode() + b"\r\x1b[201~")
    t.wait_for("[" + "*" * len(PASSWORD) + "_")
    check("┌─ " + PASSWORD_CAPTION in t.screen(), "the paste cancelled the dialog", t.last)
    t.keys("Enter")
    purge_dialog(t)
    # Stopped, a line typed for it, SIGTERM: once continued, the program
    # ends as SIGTERM asks, and the line is gone with it.
    pid = t.program_pid()
    os.kill(pid, signal.SIGSTOP)
    t.wait(lambda s: t.stopped(pid), "the program stopped")
    t.type("echo typed-for-vastel\r", unseen=True)
    t.wait(lambda s: t.pending_input(), "the line waiting in the terminal")
    os.kill(pid, signal.SIGTERM)
    os.kill(pid, signal.SIGCONT)
    code = t.wait_end()
    with open(t.variables["LEFTOVER"], "rb") as f:
        left = f.read()
    check(not left, f"what was typed for the program is left for the shell: {left!r}", t.last)
    return code


# Sequences terminals send that a dialog takes as nothing (in the word's
# edit box): Home and End in their forms, F-keys, Ctrl and Alt with keys, a
# sequence known nowhere, a report of the focus.
IGNORED_KEYS = [b"\x1b[1~", b"\x1b[H", b"\x1bOH", b"\x1b[4~", b"\x1b[F", b"\x1b[15~", b"\x1b[[E", b"\x1bOQ",
                b"\x1b[1;5D", b"\x1bOd", b"\x1b[1;3C", b"\x1bx", "\x1bд".encode(), b"\x1b[2~", b"\x1b[E",
                b"\x1b[99z", b"\x1b[I", b"\x1b[27;5;120~"]


def terminal_keys(t, work):
    """Keys a terminal sends whatever its description says, at the purge
    dialog under each TERM: those that mean nothing in the word's box leave
    the dialog as it was, never cancelling it; Shift+Tab (xterm's and the
    Linux console's) moves the focus back; keypad Enter presses the default
    button, which confirms the word."""
    enter_password(t)
    screen = purge_dialog(t)
    inside, top, left = window(screen, PURGE_CAPTION)
    field = (top + 10, left + inside[10].index("[______]") + 1)
    # The radio buttons, the tab stops before the word's box.
    radios = {top + 5, top + 7}
    t.type("да")
    t.wait_for("[да____]")
    for sequence in IGNORED_KEYS:
        t.bytes(sequence)
    t.wait(lambda s: t.cursor()[:2] == (field[0], field[1] + 2), "the keys taken as nothing")
    check("[да____]" in t.last and "┌─ " + PURGE_CAPTION in t.last, "the dialog as it was", t.last)
    for back in (b"\x1b[Z", b"\x1b\t"):
        t.bytes(back)
        t.wait(lambda s: t.cursor()[0] in radios, "Shift+Tab: the focus back on a radio button")
        t.keys("Tab")
        t.wait(lambda s: t.cursor()[:2] == (field[0], field[1] + 2), "Tab: the focus back in the word's box")
    t.bytes(b"\x1bOM")
    t.wait(lambda s: t.button("Выполнить очистку") == t.button("Отмена"), "keypad Enter: the word confirmed")
    t.keys("Escape")
    return t.wait_end()


def ignored_signals(t, work):
    """Started with SIGHUP ignored (nohup) and SIGINT ignored (a job that a
    script started in the background): both stay ignored. Neither SIGHUP
    nor Ctrl+C ends the program, and the notice of a terminal too small
    does not offer Ctrl+C; Escape ends the run."""
    t.wait_for("┌─ " + PASSWORD_CAPTION)
    pid = t.program_pid()
    os.kill(pid, signal.SIGHUP)
    t.keys("C-c")
    t.run("resize-window", "-t", "vastel", "-x", "20", "-y", "5")
    screen = t.wait_for("слишком мало")
    check("Ctrl+C" not in screen, "the notice offers Ctrl+C, which does nothing", screen)
    t.run("resize-window", "-t", "vastel", "-x", str(COLUMNS), "-y", str(ROWS))
    t.wait(lambda s: "┌─ " + PASSWORD_CAPTION in s and t.cursor()[2], "the dialog drawn again")
    t.keys("Escape")
    return t.wait_end()


def make_locale(name, where):
    """A locale of the system's definitions, made into a directory of the
    run's own (nothing of the system's changes): its path, for LOCPATH."""
    language, charset = name.split(".")
    path = os.path.join(where, "locales")
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["localedef", "-i", language, "-f", charset, os.path.join(path, name)],
                            capture_output=True, text=True)
    # localedef warns (exit 1) about characters of the definitions the
    # character set lacks; the locale is made all the same.
    check(os.path.isdir(os.path.join(path, name)),
          f"localedef could not make {name} (Debian package locales): {result.stderr.strip()}")
    return path


CASES = {"purge_all": purge_all, "one_channel": one_channel, "escape": escape, "close_box": close_box,
         "looks": looks, "invalid_byte": invalid_byte, "escape_then_key": escape_then_key,
         "flow_control": flow_control, "koi8_r": koi8_r, "hostile_name": hostile_name, "dumb_terminal": line_form,
         "piped_output": line_form,
         "sigquit": lambda t, work: ending_signal(t, work, lambda t: t.keys("C-\\")),
         "sighup": lambda t, work: ending_signal(t, work, lambda t: os.kill(t.program_pid(), signal.SIGHUP)),
         "sigterm": lambda t, work: ending_signal(t, work, lambda t: os.kill(t.program_pid(), signal.SIGTERM)),
         "suspend": suspend, "interrupted_purge": interrupted_purge, "signals_while_taken": signals_while_taken,
         "suspend_at_question": suspend_at_question,
         "too_small": too_small, "list_small_terminal": list_small_terminal,
         "dumb_terminal_password": line_form_password, "piped_output_password": line_form_password,
         "c1_bytes": c1_bytes, "c1_bytes_line_form": c1_bytes_line_form, "line_form_charset": line_form_charset,
         "line_form_bytes": line_form_bytes,
         "signals_while_taken_line_form": signals_while_taken, "held_key": held_key,
         "line_form_progress": line_form_progress, "held_enter_at_password": held_enter_at_password,
         "pasted_password": pasted_password, "terminal_keys": terminal_keys, "ignored_signals": ignored_signals}
# How the terminal of a case differs from the usual one (UTF-8, tmux's TERM).
SETUP = {"koi8_r": {"locale": "ru_RU.KOI8-R"}, "dumb_terminal": {"term": "dumb"}, "piped_output": {"piped": True},
         "signals_while_taken_line_form": {"term": "dumb"}, "dumb_terminal_password": {"term": "dumb"},
         "piped_output_password": {"piped": True}, "line_form_bytes": {"term": "dumb"},
         "line_form_progress": {"term": "dumb"},
         "pasted_password": {"variables": {"LEFTOVER": None}, "wrapper": ["sh", "-c", 'printf "\\033[?2004h"; read -r _; "$0"; code=$?; '
                                         'dd iflag=nonblock bs=4096 count=1 of="$LEFTOVER" 2>/dev/null; exit $code']},
         "ignored_signals": {"wrapper": ["sh", "-c", 'trap "" HUP INT; exec "$0"']}}
# The cases run with each of these TERMs (the rest with tmux's own): no
# colours, 8, 16 and 256.
LOOK_TERMS = ["vt100", "xterm", "xterm-16color", "xterm-256color"]
# The terminals whose keys are tried: their descriptions lack keys that
# terminals send (keypad Enter, Home, F5, Shift+Tab, Ctrl+Left).
KEY_TERMS = ["xterm-256color", "tmux-256color", "screen", "linux", "vt100", "vt220", "xterm-mono"]
# The character sets a terminal speaks (None: UTF-8, the usual terminal's).
CHARSETS = [None, "ru_RU.CP1251", "ru_RU.KOI8-R"]
# The cases that run once with each of these changes to their terminal.
VARIANTS = {"looks": [{"term": term} for term in LOOK_TERMS] + [{"term": "xterm-256color",
                                                                  "variables": {"NO_COLOR": "1"}}],
            "terminal_keys": [{"term": term} for term in KEY_TERMS],
            "c1_bytes": [{"locale": locale} for locale in CHARSETS],
            "c1_bytes_line_form": [{"locale": locale, "term": "dumb"} for locale in CHARSETS],
            "line_form_charset": [{"locale": locale, "term": "dumb"} for locale in CHARSETS[1:]]}


def parse_arguments(parser):
    """The command line, with --vastel and --secwriter (the linux preset's
    programs by default)."""
    build = os.path.join(HERE, "..", "..", "build", "linux", "vastel")
    parser.add_argument("--vastel", default=os.path.join(build, "vastel"), help="default: the linux preset's")
    parser.add_argument("--secwriter", default=os.path.join(build, "securinf_writer"),
                        help="default: the linux preset's")
    args = parser.parse_args()
    args.vastel = os.path.abspath(args.vastel)
    args.secwriter = os.path.abspath(args.secwriter)
    args.target = "linux"
    return args


def recorder(args, scenario):
    """A fresh recorder directory for the scenario, what went wrong making
    it, and the program's environment for it."""
    work = run_scenario.WorkDir()
    run_scenario.make_files(scenario, work)
    failures = run_scenario.prepare(args, scenario, work)
    # (No Wine prefix: the guard is the lock file alone.)
    env = dict(os.environ, VELMORA_MUTEX_DIR=work.mutexes, WINEPREFIX=work.prefix,
               VELMORA_MACHINE_KEY=os.path.join(work.outside, "machine.key"))
    return work, failures, env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--captures", help="save the screens met as text files in this directory")
    parser.add_argument("--keep", action="store_true", help="keep the recorder directories")
    parser.add_argument("cases", nargs="*", help="the cases to run (all by default)")
    args = parse_arguments(parser)
    if args.captures:
        args.captures = os.path.abspath(args.captures)

    failed = 0
    scenarios = []
    for table in ("recorder.scn", "long_purge.scn", "many_channels.scn"):
        scenarios += run_scenario.load_scenarios(os.path.join(HERE, table))
    # A case asked for by a name that no scenario has would pass by running
    # nothing.
    unknown = set(args.cases) - {scenario.name.split(".", 1)[1] for scenario in scenarios}
    if unknown:
        print("no such case: " + ", ".join(sorted(unknown)))
        return 1
    runs = [(scenario, variant) for scenario in scenarios
            for variant in VARIANTS.get(scenario.name.split(".", 1)[1], [{}])]
    for scenario, variant in runs:
        name = scenario.name.split(".", 1)[1]
        if args.cases and name not in args.cases:
            continue
        work, failures, env = recorder(args, scenario)
        before = run_scenario.snapshot(work.root)
        terminal = None
        try:
            setup = dict(SETUP.get(name, {}), **variant)
            if setup.get("locale"):
                env["LOCPATH"] = make_locale(setup["locale"], work.outside)
            terminal = Terminal(args, work, env, **setup)
            code = CASES[name](terminal, work)
            failures += run_scenario.check_after(scenario, code, work, before)
        except Failure as failure:
            failures.append(str(failure))
        finally:
            if terminal:
                terminal.close()
        label = ", ".join(f"{'TERM' if key == 'term' else 'LANG'}={value or 'C.UTF-8'}" if key != "variables" else
                          ", ".join(f"{name}={value}" for name, value in value.items())
                          for key, value in variant.items())
        failed += run_scenario.report(name + (f" ({label})" if label else ""), failures, work, args.keep)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
