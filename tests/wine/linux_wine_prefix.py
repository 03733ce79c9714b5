#!/usr/bin/env python3
"""The Wine prefix of the Linux program's tests beside Wine, and the user who
owns another prefix in them.

  linux_wine_prefix.py setup PREFIX
  linux_wine_prefix.py cleanup PREFIX

setup makes PREFIX a booted prefix of root's (once: wineboot takes a while
and the prefix is kept for later runs; a prefix left owned by the test user
by a run that was killed is given back to root), and, when run as root,
makes the test user (velmora-wine-test, a system user without a home). It
does nothing where Wine cannot run here; the tests then say so themselves.
cleanup stops the Wine servers the tests left running for the prefix, gives
the prefix back to root and removes the test user with what its Wine left in
the temporary directory.

The Linux tests of both presets share the prefix: a lock beside it keeps
them apart (wine_side.lock()).
"""

import fcntl
import os
import pwd
import shutil
import signal
import subprocess
import sys
import time

TEST_USER = "velmora-wine-test"
READY = ".velmora-ready"


def wine_runs():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, timeout=60).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class Lock:
    """The prefix to this process alone (the tests of both presets use it)."""

    def __init__(self, prefix):
        os.makedirs(os.path.dirname(os.path.abspath(prefix)), exist_ok=True)
        self.file = open(prefix + ".lock", "w")
        fcntl.flock(self.file, fcntl.LOCK_EX)

    def release(self):
        self.file.close()


def lock(prefix):
    return Lock(prefix)


def wine_env(prefix, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "DISPLAY", "TMPDIR"))}
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", **extra)
    return env


def server_processes(prefix):
    """The Wine servers that run for the prefix (any user's, any TMPDIR),
    found by their current directory, which is named after the prefix."""
    st = os.stat(prefix)
    mark = f"/server-{st.st_dev:x}-{st.st_ino:x}"
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{pid}/cwd").endswith(mark):
                found.append(int(pid))
        except OSError:
            pass
    return found


def stop_servers(prefix):
    """Every Wine server of the prefix ends, with the Windows processes it
    served (their server gone, they end as well)."""
    if not os.path.isdir(prefix):
        return
    for pid in server_processes(prefix):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for _ in range(500):
        if not server_processes(prefix):
            break
        time.sleep(0.01)
    # The file names the socket directory of a server that is gone, and may
    # be one that another user cannot enter.
    try:
        os.remove(os.path.join(prefix, "wineserver"))
    except FileNotFoundError:
        pass


def give_to(prefix, uid, gid):
    """The whole prefix owned by uid:gid (its servers stopped first: a
    server keeps serving its user whoever owns the prefix afterwards)."""
    stop_servers(prefix)
    subprocess.run(["chown", "-R", "--no-dereference", f"{uid}:{gid}", prefix], check=True)


def test_user():
    """The test user's (uid, gid), or None where there is none."""
    try:
        entry = pwd.getpwnam(TEST_USER)
        return entry.pw_uid, entry.pw_gid
    except KeyError:
        return None


def closed_to(user, paths):
    """Those of the paths that the user (uid, gid) cannot read, or whose
    directories above it cannot enter: a build tree inside a directory
    closed to others (root's home, as on a fresh machine) keeps another
    user's prefix, and the programs it runs there, out of that user's
    reach."""
    uid, gid = user
    closed = []
    for path in paths:
        tried = subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "test", "-r", path],
                               stdin=subprocess.DEVNULL, capture_output=True)
        if tried.returncode != 0:
            closed.append(path)
    return closed


def setup(prefix):
    if not wine_runs():
        print("wine cannot run here: the tests beside Wine will say so and skip")
        return 0
    held = lock(prefix)
    try:
        if os.path.isdir(prefix) and os.stat(prefix).st_uid != os.geteuid():
            give_to(prefix, os.geteuid(), os.getegid())
        if not os.path.exists(os.path.join(prefix, READY)):
            shutil.rmtree(prefix, ignore_errors=True)
            started = time.monotonic()
            made = subprocess.run(["wine", "wineboot", "-i"], env=wine_env(prefix, WINEDLLOVERRIDES="mscoree=d;mshtml=d"),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
            subprocess.run(["wineserver", "-w"], env=wine_env(prefix), timeout=120)
            if made.returncode != 0 or not os.path.isdir(os.path.join(prefix, "dosdevices")):
                print(f"wineboot could not make {prefix}:\n{made.stderr.decode(errors='replace')}")
                return 1
            open(os.path.join(prefix, READY), "w").close()
            print(f"made the prefix {prefix} in {time.monotonic() - started:.1f} s")
        if os.geteuid() == 0 and test_user() is None and shutil.which("useradd"):
            made = subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                                   "--shell", "/usr/sbin/nologin", TEST_USER], capture_output=True, text=True)
            if made.returncode != 0:
                print(f"the test user could not be made: {made.stderr.strip()}")
    finally:
        held.release()
    return 0


def cleanup(prefix):
    if not os.path.isdir(prefix):
        return 0
    held = lock(prefix)
    try:
        stop_servers(prefix)
        if os.stat(prefix).st_uid != os.geteuid():
            give_to(prefix, os.geteuid(), os.getegid())
        user = test_user()
        if user and os.geteuid() == 0:
            # What the user's Wine left in the temporary directory.
            for name in os.listdir("/tmp"):
                path = os.path.join("/tmp", name)
                if name.startswith(("wine-", ".wine-")) and os.lstat(path).st_uid == user[0]:
                    shutil.rmtree(path, ignore_errors=True)
            subprocess.run(["userdel", TEST_USER], capture_output=True)
    finally:
        held.release()
    return 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("setup", "cleanup"):
        print(__doc__)
        return 2
    prefix = os.path.abspath(sys.argv[2])
    return setup(prefix) if sys.argv[1] == "setup" else cleanup(prefix)


if __name__ == "__main__":
    sys.exit(main())
