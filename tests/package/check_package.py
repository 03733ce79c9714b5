#!/usr/bin/env python3
"""Makes the Windows zip of a build with cpack and checks what is in it
(the Debian packages are check_debs.py's).

  check_package.py zip BUILD_DIR SOURCE_DIR OBJDUMP --clang CLANG --lld-link LLD_LINK --cc MINGW_GCC
                   [--system-lib LIB]...

The Windows zip holds two folders. Programs: Vastel.exe, Lornic.dll,
securinf_writer.exe and a text on where each goes naming both versions; the
zipped programs still load on Windows XP SP3 and ask for no elevation and
no file virtualization (check_pe.py). Kit, for building programs against
Lornic.dll: from its headers and import libraries alone, clang for
Microsoft's ABI with lld-link and no run-time library builds the callers of
the library's tests (CLornic in C++, the C interface in C), and mingw-w64's
gcc the C one; every name they import is one the zipped DLL exports, and the
zipped Lornic.def lists exactly those. The commands of the kit's ReadMe.txt
are run as written, in the folder where it lies, on a program of the kind
it shows (the Microsoft compilers only as far as the compiler goes: their
run-time libraries are not here), and lornic.py loads the DLL beside it.
Under Wine (scripts/wine-env.sh) the Microsoft-ABI caller and the program
built by the ReadMe's mingw-w64 command also run beside the zipped DLL.
"""

import argparse
import os
import re
import shlex
import shutil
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


PROGRAMS = {"Vastel.exe", "Lornic.dll", "securinf_writer.exe", "ReadMe.txt"}
KIT = {"ReadMe.txt", "Lornic.dll", "include/Lornic.h", "include/Lornic_c.h", "lib/Lornic.lib", "lib/libLornic.dll.a",
       "lib/Lornic.def", "lornic.py"}


def readme(path, failures):
    """A ReadMe.txt's text; Windows' own text editor wants CR LF line ends."""
    text = open(path, encoding="ascii", newline="").read()
    if "\n" in text.replace("\r\n", ""):
        failures.append(f"{path}: line ends other than CR LF")
    return text.replace("\r\n", "\n")


def check_zip(package, source, tools, work):
    failures = []
    vastel, lornic = file_version(f"{source}/vastel/resources/Vastel.rc"), file_version(f"{source}/lornic/Lornic.rc")
    folder = f"Vastel-{vastel}-win32"
    if os.path.basename(package) != folder + ".zip":
        failures.append(f"zip named {os.path.basename(package)}, not {folder}.zip")
    with zipfile.ZipFile(package) as z:
        names = {n.split("/", 1)[1] for n in z.namelist() if n.startswith(folder + "/") and not n.endswith("/")}
        wanted = {f"Programs/{n}" for n in PROGRAMS} | {f"Kit/{n}" for n in KIT}
        if names != wanted:
            return failures + [f"holds {sorted(names)}, not {sorted(wanted)}"]
        z.extractall(work)
    programs, kit = os.path.join(work, folder, "Programs"), os.path.join(work, folder, "Kit")
    text = readme(os.path.join(programs, "ReadMe.txt"), failures)
    for name in ("Vastel.exe", "Lornic.dll", "securinf_writer.exe"):
        if f"\n{name}" not in text:
            failures.append(f"Programs\\ReadMe.txt says nothing of where {name} goes")
    if f"Vastel {vastel}" not in text or f"LornicLib {lornic}" not in text:
        failures.append(f"Programs\\ReadMe.txt does not name the versions {vastel} and {lornic}")
    kit_text = readme(os.path.join(kit, "ReadMe.txt"), failures)
    for kit_file in sorted(KIT - {"ReadMe.txt"}):
        if kit_file.replace("/", "\\") not in kit_text:
            failures.append(f"Kit\\ReadMe.txt says nothing of {kit_file}")
    if f"LornicLib {lornic}" not in kit_text:
        failures.append(f"Kit\\ReadMe.txt does not name the version {lornic}")
    with open(os.path.join(programs, "Lornic.dll"), "rb") as a, open(os.path.join(kit, "Lornic.dll"), "rb") as b:
        if a.read() != b.read():
            failures.append("Programs\\Lornic.dll and Kit\\Lornic.dll differ")
    check_pe = os.path.join(source, "tests", "wine", "check_pe.py")
    for name, subsystem in (("Vastel.exe", "gui"), ("securinf_writer.exe", "console")):
        pe = subprocess.run([sys.executable, check_pe, tools.objdump, os.path.join(programs, name), "--machine",
                             "i386", "--subsystem", subsystem, "--windows", "XP_SP3", "--execution-level", "asInvoker",
                             f"--version-string=FileVersion={vastel}", f"--version-string=OriginalFilename={name}"],
                            capture_output=True, text=True)
        if pe.returncode != 0:
            failures.append(pe.stdout.strip())
    failures += check_kit(kit, source, tools, work)
    return failures + check_readme_commands(kit, kit_text, tools, work)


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


# What the ReadMe's commands are run on where the ReadMe shows no program:
# for the Microsoft compilers, whose C library headers are not here, a
# program of the kit's headers alone; for mingw-w64's gcc a whole one.
HEADERS_ONLY = {"program.cpp": '#include "Lornic.h"\nint main() { CLornic lornic; return lornic.SetMute(0, 0); }\n',
                "program.c": '#include "Lornic_c.h"\nint main(void) { LornicConstructor(); return LornicSetMute(0, 0); }\n'}
C_PROGRAM = """#include <stdio.h>
#include "Lornic_c.h"

int main(void) {
  char name[128];
  LornicConstructor();
  if (LornicGetRecordingDeviceName(0, name, sizeof name) != 0) return 1;
  printf("recording device 0: %s\\n", name);
  return 0;
}
"""


def readme_commands(text):
    """The command lines of a ReadMe (indented by four, naming a tool), in order."""
    tools = ("cl ", "clang-cl ", "i686-w64-mingw32-g++ ", "i686-w64-mingw32-gcc ", "llvm-dlltool ",
             "i686-w64-mingw32-dlltool ", "python ")
    return [line.strip() for line in text.splitlines() if line.startswith("    ") and line.strip().startswith(tools)]


def readme_program(text, heading):
    """The program a ReadMe shows after a heading line, indented by four."""
    lines = text.split(heading + "\n", 1)[1].splitlines()
    body = []
    for line in lines:
        if line and not line.startswith("    "):
            break
        body.append(line[4:])
    return "\n".join(body).strip("\n") + "\n"


def check_readme_commands(kit, text, tools, work):
    """The kit's ReadMe.txt's commands run as written in the folder it lies
    in (a copy): paths with / for \\ on this machine, the Microsoft
    compilers through clang in their mode and only to the object file."""
    failures = []
    folder = os.path.join(work, "readme-kit")
    shutil.copytree(kit, folder)
    commands = readme_commands(text)
    if len(commands) < 8:
        return [f"Kit\\ReadMe.txt shows {len(commands)} commands: {commands}"]
    cpp = readme_program(text, "A program in C++:")
    dlltool = shutil.which("llvm-dlltool") or shutil.which("llvm-dlltool-14") or "/usr/lib/llvm-14/bin/llvm-dlltool"
    built = None
    for command in commands:
        words = [w.replace("\\", "/") for w in shlex.split(command.replace("\\", "/"))]
        tool, args = words[0], words[1:]
        source = next((w for w in args if w in ("program.cpp", "program.c")), None)
        for name in HEADERS_ONLY:
            if os.path.exists(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))
        if tool in ("cl", "clang-cl"):
            with open(os.path.join(folder, source), "w") as f:
                f.write(HEADERS_ONLY[source])
            run = [tools.clang, "--driver-mode=cl", "--target=i686-pc-windows-msvc", *args, "/c"]
            made = os.path.splitext(source)[0] + ".obj"
        elif tool.startswith("i686-w64-mingw32-g"):
            with open(os.path.join(folder, source), "w") as f:
                f.write(cpp if source == "program.cpp" else C_PROGRAM)
            compiler = tools.cc if tool.endswith("gcc") else re.sub(r"gcc(-[\w.]+)?$", r"g++\1", tools.cc)
            run, made = [compiler, *args], "program.exe"
        elif tool.endswith("dlltool"):
            run = [dlltool if tool == "llvm-dlltool" else tool, *args]
            made = args[args.index("-l") + 1]
        elif tool == "python":
            failures += check_python_command(folder, args)
            continue
        else:
            failures.append(f"Kit\\ReadMe.txt: a command of no tool known here: {command}")
            continue
        target = os.path.join(folder, made)
        if os.path.exists(target):
            os.remove(target)
        done = subprocess.run(run, cwd=folder, capture_output=True, text=True)
        if done.returncode != 0 or not os.path.exists(target) or os.path.getsize(target) == 0:
            failures.append(f"Kit\\ReadMe.txt: {command}: exit {done.returncode}, made no {made}: "
                            f"{done.stdout}{done.stderr}".strip())
        else:
            print(f"Kit\\ReadMe.txt: {command}: made {made}")
            if made == "program.exe" and source == "program.cpp":
                built = shutil.copy(target, os.path.join(folder, "readme_program.exe"))
    wine = os.environ.get("WINE")
    if built and wine:
        # Beside the kit's Lornic.dll; no sound server, so no device 0: the
        # program ends with 1 and prints nothing (a DLL not found ends it
        # otherwise).
        env = dict(os.environ, PULSE_SERVER=f"unix:{work}/nobody-listens")
        ran = subprocess.run([wine, built], cwd=folder, capture_output=True, text=True, env=env)
        if ran.returncode != 1 or ran.stdout:
            failures.append(f"the ReadMe's C++ program under Wine: exit {ran.returncode}: {ran.stdout}{ran.stderr}")
        else:
            print("the ReadMe's C++ program ran under Wine beside the kit's Lornic.dll: no device 0, exit 1")
    return failures


def check_python_command(folder, args):
    """lornic.py as Windows' Python runs it in the kit: it loads the
    Lornic.dll beside it by its full path (Python 3.8 and later search
    neither the current directory nor PATH). Windows' ctypes is stood in
    for; the library's calls are not made here."""
    record = os.path.join(folder, "loaded.txt")
    stand_in = (
        "import ctypes, sys\n"
        "sys.platform = 'win32'\n"
        "def WinDLL(path):\n"
        f"    open({record!r}, 'w').write(path)\n"
        "    raise OSError('stood in')\n"
        "ctypes.WinDLL = WinDLL\n"
        "sys.path.insert(0, '.')\n"
        f"sys.argv = {['lornic.py', *args[1:]]!r}\n"
        "import runpy\n"
        "runpy.run_path('lornic.py', run_name='__main__')\n")
    subprocess.run([sys.executable, "-c", stand_in], cwd=folder, capture_output=True, text=True)
    loaded = open(record).read() if os.path.exists(record) else None
    if loaded != os.path.join(folder, "Lornic.dll"):
        return [f"python {' '.join(args)} in the kit loads {loaded!r}, not the Lornic.dll beside it"]
    print(f"Kit\\ReadMe.txt: python {' '.join(args)}: loads the Lornic.dll beside lornic.py")
    return []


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
