#!/usr/bin/env python3
"""Makes the Debian packages of a build afresh, with Debian's own tools
(packaging/debian/build-debs.sh), and checks them.

  check_debs.py contents BUILD_DIR SOURCE_DIR
  check_debs.py lintian BUILD_DIR SOURCE_DIR
  check_debs.py man BUILD_DIR SOURCE_DIR

contents: the four packages (vastel, liblornic3, liblornic-dev, lornicctl),
  each with its component's version (vastel Vastel's version block's, the
  three of LornicLib LornicLib's), the source velmora, the project's
  maintainer address, Multi-Arch where its files lie in multiarch paths, its
  dependencies (the purge utility none on the sound system), the files it
  must hold and no others, its copyright file (no licence chosen) and its
  changelog; together they hold everything the build installs. Every ELF
  file is hardened as Debian hardens (stack protector, fortified calls,
  RELRO, BIND_NOW), stripped of its debug sections and its .comment, with
  its debug symbols in the -dbgsym package beside it, by its build id; a
  document of more than 4 kB is compressed. The programs run from the
  unpacked packages as they would installed (lornicctl finding the audio
  layer, --help and --version in the GNU form, an argument vastel does not
  take refused before anything is touched, the machine key used by the
  members of its group and refused to others), and a program builds against
  liblornic-dev with pkg-config and runs.
lintian: Debian's lintian, with --display-info --pedantic, finds nothing in
  any package but the tags explained in EXPLAINED (and docs/packaging.md);
  nor in the package of a program someone else builds against
  liblornic-dev, whose dependency comes from liblornic3's symbols file.
man: each manual page renders with `man -l` without a warning, has its
  sections in the order of man-pages(7) (and vastel(1) its subsections),
  shows the version, and names every option of --help, every file name and
  every environment variable that the program's code holds.
"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

from check_package import file_version

PACKAGES = ("vastel", "liblornic3", "liblornic-dev", "lornicctl", "python3-lornic")
# The Windows helper vastel runs under Wine to hold the guard in a prefix.
HELPER = "usr/libexec/vastel/vastel-guard.exe"
# The packages whose files lie in multiarch paths: one of each architecture
# may stand beside the other.
MULTI_ARCH = {"liblornic3": "same", "liblornic-dev": "same"}
# The C library's calls that have checked variants (__memcpy_chk and so on)
# which -D_FORTIFY_SOURCE=2 puts in where the buffer's size is known.
FORTIFIABLE = {"memcpy", "memmove", "mempcpy", "memset", "strcpy", "stpcpy", "strncpy", "stpncpy", "strcat", "strncat",
               "sprintf", "vsprintf", "snprintf", "vsnprintf", "printf", "vprintf", "fprintf", "vfprintf", "dprintf",
               "vdprintf", "fgets", "fread", "read", "pread", "pread64", "readlink", "readlinkat", "getcwd", "realpath",
               "recv", "recvfrom", "poll", "ppoll", "mbstowcs", "wcstombs", "wcrtomb", "wmemcpy", "wcscpy", "swprintf"}
MAINTAINER = "Velmora developers <developers@velmora.invalid>"
BUGS = "developers@velmora.invalid"
PAGES = {"vastel": "vastel", "securinf_writer": "vastel", "lornicctl": "lornicctl"}
# Names a program's binary holds without ever using them: the platform
# layer's file of named mutexes comes along with its critical sections (and
# with it what holds the guard in a Wine prefix; the terminal's colours
# come with the dialogs it never shows), and securinf_writer's
# paths are the current directory's, never one with a drive letter, which
# the Wine prefix would resolve.
UNUSED = {"securinf_writer": {"VELMORA_MUTEX_DIR", "WINEPREFIX", "HOME", "PATH", "PWD", "TMPDIR",
                               "VELMORA_GUARD_HELPER", "VELMORA_GUARD_TIMEOUT_MS", "NO_COLOR"}}


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


class Release:
    def __init__(self, build, source, work):
        self.build, self.source, self.work = build, source, work
        self.version = file_version(f"{source}/vastel/resources/Vastel.rc")
        self.lornic = file_version(f"{source}/lornic/Lornic.rc")
        self.versions = {"vastel": self.version, "liblornic3": self.lornic, "liblornic-dev": self.lornic,
                         "lornicctl": self.lornic, "python3-lornic": self.lornic}
        self.arch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], check=True).stdout.strip()
        out = os.path.join(work, "out")
        made = run([os.path.join(source, "packaging/debian/build-debs.sh"), build, out])
        if made.returncode != 0:
            raise SystemExit(f"build-debs.sh failed:\n{made.stdout}{made.stderr}")
        self.debs, self.ddebs = {}, {}
        for path in sorted(glob.glob(os.path.join(out, "*.deb"))):
            self.debs[self.field(path, "Package")] = path
        for path in sorted(glob.glob(os.path.join(out, "dbgsym", "*.deb"))):
            self.ddebs[self.field(path, "Package")] = path
        # Everything unpacked into one tree, as on a machine with all four installed.
        self.root = os.path.join(work, "root")
        for deb in self.debs.values():
            subprocess.run(["dpkg-deb", "-x", deb, self.root], check=True)
        self.libdir = os.path.join(self.root, "usr/lib", self.arch)

    @staticmethod
    def field(deb, name):
        return run(["dpkg-deb", "-f", deb, name], check=True).stdout.strip()

    def files(self, package):
        """Paths of the package's files and links, relative to /."""
        listing = run(["dpkg-deb", "-c", self.debs[package]], check=True).stdout.splitlines()
        paths = set()
        for line in listing:
            if line.startswith(("-", "l")):
                name = line.split(None, 5)[5].split(" -> ")[0]
                paths.add(os.path.normpath(name))
        return paths

    def environment(self):
        """As on the installed machine: the dynamic linker finds liblornic.so.3, nothing else of ours."""
        env = dict(os.environ, LD_LIBRARY_PATH=self.libdir, LC_ALL="C.UTF-8")
        # No sound server: LornicLib then sees no devices.
        env["PULSE_SERVER"] = "unix:" + os.path.join(self.work, "no-server")
        return env

    def program(self, name):
        return os.path.join(self.root, "usr/bin", name)


# --- contents


def check_fields(release):
    failures = []
    if set(release.debs) != set(PACKAGES):
        return [f"the tools made {sorted(release.debs)}, not {sorted(PACKAGES)}"]
    for package, deb in release.debs.items():
        arch = release.field(deb, "Architecture")
        version = release.versions[package]
        if os.path.basename(deb) != f"{package}_{version}_{arch}.deb":
            failures.append(f"{os.path.basename(deb)}: not named {package}_{version}_{arch}.deb")
        # The source is Vastel's release; a package of another version names it with its version.
        source = "velmora" if version == release.version else f"velmora ({release.version})"
        for name, wanted in (("Version", version), ("Source", source), ("Maintainer", MAINTAINER),
                             ("Multi-Arch", MULTI_ARCH.get(package, "no"))):
            if release.field(deb, name) != wanted:
                failures.append(f"{package}: {name} {release.field(deb, name)!r}, not {wanted!r}")
    depends = {p: release.field(d, "Depends") for p, d in release.debs.items()}
    needs = {
        "vastel": ["adduser", "libstdc++6", "libsodium23", "libncursesw6"],
        "liblornic3": ["libstdc++6", "libsodium23", "libpulse0", "libasound2"],
        "lornicctl": [f"liblornic3 (= {release.lornic})"],
        "liblornic-dev": [f"liblornic3 (= {release.lornic})"],
        "python3-lornic": ["python3:any", f"liblornic3 (>= {release.lornic})"],
    }
    for package, names in needs.items():
        for name in names:
            items = [d.strip() for d in depends[package].split(",")]
            if not any(item == name or item.startswith(name + " (") for item in items):
                failures.append(f"{package} does not depend on {name}: {depends[package]!r}")
    # The purge utility brings in no sound system and no LornicLib.
    for name in ("libpulse0", "libasound2", "liblornic3"):
        if name in depends["vastel"]:
            failures.append(f"vastel depends on {name}: {depends['vastel']!r}")
    # dpkg learns the library through its trigger; shlibs names the package
    # (and version) a program built against it needs.
    control = os.path.join(release.work, "control")
    subprocess.run(["dpkg-deb", "-e", release.debs["liblornic3"], control], check=True)
    read = lambda name: open(f"{control}/{name}").read().strip() if os.path.exists(f"{control}/{name}") else ""
    if read("shlibs") != f"liblornic 3 liblornic3 (>= {release.lornic})":
        failures.append(f"liblornic3's shlibs file says {read('shlibs')!r}")
    if "activate-noawait ldconfig" not in read("triggers").splitlines():
        failures.append(f"liblornic3's triggers file says {read('triggers')!r}")
    return failures


def elf_files(root):
    """Paths of the ELF files under root (links not followed)."""
    found = []
    for d, _, names in os.walk(root):
        for n in names:
            path = os.path.join(d, n)
            if not os.path.islink(path) and open(path, "rb").read(4) == b"\x7fELF":
                found.append(path)
    return sorted(found)


def readelf(*args):
    return run(["readelf", "-W", *args], env=dict(os.environ, LC_ALL="C"), check=True).stdout


def check_binaries(release):
    """Every ELF file as Debian ships one: hardened, stripped, without
    .comment, its debug symbols in the -dbgsym package by its build id."""
    failures = []
    wanted_ddebs = {f"{p}-dbgsym" for p in ("vastel", "liblornic3", "lornicctl")}
    if set(release.ddebs) != wanted_ddebs:
        failures.append(f"the debug symbols are in {sorted(release.ddebs)}, not {sorted(wanted_ddebs)}")
    debug_root = os.path.join(release.work, "debug")
    for package, ddeb in release.ddebs.items():
        subprocess.run(["dpkg-deb", "-x", ddeb, debug_root], check=True)
        owner = package[:-len("-dbgsym")]
        if owner in release.debs and release.field(ddeb, "Version") != release.field(release.debs[owner], "Version"):
            failures.append(f"{package} is version {release.field(ddeb, 'Version')}, not its package's")
    binaries = elf_files(release.root)
    if len(binaries) != 4:
        failures.append(f"{len(binaries)} ELF files in the packages: {binaries}")
    for path in binaries:
        name = os.path.relpath(path, release.root)
        sections = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", readelf("-S", path), re.M))
        for kept in sorted(sections & {".comment", ".symtab"} | {s for s in sections if s.startswith(".debug")}):
            failures.append(f"{name} keeps the section {kept}")
        dynamic = readelf("-d", path)
        if not re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b|\(FLAGS_1\)\s+.*\bNOW\b", dynamic):
            failures.append(f"{name} is not linked with -z now (BIND_NOW)")
        if "GNU_RELRO" not in readelf("-l", path):
            failures.append(f"{name} has no RELRO segment (-z relro)")
        imported = {m.group(1) for m in re.finditer(r" UND (\w+)", readelf("--dyn-syms", path))}
        if "__stack_chk_fail" not in imported:
            failures.append(f"{name} calls no stack protector (-fstack-protector-strong)")
        checked = {f for f in imported if f.startswith("__") and f.endswith("_chk") and f != "__stack_chk_fail"}
        if imported & FORTIFIABLE and not checked:
            failures.append(f"{name} calls {sorted(imported & FORTIFIABLE)} but no checked variant "
                            "(-D_FORTIFY_SOURCE=2)")
        build_id = re.search(r"Build ID: ([0-9a-f]{2})([0-9a-f]+)", readelf("-n", path))
        debug = os.path.join(debug_root, "usr/lib/debug/.build-id", *(build_id.groups() if build_id else ("", "")))
        if not build_id or not os.path.isfile(debug + ".debug"):
            failures.append(f"{name}: no debug symbols by its build id in a -dbgsym package")
    return failures


def check_files(release):
    failures = []
    arch, lib = release.arch, f"usr/lib/{release.arch}"
    headers = {f"usr/include/lornic/{os.path.basename(h)}"
               for h in glob.glob(f"{release.source}/lornic/include/lornic/*.h")}
    docs = lambda package, *more: {f"usr/share/doc/{package}/{n}" for n in ("copyright", "changelog.gz", *more)}
    # Policy: a document of more than 4 kB is compressed, a smaller one need not be.
    guide = "README.gz" if os.path.getsize(f"{release.source}/packaging/doc/README.vastel") > 4096 else "README"
    wanted = {
        "vastel": {"usr/bin/vastel", "usr/bin/securinf_writer", "usr/share/man/man1/vastel.1.gz",
                   "usr/share/man/man1/securinf_writer.1.gz", HELPER} | docs("vastel", guide),
        "liblornic3": {f"{lib}/liblornic.so.3", f"{lib}/liblornic.so.{release.lornic}"} | docs("liblornic3"),
        "liblornic-dev": headers | {f"{lib}/liblornic.so", f"{lib}/pkgconfig/lornic.pc",
                                    "usr/share/man/man3/lornic.3.gz"} |
                         docs("liblornic-dev", "examples/lornic_example.c"),
        "lornicctl": {"usr/bin/lornicctl", "usr/share/man/man1/lornicctl.1.gz"} | docs("lornicctl"),
        "python3-lornic": {"usr/lib/python3/dist-packages/lornic.py"} | docs("python3-lornic"),
    }
    everything = set()
    for package, paths in wanted.items():
        have = release.files(package)
        everything |= have
        extra = have - paths
        if paths - have:
            failures.append(f"{package} lacks {sorted(paths - have)}")
        if extra:
            failures.append(f"{package} holds {sorted(extra)} besides what it must")
    for path in sorted(everything):
        if path.startswith("usr/share/doc/") and not path.endswith((".gz", "/copyright")) and \
                os.path.getsize(os.path.join(release.root, path)) > 4096:
            failures.append(f"{path} is larger than 4 kB and not compressed")
    links = {f"{lib}/liblornic.so.3": f"liblornic.so.{release.lornic}", f"{lib}/liblornic.so": "liblornic.so.3"}
    for link, target in links.items():
        path = os.path.join(release.root, link)
        if not os.path.islink(path) or os.readlink(path) != target:
            failures.append(f"{link} is no link to {target}")
    # Nothing the build installs is left out of the packages (the packaging
    # tools add the copyright files and changelogs, and compress).
    staged = os.path.join(release.work, "installed")
    run(["cmake", "--install", release.build, "--prefix", staged + "/usr"], check=True)
    installed = {os.path.relpath(os.path.join(d, n), staged) for d, _, names in os.walk(staged) for n in names}
    missing = {p for p in installed if p not in everything and p + ".gz" not in everything}
    if missing:
        failures.append(f"installed but in no package: {sorted(missing)}")
    return failures


def check_documents(release):
    failures = []
    texts = set()
    for package in PACKAGES:
        doc = os.path.join(release.root, "usr/share/doc", package)
        copyright = open(os.path.join(doc, "copyright"), encoding="utf-8").read()
        texts.add(copyright)
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt", encoding="utf-8") as f:
            changelog = f.read()
        first = changelog.splitlines()[0]
        if not re.fullmatch(rf"velmora \({re.escape(release.version)}\) \w+; urgency=\w+", first):
            failures.append(f"{package}'s changelog begins {first!r}")
        if f" -- {MAINTAINER}  " not in changelog or f"LornicLib {release.lornic}" not in changelog:
            failures.append(f"{package}'s changelog: {changelog!r}")
    if len(texts) != 1:
        failures.append("the packages' copyright files differ")
    copyright = texts.pop()
    if not copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"):
        failures.append("the copyright file is not in Debian's machine-readable format")
    # The project's own copyright, and no licence: none has been chosen.
    files = re.search(r"^Files: \*\nCopyright: (.+)\nLicense: (\S+)\n((?: .*\n)+)", copyright, re.M)
    if not files or "Velmora" not in files.group(1) or "No licence has been chosen" not in files.group(3) \
            or "All rights reserved." not in files.group(3):
        failures.append(f"the copyright file does not give Velmora's copyright and no licence:\n{copyright}")
    if re.search(r"GPL|BSD|MIT|Apache|permission is hereby granted", copyright, re.I):
        failures.append("the copyright file names a licence")
    return failures


def check_programs(release):
    failures = []
    env = release.environment()
    copyright = re.search(r"^Copyright: (.+)$", open(f"{release.source}/packaging/debian/copyright").read(), re.M)
    versions = {"vastel": f"vastel (Velmora) {release.version}",
                "securinf_writer": f"securinf_writer (Velmora) {release.version}",
                "lornicctl": f"lornicctl (LornicLib) {release.lornic}"}
    empty = os.path.join(release.work, "empty")
    os.makedirs(empty)
    for name, line in versions.items():
        # GNU's form: the name, the package and the version; the copyright; its terms.
        version = run([release.program(name), "--version"], env=env, cwd=empty)
        lines = version.stdout.splitlines()
        if version.returncode != 0 or len(lines) != 3 or lines[0] != line or \
                lines[1] != f"Copyright (C) {copyright.group(1)}" or "All rights reserved" not in lines[2]:
            failures.append(f"{name} --version: {version.returncode} {version.stdout!r} {version.stderr!r}")
        for option in ("--help", "-h"):
            usage = run([release.program(name), option], env=env, cwd=empty)
            if usage.returncode != 0 or not usage.stdout.startswith("Usage: ") or \
                    f"{name}(1)" not in usage.stdout or not usage.stdout.endswith(f"\nReport bugs to: {BUGS}\n"):
                failures.append(f"{name} {option}: {usage.returncode} {usage.stdout!r} {usage.stderr!r}")
    # A --help that could not be written is no success.
    with open("/dev/full", "w") as full:
        for name in versions:
            status = subprocess.run([release.program(name), "--help"], env=env, cwd=empty, stdout=full,
                                    stderr=subprocess.DEVNULL).returncode
            if status != 1:
                failures.append(f"{name} --help >/dev/full ended with {status}, not 1")
    # vastel takes no arguments: one it does not take ends it before it
    # looks for its files (no log, no error box), with status 2, a message
    # as GNU programs give it, and where to look. Its options are read as
    # GNU programs read them.
    try_help = "Try 'vastel --help' for more information.\n"
    cases = [(["--hepl"], 2, "vastel: unrecognized option '--hepl'\n" + try_help),
             (["-x"], 2, "vastel: invalid option -- 'x'\n" + try_help),
             (["--help=x"], 2, "vastel: option '--help' doesn't allow an argument\n" + try_help),
             (["korvo.ini"], 2, "vastel: extra operand 'korvo.ini'\n" + try_help),
             (["-"], 2, "vastel: extra operand '-'\n" + try_help),
             (["--", "--help"], 2, "vastel: extra operand '--help'\n" + try_help),
             (["\x1b]2;x\x07"], 2, "vastel: extra operand '^[]2;x^G'\n" + try_help),
             (["--help", "x"], 0, ""), (["x", "--help"], 0, ""), (["--vers"], 0, ""), (["--version", "--help"], 0, "")]
    for arguments, status, said in cases:
        answer = run([release.program("vastel"), *arguments], env=env, cwd=empty, stdin=subprocess.DEVNULL)
        shown = "Usage: vastel" if "--help" in arguments[:1] or arguments == ["x", "--help"] else "vastel (Velmora)"
        if answer.returncode != status or answer.stderr != said or os.listdir(empty) or \
                (status == 0 and not answer.stdout.startswith(shown)) or (status != 0 and answer.stdout):
            failures.append(f"vastel {arguments}: {answer.returncode} {answer.stdout[:40]!r} {answer.stderr!r}, "
                            f"left {os.listdir(empty)}")
    # securinf_writer's arguments stay its own: a password may look like an
    # option. A command line it cannot take says where to look.
    env_key = dict(env, VELMORA_MACHINE_KEY=os.path.join(release.work, "machine.key"))
    for arguments in (["--help", "x"], ["a", "b", "2"]):
        refused = run([release.program("securinf_writer"), *arguments], env=env_key, cwd=empty)
        if refused.returncode != 1 or not refused.stderr.endswith("Try 'securinf_writer --help' for more "
                                                                   "information.\n") or os.listdir(empty):
            failures.append(f"securinf_writer {arguments}: {refused.returncode} {refused.stderr!r}")
    wrote = run([release.program("securinf_writer"), "--help", "-h", "0"], env=env_key, cwd=empty)
    if wrote.returncode != 0 or not os.path.exists(os.path.join(empty, "SecurInf.cfg")):
        failures.append(f"securinf_writer --help -h 0: {wrote.returncode} {wrote.stderr!r}")
    failures += check_helper_found(release, env)
    # lornicctl: options as the first word only; a negative gain is a value.
    refused = run([release.program("lornicctl"), "--frob"], env=env)
    if refused.returncode != 2 or refused.stderr != "lornicctl: unrecognized option '--frob'\n" \
            "Try 'lornicctl --help' for more information.\n":
        failures.append(f"lornicctl --frob: {refused.returncode} {refused.stderr!r}")
    # The Python module loads the library by its soname, as the system
    # finds it, and says when no server answers.
    python = run(["python3", "-m", "lornic", "list"],
                 env=dict(release.environment(), PYTHONPATH=os.path.join(release.root, "usr/lib/python3/dist-packages")))
    if python.returncode != 1 or python.stderr != "lornic.py: no sound server answered\n":
        failures.append(f"python3 -m lornic list without a server: {python.returncode} {python.stderr!r}")
    # One library, found where the system finds libraries: no RUNPATH in
    # it or in the tool, and no library of its own beside it.
    for binary in (os.path.join(release.libdir, f"liblornic.so.{release.lornic}"), release.program("lornicctl")):
        dynamic = run(["readelf", "-d", binary]).stdout
        if re.search(r"\((RPATH|RUNPATH)\)", dynamic):
            failures.append(f"{os.path.basename(binary)} has a library search path: {dynamic}")
        needed = set(re.findall(r"\(NEEDED\).*\[(.*)\]", dynamic))
        private = {n for n in needed if n.startswith("liblornic") and n != "liblornic.so.3"} | \
                  {n for n in needed if "platform" in n}
        if private:
            failures.append(f"{os.path.basename(binary)} needs {sorted(private)}")
    return failures


def check_helper_found(release, env):
    """vastel finds its Windows helper where the package puts it: started in
    a recorder directory inside a Wine prefix, it runs wine with the helper.
    A stand-in for wine records what it was given and answers as the helper
    does, holding the name until vastel ends."""
    prefix = os.path.join(release.work, "prefix")
    recorder = os.path.join(prefix, "drive_c", "rec")
    os.makedirs(os.path.join(prefix, "dosdevices"))
    os.makedirs(recorder)
    open(os.path.join(prefix, "system.reg"), "w").close()
    fake = os.path.join(release.work, "stand-in")
    os.makedirs(fake)
    given = os.path.join(release.work, "wine-given")
    with open(os.path.join(fake, "wine"), "w") as f:
        f.write(f'#!/bin/sh\necho "$1" >"{given}"\necho "guard created"\nexec cat >/dev/null\n')
    os.chmod(os.path.join(fake, "wine"), 0o755)
    env = {k: v for k, v in env.items() if k != "WINEPREFIX"}
    env.update(PATH=fake + ":" + env.get("PATH", "/usr/bin:/bin"), HOME=release.work,
               VELMORA_MUTEX_DIR=release.work)
    # No korvo.ini there: the start-up's error box, after the guard.
    ran = run([release.program("vastel")], env=env, cwd=recorder, stdin=subprocess.DEVNULL)
    helper = os.path.join(release.root, HELPER)
    said = open(given).read().strip() if os.path.exists(given) else None
    if said != helper:
        return [f"vastel did not start wine with {helper} (wine was given {said!r}; vastel ended {ran.returncode}: "
                f"{ran.stderr!r})"]
    return []


def check_machine_key(release):
    """The machine key as the package grants it: a user in the key's group
    writes and reads credential stores with securinf_writer, a user outside
    it is refused (exit status 2: the security file written, the store not
    saved), and a key open to others is refused to everyone. The users and
    the group are numbers no account has: setpriv gives them to the
    process, and nothing on the machine changes."""
    if os.geteuid() != 0:
        print("machine key: not run as root, so no other user to be: not tried")
        return []
    uid, gid, group = 64731, 64731, 64732
    os.chmod(release.work, 0o755)  # the other users reach the unpacked programs
    keys = os.path.join(release.work, "velmora")
    os.makedirs(keys)
    os.chown(keys, 0, group)
    os.chmod(keys, 0o750)
    key = os.path.join(keys, "machine.key")
    # root makes the key, as the package does: it takes the directory's group.
    root_dir = os.path.join(release.work, "as-root")
    os.makedirs(root_dir)
    env = dict(release.environment(), VELMORA_MACHINE_KEY=key)
    made = run([release.program("securinf_writer"), "Velmora", "", "0"], env=env, cwd=root_dir)
    if made.returncode != 0 or not os.path.exists(key):
        return [f"securinf_writer as root: {made.returncode} {made.stderr!r}"]
    st = os.stat(key)
    if (st.st_mode & 0o7777, st.st_uid, st.st_gid) != (0o640, 0, group):
        return [f"the key root made is {oct(st.st_mode)} {st.st_uid}:{st.st_gid}, not 0640 0:{group}"]
    failures = []

    def as_user(groups, directory):
        os.makedirs(directory)
        os.chown(directory, uid, gid)
        command = ["setpriv", f"--reuid={uid}", f"--regid={gid}"] + \
                  ([f"--groups={','.join(map(str, groups))}"] if groups else ["--clear-groups"])
        return [run(command + [release.program("securinf_writer"), "Velmora", "operator", "1"], env=env,
                    cwd=directory) for _ in range(2)]

    # Twice each: the second run reads the store the first one saved.
    member = as_user([group], os.path.join(release.work, "member"))
    if [r.returncode for r in member] != [0, 0]:
        failures.append(f"securinf_writer as a member of the key's group: {[(r.returncode, r.stderr) for r in member]}")
    stranger = as_user([], os.path.join(release.work, "stranger"))
    if [r.returncode for r in stranger] != [2, 2] or "credential store could not be saved" not in stranger[0].stderr:
        failures.append(f"securinf_writer outside the key's group: {[(r.returncode, r.stderr) for r in stranger]}")
    # Opened to others, the key is no secret any more: refused to all.
    os.chmod(key, 0o644)
    opened = as_user([group], os.path.join(release.work, "opened"))
    if opened[0].returncode != 2:
        failures.append(f"securinf_writer with a key others may read: {opened[0].returncode} {opened[0].stderr!r}")
    if not failures:
        print("machine key: made 0640 root:group by root; used by a member of its group, refused to others")
    return failures


CONSUMER = r"""
#include <lornic/Lornic.h>
#include <cstdio>

int main() {
  CLornic lornic;
  LornicWideChar* id = nullptr;
  STStereoLevel level = {};
  int in = -1, out = -1;
  int found = lornic.GetRecordingDeviceEndpointID(0, &id);
  LornicFreeEndpointID(id);
  int counted = LornicGetRecordingDeviceCount(&in) + LornicGetPlaybackDeviceCount(&out);
  std::printf("%d %d %d %d %d %s\n", counted, in, out, found, lornic.GetPlaybackVolume(0, &level),
              LornicGetErrorText(LornicGetLastError()));
  return 0;
}
"""

# A program with names of its own that Win32 and COM have too: the headers
# bring none of them, and the library exports none of them (a program's
# CreateFileA is its own, and the library's calls do not land in it).
OWN_NAMES = r"""
#include <cstdio>
#include <cstring>

typedef unsigned char BOOL;
enum Direction { In, Out };
class Connector {
 public:
  int pins = 2;
};
#define TRUE 7
#define MAX_PATH 12
static int opened = 0;
extern "C" void* CreateFileA(const char*, unsigned, unsigned, void*, unsigned, unsigned, void*) {
  ++opened;
  return nullptr;
}
extern "C" unsigned waveInGetNumDevs(void) { return 99; }
extern "C" void CoTaskMemFree(void*) {}

#include <lornic/Lornic.h>

int main() {
  BOOL b = TRUE;
  Connector c;
  char path[MAX_PATH] = "x";
  CLornic lornic;
  int count = -1;
  char name[16];
  int r = lornic.GetRecordingDeviceName(0, name, sizeof name);
  LornicGetRecordingDeviceCount(&count);
  int before = opened;  // the library never called the program's own
  void* file = CreateFileA(path, 0, 0, nullptr, 0, 0, nullptr);
  std::printf("%d %d %d %zu %d %d %d\n", b, c.pins + In + Out, before, std::strlen(path), count, r,
              file == nullptr ? opened : -1);
  return 0;
}
"""

def check_development(release):
    """A program built against liblornic-dev as its users build one: pkg-config, then run."""
    failures = []
    pkgconfig = os.path.join(release.libdir, "pkgconfig")
    flags = run(["pkg-config", f"--define-variable=prefix={release.root}/usr", "--cflags", "--libs", "lornic"],
                env=dict(os.environ, PKG_CONFIG_PATH=pkgconfig, PKG_CONFIG_LIBDIR=pkgconfig))
    if flags.returncode != 0:
        return [f"pkg-config knows no lornic: {flags.stderr}"]
    version = run(["pkg-config", "--modversion", "lornic"], env=dict(os.environ, PKG_CONFIG_LIBDIR=pkgconfig))
    if version.stdout.strip() != release.lornic:
        failures.append(f"lornic.pc gives the version {version.stdout.strip()!r}, not {release.lornic}")
    source = os.path.join(release.work, "consumer.cpp")
    with open(source, "w") as f:
        f.write(CONSUMER)
    # Each installed header compiles alone with those flags.
    for header in sorted(glob.glob(os.path.join(release.root, "usr/include/lornic/*.h"))):
        alone = run(["c++", "-std=c++17", "-fsyntax-only", "-x", "c++", *flags.stdout.split(), header])
        if alone.returncode != 0:
            failures.append(f"{os.path.basename(header)} does not compile alone: {alone.stderr}")
    # Installed, the library lies where the linker looks; unpacked here, it
    # is told where.
    link = ["-L" + release.libdir]
    program = os.path.join(release.work, "consumer")
    built = run(["c++", "-std=c++17", "-Wall", "-Wextra", "-Werror", source, "-o", program, *flags.stdout.split(),
                 *link])
    if built.returncode != 0:
        return failures + [f"a program does not build against liblornic-dev: {built.stderr}"]
    ran = run([program], env=release.environment())
    if ran.returncode != 0 or ran.stdout != "-2 -1 -1 -1 -1 no sound server answered\n":
        failures.append(f"the program built against liblornic-dev: {ran.returncode} {ran.stdout!r} {ran.stderr!r}")
    own = os.path.join(release.work, "own_names.cpp")
    with open(own, "w") as f:
        f.write(OWN_NAMES)
    built = run(["c++", "-std=c++17", "-Wall", own, "-o", own[:-4], *flags.stdout.split(), *link])
    if built.returncode != 0:
        return failures + [f"a program with names of its own that Win32 has does not build: {built.stderr}"]
    ran = run([own[:-4]], env=release.environment())
    if ran.returncode != 0 or ran.stdout != "7 3 0 1 -1 -1 1\n":
        failures.append(f"the program with names of its own: {ran.returncode} {ran.stdout!r} {ran.stderr!r}")
    # The example liblornic-dev ships builds as its first lines say, and
    # tells that no server answers.
    example = os.path.join(release.root, "usr/share/doc/liblornic-dev/examples/lornic_example.c")
    built = run(["cc", "-Wall", "-Wextra", "-Werror", example, "-o", os.path.join(release.work, "example"),
                 *flags.stdout.split(), *link])
    ran = run([os.path.join(release.work, "example")], env=release.environment()) if built.returncode == 0 else built
    if ran.returncode != 1 or "no sound server answered" not in ran.stderr:
        failures.append(f"the example of liblornic-dev: {ran.returncode} {ran.stderr!r}")
    # In C too, with the C interface alone.
    c_source = os.path.join(release.work, "c_consumer.c")
    with open(c_source, "w") as f:
        f.write("#include <Lornic_c.h>\ntypedef int BOOL;\nint main(void) { int n = 0; BOOL b = 0;\n"
                "  return LornicGetPlaybackDeviceCount(&n) == -1 && LornicGetLastError() == LornicErrorNoServer"
                " && !b ? 0 : 1; }\n")
    built = run(["cc", "-std=c99", "-Wall", "-Werror", c_source, "-o", c_source[:-2], *flags.stdout.split(), *link])
    ran = run([c_source[:-2]], env=release.environment()) if built.returncode == 0 else built
    if ran.returncode != 0:
        failures.append(f"a C program against liblornic-dev: {ran.returncode} {ran.stderr!r}")
    return failures


# --- lintian


# What lintian --display-info --pedantic may still say, and why it stays
# (docs/packaging.md says the same): tag -> the packages it may be said of.
EXPLAINED = {}


def check_lintian(release):
    failures = []
    if not shutil.which("lintian"):
        return ["no lintian (scripts/deps.sh build installs it)"]
    if set(release.debs) != set(PACKAGES):
        failures.append(f"the tools made {sorted(release.debs)}, not {sorted(PACKAGES)}")
    # All of them at once, with the -dbgsym packages, as the archive sees a
    # source's upload; every tag is shown: errors, warnings, information,
    # pedantic.
    debs = sorted(release.debs.values()) + sorted(release.ddebs.values())
    checked = run(["lintian", "--display-info", "--pedantic", "--fail-on", "error,warning", *debs])
    findings = [line for line in checked.stdout.splitlines() if re.match(r"[A-Z]: \S+: \S+", line)]
    for line in findings:
        print(line)
    said = {(m.group(1), m.group(2)) for m in (re.match(r"[A-Z]: (\S+?)(?: \w+)?: (\S+)", f) for f in findings)}
    unexplained = sorted((p, t) for p, t in said if p not in EXPLAINED.get(t, ()))
    if checked.returncode != 0 or unexplained:
        failures.append(f"lintian says {unexplained} (exit status {checked.returncode}) {checked.stderr.strip()}")
    else:
        print(f"{len(debs)} packages: lintian says nothing but what is explained ({sorted(said)})")
    return failures


DOWNSTREAM_CONTROL = """Source: lornic-hello
Section: sound
Priority: optional
Maintainer: A downstream packager <packager@example.org>
Build-Depends: debhelper-compat (= 13), liblornic-dev
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: lornic-hello
Architecture: any
Depends: ${shlibs:Depends}, ${misc:Depends}
Description: count the recording devices LornicLib sees
 A program of someone else's, built against liblornic-dev with pkg-config,
 as its packager builds it.
"""

DOWNSTREAM_MAN = """.TH LORNIC-HELLO 1
.SH NAME
lornic-hello \\- count the recording devices LornicLib sees
.SH SYNOPSIS
.B lornic-hello
"""


def check_downstream(release):
    """A package of another program built against liblornic-dev as Debian
    builds one (debhelper, the distribution's build flags): its dependency
    on liblornic3 comes from liblornic3's symbols file, and lintian finds
    nothing in it (no library search path of its own)."""
    if not shutil.which("lintian"):
        return ["no lintian (scripts/deps.sh build installs it)"]
    top = os.path.join(release.work, "downstream")
    os.makedirs(os.path.join(top, "debian"))
    # liblornic3 as the packaging tools know a package being built beside.
    library = os.path.join(release.work, "liblornic3-tree")
    run(["dpkg-deb", "-R", release.debs["liblornic3"], library], check=True)
    files = {"debian/control": DOWNSTREAM_CONTROL, "lornic-hello.1": DOWNSTREAM_MAN,
             "debian/copyright": "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                                 "Upstream-Name: lornic-hello\n\nFiles: *\nCopyright: 2026 A packager\n"
                                 "License: public-domain\n No rights are reserved.\n",
             "debian/changelog": "lornic-hello (1.0) stable; urgency=medium\n\n  * First release.\n\n"
                                 " -- A downstream packager <packager@example.org>  Sun, 13 Dec 2026 12:00:00 +0000\n",
             "hello.c": "#include <stdio.h>\n#include <Lornic_c.h>\nint main(void) {\n  int count = 0;\n"
                        "  LornicConstructor();\n  if (LornicGetRecordingDeviceCount(&count) != 0) {\n"
                        "    fprintf(stderr, \"%s\\n\", LornicGetErrorText(LornicGetLastError()));\n    return 1;\n"
                        "  }\n  printf(\"%d\\n\", count);\n  return 0;\n}\n"}
    for name, text in files.items():
        with open(os.path.join(top, name), "w") as f:
            f.write(text)
    pkgconfig = os.path.join(release.libdir, "pkgconfig")
    flags = run(["pkg-config", f"--define-variable=prefix={release.root}/usr", "--cflags", "--libs", "lornic"],
                env=dict(os.environ, PKG_CONFIG_LIBDIR=pkgconfig)).stdout.split()
    # Hardened whole, as the project's own packages (and lintian) ask.
    hardened = dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")
    build_flags = {v: run(["dpkg-buildflags", "--get", v], env=hardened).stdout.split()
                   for v in ("CPPFLAGS", "CFLAGS", "LDFLAGS")}
    package = os.path.join(top, "debian/lornic-hello")
    os.makedirs(os.path.join(package, "usr/bin"))
    built = run(["cc", *build_flags["CPPFLAGS"], *build_flags["CFLAGS"], "hello.c", "-o",
                 os.path.join(package, "usr/bin/lornic-hello"), *flags, "-L" + release.libdir,
                 *build_flags["LDFLAGS"]], cwd=top)
    if built.returncode != 0:
        return [f"the downstream program does not build: {built.stderr}"]
    env = dict(os.environ, SOURCE_DATE_EPOCH="1797163200")
    env.pop("DEB_BUILD_OPTIONS", None)
    steps = [["dh_installdocs"], ["dh_installchangelogs"], ["dh_installman", "lornic-hello.1"], ["dh_compress"],
             ["dh_fixperms"], ["dh_strip", "--no-automatic-dbgsym"], ["dh_shlibdeps", "--", "-S" + library],
             ["dh_installdeb"], ["dh_gencontrol"], ["dh_md5sums"], ["dh_builddeb", "--destdir=" + release.work]]
    for step in steps:
        done = run(step, cwd=top, env=env)
        if done.returncode != 0:
            return [f"{' '.join(step)} failed for the downstream package: {done.stdout} {done.stderr}"]
    deb = glob.glob(os.path.join(release.work, "lornic-hello_1.0_*.deb"))[0]
    failures = []
    depends = release.field(deb, "Depends")
    if f"liblornic3 (>= {release.lornic})" not in depends:
        failures.append(f"the downstream package depends on {depends!r}, not liblornic3 (>= {release.lornic})")
    checked = run(["lintian", "--display-info", "--pedantic", "--fail-on", "error,warning", deb])
    findings = [line for line in checked.stdout.splitlines() if re.match(r"[A-Z]: \S+: \S+", line)]
    if checked.returncode != 0 or findings:
        failures.append(f"lintian on the downstream package: {findings} {checked.stderr.strip()}")
    else:
        print(f"downstream package: Depends: {depends}; lintian says nothing")
    return failures


# --- manual pages


def rendered(page):
    """The page as man shows it, and what man said besides."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    shown = run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env)
    return shown.returncode, shown.stdout, shown.stderr


def sections(text):
    """Section name -> its text, from a page as man renders it, in order."""
    parts, name = {}, None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line):
            name = line
            parts[name] = ""
        elif name:
            parts[name] += line + "\n"
    return parts


def subsections(text):
    """The subsection headings of a section's text (indented by three)."""
    return re.findall(r"^   (\S.*)$", text, re.M)


# The sections of man-pages(7), in its order; a page's own would be
# subsections of these.
MAN_PAGES_ORDER = ["NAME", "LIBRARY", "SYNOPSIS", "CONFIGURATION", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                   "RETURN VALUE", "ERRORS", "ENVIRONMENT", "FILES", "VERSIONS", "ATTRIBUTES", "STANDARDS", "NOTES",
                   "CAVEATS", "BUGS", "EXAMPLES", "AUTHORS", "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"]


def source_literals(source, pattern):
    """String literals of the programs' sources (not the tests') that match `pattern`."""
    found = set()
    for top in ("vastel", "platform", "lornic"):
        for d, dirs, names in os.walk(os.path.join(source, top)):
            dirs[:] = [x for x in dirs if x != "tests"]
            for n in names:
                if n.endswith((".cpp", ".h")):
                    found |= set(re.findall(pattern, open(os.path.join(d, n), encoding="utf-8").read()))
    return found


def check_man(release):
    failures = []
    if not shutil.which("man"):
        return ["no man (scripts/deps.sh build installs man-db)"]
    variables = source_literals(release.source, r'getenv\("(\w+)"\)')
    files = source_literals(release.source, r'"((?:/[\w.]+)*/?[A-Za-z]\w*\.(?:ini|cfg|bkp|log|Chd|key))"')
    headers = {"vastel": f"Velmora {release.version}", "securinf_writer": f"Velmora {release.version}",
               "lornicctl": f"LornicLib {release.lornic}"}
    for program, package in PAGES.items():
        page = os.path.join(release.root, "usr/share/man/man1", f"{program}.1.gz")
        if not os.path.exists(page):
            failures.append(f"{package} has no manual page {program}(1)")
            continue
        status, text, said = rendered(page)
        if status != 0 or said or not text:
            failures.append(f"man -l {program}.1.gz: status {status}, said {said!r}")
            continue
        parts = sections(text)
        required = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES",
                    "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"]
        positions = [MAN_PAGES_ORDER.index(p) if p in MAN_PAGES_ORDER else -1 for p in parts]
        if -1 in positions or positions != sorted(positions):
            failures.append(f"{program}(1) has the sections {list(parts)}: not those of man-pages(7) in its order")
        missing = [s for s in required if s not in parts]
        if missing:
            failures.append(f"{program}(1) has no section {missing}")
            continue
        # The page's own headings are subsections of DESCRIPTION.
        own = {"vastel": ["Wine", "The terminal", "Keys", "The line form", "Signals"]}.get(program, [])
        if subsections(parts["DESCRIPTION"]) != own:
            failures.append(f"{program}(1)'s DESCRIPTION has the subsections {subsections(parts['DESCRIPTION'])}")
        if BUGS not in parts["REPORTING BUGS"]:
            failures.append(f"{program}(1) does not say where to report bugs")
        if not re.match(rf"\s*{re.escape(program)} \\?- ", parts["NAME"]):
            failures.append(f"{program}(1)'s NAME is {parts['NAME']!r}")
        if headers[program] not in text.splitlines()[-1]:
            failures.append(f"{program}(1) does not show {headers[program]!r} at its foot")
        # Each option that --help names.
        usage = run([release.program(program), "--help"], env=release.environment()).stdout
        for option in sorted(set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", usage))):
            if not re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", text):
                failures.append(f"{program}(1) does not name its option {option}")
        # Each environment variable and file name the program's code holds:
        # the binary, and for lornicctl the library it runs on.
        binaries = [release.program(program)]
        if program == "lornicctl":
            binaries += glob.glob(os.path.join(release.libdir, "liblornic.so.*.*"))
        code = b"".join(open(b, "rb").read() for b in binaries)
        for variable in sorted(variables - UNUSED.get(program, set())):
            if variable.encode() + b"\0" in code and not re.search(rf"\b{variable}\b", parts["ENVIRONMENT"]):
                failures.append(f"{program}(1) does not name the environment variable {variable} in ENVIRONMENT")
        for name in sorted(files):
            if name.encode() in code and name not in parts["FILES"]:
                failures.append(f"{program}(1) does not name the file {name} in FILES")
        print(f"{program}(1): renders without a warning, {len(text.splitlines())} lines")
    # The library's page, in liblornic-dev: the sections of a library
    # function's page, every function of the C interface named, and the
    # environment variables the library reads.
    page = os.path.join(release.root, "usr/share/man/man3/lornic.3.gz")
    status, text, said = rendered(page) if os.path.exists(page) else (1, "", "no page")
    parts = sections(text)
    positions = [MAN_PAGES_ORDER.index(p) if p in MAN_PAGES_ORDER else -1 for p in parts]
    if status != 0 or said or not text:
        failures.append(f"man -l lornic.3.gz: status {status}, said {said!r}")
    elif -1 in positions or positions != sorted(positions) or not {"NAME", "LIBRARY", "SYNOPSIS", "RETURN VALUE",
                                                                      "ERRORS", "EXAMPLES"} <= set(parts):
        failures.append(f"lornic(3) has the sections {list(parts)}")
    else:
        header = open(os.path.join(release.root, "usr/include/lornic/Lornic_c.h")).read()
        for function in sorted(set(re.findall(r"LORNIC_CALL (Lornic\w+)\(", header))):
            if function not in re.sub(r"[\u2010-]\n\s*", "", text):  # hyphenated at a line's end
                failures.append(f"lornic(3) does not name {function}")
        for error in re.findall(r"(LornicError\w+) = ", header):
            if error not in parts["ERRORS"]:
                failures.append(f"lornic(3) does not name {error} in ERRORS")
        library = b"".join(open(b, "rb").read() for b in glob.glob(os.path.join(release.libdir, "liblornic.so.*.*")))
        for variable in sorted(variables):
            if variable.encode() + b"\0" in library and variable not in parts.get("ENVIRONMENT", ""):
                failures.append(f"lornic(3) does not name the environment variable {variable}")
        print(f"lornic(3): renders without a warning, {len(text.splitlines())} lines")
    return failures


def main():
    kind, build, source = sys.argv[1:4]
    checks = {"contents": [check_fields, check_files, check_binaries, check_documents, check_programs,
                           check_machine_key, check_development],
              "lintian": [check_lintian, check_downstream], "man": [check_man]}[kind]
    with tempfile.TemporaryDirectory() as work:
        release = Release(build, source, work)
        failures = []
        for check in checks:
            failures += check(release)
        for f in failures:
            print(f"FAIL: {f}")
        if not failures:
            print(f"{', '.join(sorted(os.path.basename(d) for d in release.debs.values()))}: {kind} as it must be")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
