#!/usr/bin/env python3
"""Checks, from the files alone, that programs of other compilers find in
Lornic.dll every name they import from it, and that the Windows kit's
Lornic.def lists exactly what the DLL exports:

  check_lornic_imports.py OBJDUMP LORNIC.DLL KIT.DEF
      --gcc CALLER.EXE --msvc CALLER.EXE --c CALLER.EXE [--c CALLER.EXE]

--gcc: a program mingw-w64 built against CLornic (GCC's names);
--msvc: one built for Microsoft's ABI that calls every member of CLornic
and the unit's entry points, so it must import every Microsoft name;
--c: programs that call every function of the C interface.

Wine starts a program whose imports are missing and fails only when one is
called, so what the loader would refuse is checked here.
"""

import argparse
import os
import re
import subprocess
import sys


def dump(objdump, path):
    # objdump speaks the locale's language; what is parsed here is its English.
    return subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True,
                          env=dict(os.environ, LC_ALL="C", LANGUAGE="C")).stdout


def exports(objdump, dll):
    text = dump(objdump, dll)
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) < 2:
        return set()
    names = set()
    for line in table[1].splitlines()[1:]:
        match = re.match(r"\s+\[\s*\d+\]\s+(\S+)$", line)
        if not match:
            break
        names.add(match.group(1))
    return names


def imports(objdump, exe, dll_name):
    """The names `exe` imports from `dll_name` (case-insensitive)."""
    names, inside = set(), False
    for line in dump(objdump, exe).splitlines():
        match = re.match(r"\s+DLL Name: (\S+)", line)
        if match:
            inside = match.group(1).lower() == dll_name.lower()
            continue
        if inside:
            entry = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
            if entry:
                names.add(entry.group(1))
            elif line.strip() == "":
                inside = False
    return names


def def_names(path):
    """The export names of a module definition file, as the DLL shows them:
    __stdcall names are imported with --kill-at, without their @ part."""
    names, inside = set(), False
    for line in open(path, encoding="ascii"):
        line = line.split(";", 1)[0].strip()
        if not line:
            continue
        if line.upper() == "EXPORTS":
            inside = True
            continue
        if inside:
            name = line.split()[0]
            if not name.startswith("?"):
                name = re.sub(r"@\d+$", "", name)
            names.add(name)
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("objdump")
    parser.add_argument("dll")
    parser.add_argument("kit_def")
    parser.add_argument("--gcc", action="append", default=[])
    parser.add_argument("--msvc", action="append", default=[])
    parser.add_argument("--c", action="append", default=[])
    args = parser.parse_args()
    failures = []
    exported = exports(args.objdump, args.dll)
    if not exported:
        failures.append("the DLL exports nothing")
    listed = def_names(args.kit_def)
    for name in sorted(listed - exported):
        failures.append(f"{os.path.basename(args.kit_def)} lists {name}, which the DLL does not export")
    for name in sorted(exported - listed):
        failures.append(f"the DLL exports {name}, which {os.path.basename(args.kit_def)} does not list")

    microsoft = {n for n in exported if n.startswith("?")}
    c_names = {n for n in exported if n.startswith("Lornic")}
    if len(microsoft) < 30 or len(c_names) < 29:
        failures.append(f"too few exports: {len(microsoft)} Microsoft names, {len(c_names)} C functions")
    dll_name = os.path.basename(args.dll)
    for kind, callers in (("gcc", args.gcc), ("msvc", args.msvc), ("c", args.c)):
        for caller in callers:
            wanted = imports(args.objdump, caller, dll_name)
            label = os.path.basename(caller)
            if not wanted:
                failures.append(f"{label} imports nothing from {dll_name}")
            for name in sorted(wanted - exported):
                failures.append(f"{label} imports {name}, which {dll_name} does not export")
            # The callers that call everything import everything of theirs.
            expected = {"msvc": microsoft, "c": c_names}.get(kind)
            if expected is not None:
                for name in sorted(expected - wanted):
                    failures.append(f"{label} does not import {name}: it calls every method, and needs it")

    for failure in failures:
        print(failure)
    if not failures:
        print(f"{len(exported)} exports, every import of {len(args.gcc) + len(args.msvc) + len(args.c)} callers found")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
