#!/usr/bin/env python3
"""The Linux program's named mutex as Windows programs under Wine see it.

  wine_side_test.py --holder HOLDMUTEX --winholder HOLDMUTEX.EXE --helper VASTEL-GUARD.EXE
                    --vastel VASTEL --secwriter SECURINF_WRITER --prefix PREFIX

HOLDMUTEX is the Linux build of tests/wine/holdmutex.cpp (its CreateMutexA
is the platform layer's), HOLDMUTEX.EXE the same program built for Windows,
run under Wine in PREFIX (a booted prefix, linux_wine_prefix.py). The
recorder's guard taken on one side must be seen on the other, whichever
side takes it first, for as long as its holder lives, also when the prefix
belongs to another user and the Linux side runs as root, and also by the
whole vastel while it waits for a person. Where Wine cannot be asked (no
wine, no helper, no answer, a prefix of another user while not root), the
Linux side must refuse; without a prefix it must not start Wine at all.

Exit status 77 (skipped) where Wine cannot run here or the Windows programs
were not built (no mingw-w64 compiler); both are said.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import linux_wine_prefix  # noqa: E402

GUARD = "Global\\Korvo - Guard Program, Started indicator for application Korvo"
SKIPPED = 77
# How long a holder may take to answer (a Wine server starting cold takes
# about a second here).
ANSWER_BOUND = 120


class Failure(Exception):
    pass


class Holder:
    """A holder process (either build) and its answer; it lets go when its
    standard input is closed. Those a case leaves (one that failed half
    way) are let go before the next case."""

    started = []

    def __init__(self, command, cwd, env, user=None, windows=False):
        Holder.started.append(self)
        if user:
            command = ["setpriv", f"--reuid={user[0]}", f"--regid={user[1]}", "--clear-groups"] + command
        # A Windows program's standard error goes nowhere: the Wine services
        # a first program starts would keep a pipe open.
        self.process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL if windows else subprocess.PIPE)
        self.answer = self.process.stdout.readline().decode(errors="replace").strip()

    @staticmethod
    def release_all():
        for holder in Holder.started:
            if holder.process.returncode is None:
                holder.kill() if holder.process.stdin.closed else holder.release()
        Holder.started.clear()

    def release(self):
        if not self.process.stdin.closed:
            self.process.stdin.close()
        self.process.wait(timeout=ANSWER_BOUND)
        return self.process.stderr.read().decode(errors="replace") if self.process.stderr else ""

    def kill(self):
        self.process.kill()
        self.process.wait()


class Run:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.prefix = args.prefix
        self.failures = []

    # --- the two sides ---------------------------------------------------

    def linux_env(self, **extra):
        """The Linux side's environment: a lock-file directory and a home of
        this run's own, no WINEPREFIX (the prefix is found from the current
        directory unless a case names it), the helper of this build."""
        env = {k: v for k, v in os.environ.items() if k not in ("WINEPREFIX", "TMPDIR")}
        env.update(VELMORA_MUTEX_DIR=self.work.mutexes, HOME=self.work.home,
                   VELMORA_GUARD_HELPER=self.args.helper)
        env.update(extra)
        return env

    def linux(self, cwd, **extra):
        return Holder([self.args.holder, GUARD], cwd, self.linux_env(**extra))

    def windows(self, user=None, tmpdir=None):
        extra = {"TMPDIR": tmpdir} if tmpdir else {}
        env = linux_wine_prefix.wine_env(self.prefix, **extra)
        if user:
            env.update(HOME="/nonexistent", USER=linux_wine_prefix.TEST_USER, LOGNAME=linux_wine_prefix.TEST_USER)
        return Holder(["wine", self.args.winholder, GUARD], "/", env, user, windows=True)

    def expect(self, holder, answer, what):
        """The holder's answer checked. One that holds nothing new (it found
        the name taken, or failed) is let go at once: its handle of a mutex
        another has would keep that mutex in being. What a failed one said
        on its standard error is returned."""
        said = ""
        if holder.answer != "held" or answer != "held":
            said = holder.release()
        if holder.answer != answer:
            raise Failure(f"{what}: answered {holder.answer!r}, expected {answer!r}" +
                          (f"\n    {said.strip()}" if said.strip() else ""))
        return said

    def recorder(self, name):
        """A recorder directory inside the prefix (on its drive C:)."""
        path = os.path.join(self.work.in_prefix, name)
        os.makedirs(path, exist_ok=True)
        return path

    def wait_for_windows(self, answer, what, user=None):
        """Asks again until the Windows side answers `answer` (a helper that
        lost its input ends on its own time)."""
        until = time.monotonic() + ANSWER_BOUND
        while True:
            holder = self.windows(user)
            got = holder.answer
            holder.release()
            if got == answer:
                return
            if time.monotonic() > until:
                raise Failure(f"{what}: the Windows side still answers {got!r}")
            time.sleep(0.1)

    # --- cases -------------------------------------------------------------

    def case_both_ways(self):
        """Same user: whoever takes the guard first keeps it from the other,
        and lets it go when its holder ends."""
        rec = self.recorder("both-ways")
        mine = self.linux(rec)
        self.expect(mine, "held", "the Linux side first")
        self.expect(self.windows(), "exists", "a Windows program while the Linux side holds it")
        self.expect(self.linux(rec), "exists", "a second Linux program (the lock file)")
        mine.release()
        theirs = self.windows()
        self.expect(theirs, "held", "a Windows program after the Linux side let go")
        self.expect(self.linux(rec), "exists", "the Linux side while a Windows program holds it")
        theirs.release()
        last = self.linux(rec)
        self.expect(last, "held", "the Linux side after the Windows program ended")
        last.release()

    def case_found_by(self):
        """The prefix is found from the recorder's directory, through the
        shell's path to it, from WINEPREFIX and from ~/.wine."""
        elsewhere = os.path.join(self.work.base, "elsewhere", "rec")
        os.makedirs(elsewhere)
        drive = os.path.join(self.prefix, "dosdevices", "r:")
        if os.path.lexists(drive):
            os.remove(drive)
        os.symlink(os.path.dirname(elsewhere), drive)
        home_with_wine = os.path.join(self.work.base, "home-with-wine")
        os.makedirs(home_with_wine)
        os.symlink(self.prefix, os.path.join(home_with_wine, ".wine"))
        through_drive = os.path.join(drive, "rec")
        ways = [
            ("the recorder's directory inside the prefix", self.recorder("found-by"), {}),
            ("a drive of the prefix as the shell reached it (PWD)", elsewhere, {"PWD": through_drive}),
            ("WINEPREFIX", elsewhere, {"WINEPREFIX": self.prefix}),
            ("~/.wine", elsewhere, {"HOME": home_with_wine}),
        ]
        try:
            theirs = self.windows()
            self.expect(theirs, "held", "a Windows program takes the guard")
            for what, cwd, extra in ways:
                self.expect(self.linux(cwd, **extra), "exists", f"the prefix found by {what}")
            theirs.release()
        finally:
            os.remove(drive)

    def case_killed(self):
        """A Linux holder killed outright lets the name go in Wine too."""
        mine = self.linux(self.recorder("killed"))
        self.expect(mine, "held", "the Linux side")
        mine.kill()
        self.wait_for_windows("held", "after the Linux holder was killed")

    def case_running_vastel(self):
        """The whole vastel, waiting at its password dialog, holds the guard:
        a recorder started meanwhile is refused; once vastel ends, it may."""
        rec = self.recorder("running")
        with open(os.path.join(rec, "korvo.ini"), "wb") as f:
            f.write(b"Channels=1\r\n")
        env = self.linux_env(VELMORA_MACHINE_KEY=os.path.join(self.work.base, "machine.key"), LC_ALL="C.UTF-8")
        subprocess.run([self.args.secwriter, "Velmora", "", "1"], cwd=rec, env=env, check=True, capture_output=True)
        vastel = subprocess.Popen([self.args.vastel], cwd=rec, env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            seen = b""
            while not seen.endswith(b"> "):
                chunk = vastel.stdout.read1(4096)
                if not chunk:
                    raise Failure(f"vastel ended before its dialog: {(seen + vastel.stderr.read())[-400:]!r}")
                seen += chunk
            self.expect(self.windows(), "exists", "a Windows program while vastel waits at its dialog")
        finally:
            vastel.stdin.close()
            vastel.wait(timeout=ANSWER_BOUND)
        self.wait_for_windows("held", "after vastel ended")

    def case_other_user(self):
        """vastel run as root beside a prefix of another user: the helper runs
        as that user (Wine runs in no prefix of another's), and the guard is
        seen both ways."""
        user = linux_wine_prefix.test_user()
        if os.geteuid() != 0:
            print("  other user: skipped, not run as root")
            return
        if user is None:
            raise Failure("the test user could not be made (useradd), so another user's prefix is not tried")
        closed = linux_wine_prefix.closed_to(user, [self.prefix, self.args.winholder, self.args.helper])
        if closed:
            print(f"  other user: skipped, {linux_wine_prefix.TEST_USER} cannot reach {', '.join(closed)} "
                  "(the build tree lies in a directory closed to others)")
            return
        rec = self.recorder("other-user")
        linux_wine_prefix.give_to(self.prefix, *user)
        try:
            theirs = self.windows(user)
            self.expect(theirs, "held", "a Windows program of the prefix's owner")
            self.expect(self.linux(rec), "exists", "root's Linux side beside it")
            theirs.release()
            mine = self.linux(rec)
            self.expect(mine, "held", "root's Linux side")
            owners = {os.stat(f"/proc/{pid}").st_uid for pid in children(mine.process.pid)}
            if owners != {user[0]}:
                raise Failure(f"the helper runs as {owners}, not as the prefix's owner {user[0]}")
            self.expect(self.windows(user), "exists", "a Windows program of the owner while root holds it")
            mine.release()
            # Not root: a prefix of another user cannot be asked, so no run.
            nobody = Holder(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self.args.holder, GUARD],
                            rec, self.linux_env(VELMORA_MUTEX_DIR=self.work.open_mutexes))
            said = self.expect(nobody, "failed", "a user who is neither root nor the prefix's owner")
            if "belongs to another user" not in said:
                raise Failure(f"the refusal does not say why: {said!r}")
        finally:
            linux_wine_prefix.give_to(self.prefix, os.geteuid(), os.getegid())

    def case_other_tmpdir(self):
        """A Windows program started with another TMPDIR has a Wine server of
        its own for the prefix (Debian's Wine keeps the server's socket
        there): the Linux side finds that server by its running process."""
        tmp = os.path.join(self.work.base, "tmp")
        os.makedirs(tmp)
        linux_wine_prefix.stop_servers(self.prefix)
        theirs = self.windows(tmpdir=tmp)
        try:
            self.expect(theirs, "held", "a Windows program with TMPDIR of its own")
            self.expect(self.linux(self.recorder("tmpdir")), "exists", "the Linux side, TMPDIR unset")
        finally:
            theirs.release()
            linux_wine_prefix.stop_servers(self.prefix)

    def case_cannot_ask(self):
        """Where Wine cannot be asked, the Linux side refuses, says why, and
        leaves no lock taken."""
        rec = self.recorder("cannot-ask")
        fake = os.path.join(self.work.base, "fake-wine")
        os.makedirs(fake)

        def fake_wine(script):
            with open(os.path.join(fake, "wine"), "w") as f:
                f.write("#!/bin/sh\n" + script + "\n")
            os.chmod(os.path.join(fake, "wine"), 0o755)

        path_with_fake = fake + ":" + os.environ.get("PATH", "")
        cases = [
            ("no wine", None, {"PATH": "/nonexistent"}, "wine is not installed"),
            ("no helper", None, {"VELMORA_GUARD_HELPER": "/nonexistent/vastel-guard.exe"}, "is not installed"),
            ("no answer", "exec sleep 600", {"PATH": path_with_fake, "VELMORA_GUARD_TIMEOUT_MS": "1500"},
             "no answer in time"),
            ("wine ends at once", "exit 3", {"PATH": path_with_fake}, "exit status 3"),
            ("Windows refuses the name", "read name; echo 'guard failed 6'; exec cat >/dev/null",
             {"PATH": path_with_fake}, "error 6"),
        ]
        for what, script, extra, reason in cases:
            if script:
                fake_wine(script)
            said = self.expect(self.linux(rec, **extra), "failed", what)
            if reason not in said:
                raise Failure(f"{what}: the refusal does not say {reason!r}: {said!r}")
            again = self.linux(rec)
            self.expect(again, "held", f"the guard after the refusal ({what})")
            again.release()

    def case_no_prefix(self):
        """No prefix anywhere: the lock file alone; Wine is not started."""
        fake = os.path.join(self.work.base, "recording-wine")
        os.makedirs(fake)
        started = os.path.join(self.work.base, "wine-was-started")
        with open(os.path.join(fake, "wine"), "w") as f:
            f.write(f"#!/bin/sh\ntouch '{started}'\nexit 1\n")
        os.chmod(os.path.join(fake, "wine"), 0o755)
        outside = os.path.join(self.work.base, "outside")
        os.makedirs(outside)
        # A dosdevices directory alone maps drives; it is no prefix Wine ran in.
        not_prefix = os.path.join(self.work.base, "not-a-prefix")
        os.makedirs(os.path.join(not_prefix, "dosdevices"))
        holder = self.linux(outside, PATH=fake + ":" + os.environ.get("PATH", ""), WINEPREFIX=not_prefix)
        self.expect(holder, "held", "the Linux side without a prefix")
        holder.release()
        if os.path.exists(started):
            raise Failure("wine was started although no prefix is there")


def children(parent):
    """The processes whose parent is `parent`."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/stat") as f:
                # "pid (name) state ppid ...": the name may hold blanks.
                if int(f.read().rsplit(")", 1)[1].split()[1]) == parent:
                    found.append(int(pid))
        except (OSError, ValueError, IndexError):
            pass
    return found


class Work:
    def __init__(self, prefix):
        self.base = tempfile.mkdtemp(prefix="vastel-wine-side-")
        self.in_prefix = tempfile.mkdtemp(prefix="vastel-wine-side-", dir=os.path.join(prefix, "drive_c"))
        for d in (self.base, self.in_prefix):
            os.chmod(d, 0o755)
        self.mutexes = os.path.join(self.base, "mutexes")
        self.home = os.path.join(self.base, "home")
        # Lock files another user may make too.
        self.open_mutexes = os.path.join(self.base, "open-mutexes")
        for d in (self.mutexes, self.home, self.open_mutexes):
            os.makedirs(d)
        os.chmod(self.open_mutexes, 0o1777)


def main():
    parser = argparse.ArgumentParser()
    for name in ("holder", "winholder", "helper", "vastel", "secwriter", "prefix"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("cases", nargs="*", help="only these cases (both_ways, killed, ...)")
    args = parser.parse_args()
    for name in ("holder", "winholder", "helper", "vastel", "secwriter", "prefix"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if not linux_wine_prefix.wine_runs():
        print("skipped: wine cannot run here (not installed, or this host runs no 32-bit code)")
        return SKIPPED
    missing = [p for p in (args.winholder, args.helper) if not os.path.exists(p)]
    if missing:
        print(f"skipped: {', '.join(missing)} not built (no mingw-w64 i686 compiler)")
        return SKIPPED
    if not os.path.exists(os.path.join(args.prefix, linux_wine_prefix.READY)):
        print(f"no prefix at {args.prefix}: the fixture linux_wine_prefix.py setup makes it")
        return 1
    held = linux_wine_prefix.lock(args.prefix)
    work = Work(args.prefix)
    run = Run(args, work)
    failed = 0
    try:
        cases = [name for name in dir(run) if name.startswith("case_")]
        for name in sorted(cases, key=lambda n: getattr(Run, n).__code__.co_firstlineno):
            if args.cases and name[len("case_"):] not in args.cases:
                continue
            started = time.monotonic()
            try:
                getattr(run, name)()
                print(f"ok   {name[5:]} ({time.monotonic() - started:.2f} s)")
            except (Failure, subprocess.SubprocessError, OSError) as error:
                failed += 1
                print(f"FAIL {name[5:]}: {error}")
            finally:
                Holder.release_all()
    finally:
        linux_wine_prefix.stop_servers(args.prefix)
        held.release()
        for d in (work.base, work.in_prefix):
            shutil.rmtree(d, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
