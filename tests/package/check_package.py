#!/usr/bin/env python3
"""Makes the Windows zip of a build with cpack and checks what is in it
(the Debian packages are check_debs.py's).

  check_package.py zip BUILD_DIR SOURCE_DIR OBJDUMP --clang CLANG --lld-link LLD_LINK --cc MINGW_GCC
                   [--system-lib LIB]...

The Windows zip holds Vastel.exe, Lornic.dll, securinf_writer.exe and a
text on where each goes naming both versions, and the zipped programs still
load on Windows XP SP3 (check_pe.py). It is also a kit for building programs
against Lornic.dll: from its headers and import libraries alone, clang for
Microsoft's ABI with lld-link and no run-time library builds the callers of
the library's tests (CLornic in C++, the C interface in C), and mingw-w64's
gcc the C one; every name they import is one the zipped DLL exports, and the
zipped Lornic.def lists exactly those. Under Wine (scripts/wine-env.sh) the
Microsoft-ABI caller also runs beside the zipped DLL.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import zipfile


def file_version(script):
    """The "FileVersion" string of a resource script's version block."""
    with open(script, encoding="utf-8") as f:
        m = re.search(r'VALUE "FileVersion", "([0-9.]+)"', f.read())
    return m.group(1)


def make_package(build, out):
    subprocess.run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out,
                    "-D", f"CPACK_OUTPUT_FILE_PREFIX={out}"], check=True, capture_output=True, text=True)
    return [os.path.join(out, name) for name in os.listdir(out) if name.endswith((".deb", ".zip"))]


KIT = {"include/Lornic.h", "include/Lornic_c.h", "lib/Lornic.lib", "lib/libLornic.dll.a", "lib/Lornic.def",
       "lornic.py"}


def check_zip(package, source, tools, work):
    failures = []
    vastel, lornic = file_version(f"{source}/vastel/resources/Vastel.rc"), file_version(f"{source}/lornic/Lornic.rc")
    folder = f"Vastel-{vastel}-win32"
    if os.path.basename(package) != folder + ".zip":
        failures.append(f"zip named {os.path.basename(package)}, not {folder}.zip")
    with zipfile.ZipFile(package) as z:
        names = {n.split("/", 1)[1] for n in z.namelist() if n.startswith(folder + "/") and not n.endswith("/")}
        if names != {"Vastel.exe", "Lornic.dll", "securinf_writer.exe", "ReadMe.txt"} | KIT:
            return failures + [f"holds {sorted(z.namelist())}"]
        z.extractall(work)
    # Windows' own text editor wants CR LF line ends.
    text = open(os.path.join(work, folder, "ReadMe.txt"), encoding="ascii", newline="").read()
    if "\n" in text.replace("\r\n", ""):
        failures.append("ReadMe.txt has line ends other than CR LF")
    for name in ("Vastel.exe", "Lornic.dll", "securinf_writer.exe"):
        if f"\n{name}" not in text:
            failures.append(f"ReadMe.txt says nothing of where {name} goes")
    if f"Vastel {vastel}" not in text or f"LornicLib {lornic}" not in text:
        failures.append(f"ReadMe.txt does not name the versions {vastel} and {lornic}")
    for kit_file in sorted(KIT):
        if os.path.basename(kit_file) not in text:
            failures.append(f"ReadMe.txt says nothing of {kit_file}")
    check_pe = os.path.join(source, "tests", "wine", "check_pe.py")
    for name, subsystem in (("Vastel.exe", "gui"), ("securinf_writer.exe", "console")):
        pe = subprocess.run([sys.executable, check_pe, tools.objdump, os.path.join(work, folder, name), "--machine",
                             "i386", "--subsystem", subsystem, "--windows", "XP_SP3"], capture_output=True, text=True)
        if pe.returncode != 0:
            failures.append(pe.stdout.strip())
    return failures + check_kit(os.path.join(work, folder), source, tools, work)


def check_kit(unpacked, source, tools, work):
    """Programs built from the kit alone: their build, their imports, and
    under Wine a run of the Microsoft-ABI one."""
    failures = []
    tests = os.path.join(source, "lornic", "tests")
    include, lib = os.path.join(unpacked, "include"), os.path.join(unpacked, "lib")

    def build(what, command):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            failures.append(f"{what} does not build from the kit: {done.stdout}{done.stderr}".strip())
        return done.returncode == 0

    msvc = ["-target", "i686-pc-windows-msvc", "-O1", "-Wall", "-Wextra", "-Werror"]
    runtime = os.path.join(work, "no_runtime.obj")
    callers = {}
    if not build("no_runtime.c", [tools.clang] + msvc + ["-c", os.path.join(tests, "no_runtime.c"), "-o", runtime]):
        return failures
    for caller in ("abi_caller.cpp", "c_caller.c"):
        name = os.path.splitext(caller)[0] + "_msvc"
        obj, exe = os.path.join(work, name + ".obj"), os.path.join(work, name + ".exe")
        if build(f"{caller} for Microsoft's ABI",
                 [tools.clang] + msvc + ["-fno-exceptions", "-I", include, "-c", os.path.join(tests, caller), "-o",
                                         obj]) and \
           build(f"{caller} for Microsoft's ABI, linked",
                 [tools.lld_link, "/nologo", "/nodefaultlib", "/safeseh:no", "/entry:CallerEntry",
                  "/subsystem:console", f"/out:{exe}", obj, runtime, os.path.join(lib, "Lornic.lib")] +
                 tools.system_libs):
            callers[name] = exe
    exe = os.path.join(work, "c_caller_gcc.exe")
    if build("c_caller.c by mingw-w64", [tools.cc, "-Wall", "-Wextra", "-Werror", "-I", include,
                                          os.path.join(tests, "c_caller.c"), "-o", exe, "-L", lib, "-lLornic",
                                          "-lwinmm", "-mconsole", "-static"]):
        callers["c_caller_gcc"] = exe
    if len(callers) != 3:
        return failures

    imports = subprocess.run([sys.executable, os.path.join(tests, "check_lornic_imports.py"), tools.objdump,
                              os.path.join(unpacked, "Lornic.dll"), os.path.join(lib, "Lornic.def"), "--msvc",
                              callers["abi_caller_msvc"], "--c", callers["c_caller_msvc"], "--c",
                              callers["c_caller_gcc"]], capture_output=True, text=True)
    if imports.returncode != 0:
        failures.append(f"imports of the kit's programs: {imports.stdout.strip()}")

    wine = os.environ.get("WINE")
    if wine:
        # Beside the zipped DLL, as a program of the suite finds it; no
        # sound server, so every index names no device.
        caller = os.path.join(unpacked, "abi_caller_msvc.exe")
        with open(callers["abi_caller_msvc"], "rb") as f, open(caller, "wb") as out:
            out.write(f.read())
        env = dict(os.environ, PULSE_SERVER=f"unix:{work}/nobody-listens")
        run = subprocess.run([wine, caller, "--setup=none"], capture_output=True, text=True, env=env, cwd=unpacked)
        if run.returncode != 0 or "all checks passed" not in run.stdout:
            failures.append(f"the kit's Microsoft-ABI program under Wine: exit {run.returncode}: {run.stdout}")
        os.remove(caller)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["zip"])
    parser.add_argument("build")
    parser.add_argument("source")
    parser.add_argument("objdump", nargs="?")
    parser.add_argument("--clang")
    parser.add_argument("--lld-link")
    parser.add_argument("--cc")
    parser.add_argument("--system-lib", dest="system_libs", action="append", default=[])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        packages = make_package(args.build, os.path.join(work, "out"))
        if len(packages) != 1:
            print(f"cpack made {packages}")
            return 1
        package = packages[0]
        failures = check_zip(package, args.source, args, work)
        for f in failures:
            print(f"{os.path.basename(package)}: {f}")
        if not failures:
            print(f"{os.path.basename(package)}: holds what it must")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
