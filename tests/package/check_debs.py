#!/usr/bin/env python3
"""Makes the Debian packages of a build with cpack, afresh, and checks them.

  check_debs.py contents BUILD_DIR SOURCE_DIR
  check_debs.py lintian BUILD_DIR SOURCE_DIR
  check_debs.py man BUILD_DIR SOURCE_DIR

contents: the four packages (vastel, liblornic3, liblornic-dev, lornicctl),
  each with the version of Vastel's version block, the source velmora, the
  project's maintainer address, its dependencies (the purge utility none on
  the sound system), the files it must hold and no others, its copyright
  file (no licence chosen) and its changelog; together they hold everything
  the build installs. The programs run from the unpacked packages as they
  would installed (lornicctl finding the audio layer, --help and --version,
  an argument vastel does not take refused before anything is touched), and
  a program builds against liblornic-dev with pkg-config and runs.
lintian: Debian's lintian finds no error and no warning in any package.
man: each manual page renders with `man -l` without a warning, has the
  sections it must, shows the version, and names every option of --help,
  every file name and every environment variable that the program's code
  holds.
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

PACKAGES = ("vastel", "liblornic3", "liblornic-dev", "lornicctl")
# The Windows helper vastel runs under Wine to hold the guard in a prefix.
HELPER = "usr/libexec/vastel/vastel-guard.exe"
MAINTAINER = "Velmora developers <developers@velmora.invalid>"
PAGES = {"vastel": "vastel", "securinf_writer": "vastel", "lornicctl": "lornicctl"}
# Names a program's binary holds without ever using them: the platform
# layer's file of named mutexes comes along with its critical sections (and
# with it what holds the guard in a Wine prefix), and securinf_writer's
# paths are the current directory's, never one with a drive letter, which
# the Wine prefix would resolve.
UNUSED = {"securinf_writer": {"VELMORA_MUTEX_DIR", "WINEPREFIX", "HOME", "PATH", "PWD", "TMPDIR",
                               "VELMORA_GUARD_HELPER", "VELMORA_GUARD_TIMEOUT_MS"}}


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


class Release:
    def __init__(self, build, source, work):
        self.build, self.source, self.work = build, source, work
        self.version = file_version(f"{source}/vastel/resources/Vastel.rc")
        self.lornic = file_version(f"{source}/lornic/Lornic.rc")
        self.arch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], check=True).stdout.strip()
        out = os.path.join(work, "out")
        made = run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out,
                    "-D", f"CPACK_OUTPUT_FILE_PREFIX={out}"])
        if made.returncode != 0:
            raise SystemExit(f"cpack failed:\n{made.stdout}{made.stderr}")
        self.debs = {}
        for path in sorted(glob.glob(os.path.join(out, "*.deb"))):
            self.debs[self.field(path, "Package")] = path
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
        return [f"cpack made {sorted(release.debs)}, not {sorted(PACKAGES)}"]
    for package, deb in release.debs.items():
        arch = release.field(deb, "Architecture")
        if os.path.basename(deb) != f"{package}_{release.version}_{arch}.deb":
            failures.append(f"{os.path.basename(deb)}: not named {package}_{release.version}_{arch}.deb")
        for name, wanted in (("Version", release.version), ("Source", "velmora"), ("Maintainer", MAINTAINER)):
            if release.field(deb, name) != wanted:
                failures.append(f"{package}: {name} {release.field(deb, name)!r}, not {wanted!r}")
    depends = {p: release.field(d, "Depends") for p, d in release.debs.items()}
    needs = {
        "vastel": ["libstdc++6", "libsodium23", "libncursesw6"],
        "liblornic3": ["libstdc++6", "libsodium23", "libpulse0", "libasound2"],
        "lornicctl": [f"liblornic3 (= {release.version})"],
        "liblornic-dev": [f"liblornic3 (= {release.version})"],
    }
    for package, names in needs.items():
        for name in names:
            if name not in depends[package]:
                failures.append(f"{package} does not depend on {name}: {depends[package]!r}")
    # The purge utility brings in no sound system and no LornicLib.
    for name in ("libpulse0", "libasound2", "liblornic3"):
        if name in depends["vastel"]:
            failures.append(f"vastel depends on {name}: {depends['vastel']!r}")
    # dpkg learns the library through its trigger; shlibs names the package
    # a program built against it needs.
    control = os.path.join(release.work, "control")
    subprocess.run(["dpkg-deb", "-e", release.debs["liblornic3"], control], check=True)
    shlibs = open(os.path.join(control, "shlibs")).read().strip() if os.path.exists(f"{control}/shlibs") else ""
    if shlibs != f"liblornic 3 liblornic3 (>= {release.version})":
        failures.append(f"liblornic3's shlibs file says {shlibs!r}")
    return failures


def check_files(release):
    failures = []
    arch, lib = release.arch, f"usr/lib/{release.arch}"
    headers = {f"usr/include/lornic/{os.path.basename(h)}"
               for h in glob.glob(f"{release.source}/lornic/include/lornic/*.h")}
    docs = lambda package, *more: {f"usr/share/doc/{package}/{n}" for n in ("copyright", "changelog.gz", *more)}
    wanted = {
        "vastel": {"usr/bin/vastel", "usr/bin/securinf_writer", "usr/share/man/man1/vastel.1.gz",
                   "usr/share/man/man1/securinf_writer.1.gz", HELPER} | docs("vastel", "README.md"),
        "liblornic3": {f"{lib}/liblornic.so.3", f"{lib}/liblornic.so.{release.lornic}",
                       f"{lib}/lornic/libplatform_audio.so"} | docs("liblornic3"),
        "liblornic-dev": headers | {f"{lib}/liblornic.so", f"{lib}/pkgconfig/lornic.pc"} | docs("liblornic-dev"),
        "lornicctl": {"usr/bin/lornicctl", "usr/share/man/man1/lornicctl.1.gz"} | docs("lornicctl"),
    }
    everything = set()
    for package, paths in wanted.items():
        have = release.files(package)
        everything |= have
        # The platform headers the public ones include come along (found by the compiler).
        extra = {p for p in have - paths if not (package == "liblornic-dev" and
                                                  re.fullmatch(r"usr/include/lornic/platform/\w+\.h", p))}
        if paths - have:
            failures.append(f"{package} lacks {sorted(paths - have)}")
        if extra:
            failures.append(f"{package} holds {sorted(extra)} besides what it must")
    links = {f"{lib}/liblornic.so.3": f"liblornic.so.{release.lornic}", f"{lib}/liblornic.so": "liblornic.so.3"}
    for link, target in links.items():
        path = os.path.join(release.root, link)
        if not os.path.islink(path) or os.readlink(path) != target:
            failures.append(f"{link} is no link to {target}")
    # Nothing the build installs is left out of the packages.
    staged = os.path.join(release.work, "installed")
    run(["cmake", "--install", release.build, "--prefix", staged + "/usr"], check=True)
    installed = {os.path.relpath(os.path.join(d, n), staged) for d, _, names in os.walk(staged) for n in names}
    if installed - everything:
        failures.append(f"installed but in no package: {sorted(installed - everything)}")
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
    versions = {"vastel": f"vastel (Velmora) {release.version}",
                "securinf_writer": f"securinf_writer (Velmora) {release.version}",
                "lornicctl": f"lornicctl (LornicLib) {release.lornic}"}
    empty = os.path.join(release.work, "empty")
    os.makedirs(empty)
    for name, line in versions.items():
        version = run([release.program(name), "--version"], env=env, cwd=empty)
        if version.returncode != 0 or version.stdout != line + "\n":
            failures.append(f"{name} --version: {version.returncode} {version.stdout!r} {version.stderr!r}")
        for option in ("--help", "-h"):
            usage = run([release.program(name), option], env=env, cwd=empty)
            if usage.returncode != 0 or not usage.stdout.lower().startswith("usage:") or \
                    f"{name}(1)" not in usage.stdout:
                failures.append(f"{name} {option}: {usage.returncode} {usage.stdout!r} {usage.stderr!r}")
    # A --help that could not be written is no success.
    with open("/dev/full", "w") as full:
        for name in ("vastel", "securinf_writer"):
            status = subprocess.run([release.program(name), "--help"], env=env, cwd=empty, stdout=full,
                                    stderr=subprocess.DEVNULL).returncode
            if status != 1:
                failures.append(f"{name} --help >/dev/full ended with {status}, not 1")
    # vastel takes no arguments: one it does not take ends it before it
    # looks for its files (no log, no error box), with status 2.
    for argument in ("--hepl", "korvo.ini", "-"):
        refused = run([release.program("vastel"), argument], env=env, cwd=empty, stdin=subprocess.DEVNULL)
        if refused.returncode != 2 or f'"{argument}"' not in refused.stderr or refused.stdout or os.listdir(empty):
            failures.append(f"vastel {argument}: {refused.returncode} {refused.stdout!r} {refused.stderr!r}, "
                            f"left {os.listdir(empty)}")
    # securinf_writer's arguments stay its own: a password may look like an option.
    env_key = dict(env, VELMORA_MACHINE_KEY=os.path.join(release.work, "machine.key"))
    wrote = run([release.program("securinf_writer"), "--help", "-h", "0"], env=env_key, cwd=empty)
    if wrote.returncode != 0 or not os.path.exists(os.path.join(empty, "SecurInf.cfg")):
        failures.append(f"securinf_writer --help -h 0: {wrote.returncode} {wrote.stderr!r}")
    failures += check_helper_found(release, env)
    # The library finds its audio layer where the package puts it.
    library = os.path.join(release.libdir, f"liblornic.so.{release.lornic}")
    ldd = run(["ldd", library]).stdout
    if not re.search(r"libplatform_audio\.so => " + re.escape(release.root), ldd):
        failures.append(f"liblornic does not find its audio layer in the package: {ldd}")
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


CONSUMER = r"""
#include <lornic/Lornic.h>
#include <cstdio>

int main() {
  CLornic lornic;
  LPWSTR id = nullptr;
  STStereoLevel level = {};
  int found = lornic.GetRecordingDeviceEndpointID(0, &id);
  if (id) CoTaskMemFree(id);
  std::printf("%u %u %d %d\n", waveInGetNumDevs(), waveOutGetNumDevs(), found, lornic.GetPlaybackVolume(0, &level));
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
    program = os.path.join(release.work, "consumer")
    built = run(["c++", "-std=c++17", source, "-o", program, *flags.stdout.split()])
    if built.returncode != 0:
        return failures + [f"a program does not build against liblornic-dev: {built.stderr}"]
    ran = run([program], env=release.environment())
    if ran.returncode != 0 or ran.stdout != "0 0 -1 -1\n":
        failures.append(f"the program built against liblornic-dev: {ran.returncode} {ran.stdout!r} {ran.stderr!r}")
    return failures


# --- lintian


def check_lintian(release):
    failures = []
    if not shutil.which("lintian"):
        return ["no lintian (scripts/deps.sh build installs it)"]
    if set(release.debs) != set(PACKAGES):
        failures.append(f"cpack made {sorted(release.debs)}, not {sorted(PACKAGES)}")
    for package, deb in sorted(release.debs.items()):
        # Informational tags are shown too; errors and warnings fail.
        checked = run(["lintian", "--display-info", "--fail-on", "error,warning", deb])
        findings = [line for line in checked.stdout.splitlines() if re.match(r"[A-Z]: ", line)]
        for line in findings:
            print(line)
        bad = [line for line in findings if line.startswith(("E: ", "W: "))]
        if checked.returncode != 0 or bad:
            failures.append(f"lintian finds {len(bad)} error(s) and warning(s) in {package} "
                            f"(exit status {checked.returncode}) {checked.stderr.strip()}")
        else:
            print(f"{os.path.basename(deb)}: lintian finds no error and no warning")
    return failures


# --- manual pages


def rendered(page):
    """The page as man shows it, and what man said besides."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    shown = run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env)
    return shown.returncode, shown.stdout, shown.stderr


def sections(text):
    """Section name -> its text, from a page as man renders it."""
    parts, name = {}, None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line):
            name = line
            parts[name] = ""
        elif name:
            parts[name] += line + "\n"
    return parts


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
        required = ["NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "ENVIRONMENT", "EXIT STATUS", "SEE ALSO"]
        if program == "vastel":
            required += ["KEYS", "SIGNALS"]
        missing = [s for s in required if s not in parts]
        if missing:
            failures.append(f"{program}(1) has no section {missing}")
            continue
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
            binaries += glob.glob(os.path.join(release.libdir, "lornic", "*.so"))
        code = b"".join(open(b, "rb").read() for b in binaries)
        for variable in sorted(variables - UNUSED.get(program, set())):
            if variable.encode() + b"\0" in code and not re.search(rf"\b{variable}\b", parts["ENVIRONMENT"]):
                failures.append(f"{program}(1) does not name the environment variable {variable} in ENVIRONMENT")
        for name in sorted(files):
            if name.encode() in code and name not in parts["FILES"]:
                failures.append(f"{program}(1) does not name the file {name} in FILES")
        print(f"{program}(1): renders without a warning, {len(text.splitlines())} lines")
    return failures


def main():
    kind, build, source = sys.argv[1:4]
    checks = {"contents": [check_fields, check_files, check_documents, check_programs, check_development],
              "lintian": [check_lintian], "man": [check_man]}[kind]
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
