#!/usr/bin/env python3
"""Makes the Windows zip of a build with cpack and checks what is in it
(the Debian packages are check_debs.py's).

  check_package.py zip BUILD_DIR SOURCE_DIR OBJDUMP

The Windows zip holds Vastel.exe, Lornic.dll, securinf_writer.exe and a
text on where each goes naming both versions, and the zipped programs still
load on Windows XP SP3 (check_pe.py).
"""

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


def check_zip(package, source, objdump, work):
    failures = []
    vastel, lornic = file_version(f"{source}/vastel/resources/Vastel.rc"), file_version(f"{source}/lornic/Lornic.rc")
    folder = f"Vastel-{vastel}-win32"
    if os.path.basename(package) != folder + ".zip":
        failures.append(f"zip named {os.path.basename(package)}, not {folder}.zip")
    with zipfile.ZipFile(package) as z:
        names = {n.split("/", 1)[1] for n in z.namelist() if n.startswith(folder + "/")}
        if names != {"Vastel.exe", "Lornic.dll", "securinf_writer.exe", "ReadMe.txt"}:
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
    check_pe = os.path.join(source, "tests", "wine", "check_pe.py")
    for name, subsystem in (("Vastel.exe", "gui"), ("securinf_writer.exe", "console")):
        pe = subprocess.run([sys.executable, check_pe, objdump, os.path.join(work, folder, name), "--machine", "i386",
                             "--subsystem", subsystem, "--windows", "XP_SP3"], capture_output=True, text=True)
        if pe.returncode != 0:
            failures.append(pe.stdout.strip())
    return failures


def main():
    build, source = sys.argv[2:4]
    with tempfile.TemporaryDirectory() as work:
        packages = make_package(build, os.path.join(work, "out"))
        if len(packages) != 1:
            print(f"cpack made {packages}")
            return 1
        package = packages[0]
        failures = check_zip(package, source, sys.argv[4], work)
        for f in failures:
            print(f"{os.path.basename(package)}: {f}")
        if not failures:
            print(f"{os.path.basename(package)}: holds what it must")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
