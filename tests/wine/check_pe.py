#!/usr/bin/env python3
"""Checks what a built Windows binary is, without running it: the machine,
the PE32 format, the subsystem, that it imports only DLLs every Windows
has (the runtime is linked in), and the resources it must carry, read as
Windows reads them (python3-pefile): the execution level its manifest asks
for, and the strings of its version block.

  check_pe.py OBJDUMP FILE --machine i386|x86-64 --subsystem gui|console|dll
              [--resource TYPE[:NAME]]... [--execution-level LEVEL]
              [--version-string NAME=VALUE]...
"""

import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

try:
    import pefile
except ImportError:
    # Debian's python3-pefile (scripts/deps.sh all), for a Python that is
    # not Debian's own (one of pyenv's, say): the module is plain Python.
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "comctl32.dll", "msvcrt.dll", "gdi32.dll", "advapi32.dll",
               "ole32.dll", "crypt32.dll", "winmm.dll", "oleaut32.dll", "shell32.dll"}
SUBSYSTEMS = {"gui": "(Windows GUI)", "console": "(Windows CUI)"}
RESOURCE_TYPES = {"icon": 3, "dialog": 5, "group_icon": 14, "version": 16, "manifest": 24}
WINDOWS_VERSIONS = ["2000", "XP", "XP_SP1", "XP_SP2", "XP_SP3", "Vista", "7", "8", "8.1", "10"]
IMPORTS_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows_imports.txt")


def imports(dump):
    """{(dll in lower case, function)} of objdump's import tables; an import
    by ordinal is named "#N"."""
    found = set()
    section = dump.split("The Import Tables", 1)[1] if "The Import Tables" in dump else ""
    dll = None
    for line in section.splitlines():
        if line.startswith("The "):
            break
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1).lower()
            continue
        m = re.match(r"\t[0-9a-f]+\t +(\d+)  (\S+)", line)
        if m and dll:
            found.add((dll, m.group(2)))
        elif dll and re.match(r"\t[0-9a-f]+\t +(\d+) +<none>", line):
            found.add((dll, "#" + re.match(r"\t[0-9a-f]+\t +(\d+)", line).group(1)))
    return found


def first_versions(path):
    """{(dll in lower case, function): first Windows version} of the table."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split() if not line.lstrip().startswith("#") else []
            if not fields:
                continue
            if len(fields) != 3 or fields[2] not in WINDOWS_VERSIONS:
                raise SystemExit(f"{path}:{number}: expected DLL FUNCTION VERSION (one of {WINDOWS_VERSIONS})")
            table[(fields[0].lower(), fields[1])] = fields[2]
    return table


def later_imports(found, table, windows):
    """Failures for the imports that are unknown to the table or first
    exported after the given Windows version."""
    failures = []
    for dll, function in sorted(found):
        version = table.get((dll, function))
        if version is None:
            failures.append(f"imports {dll}!{function}, which the table of first Windows versions lacks "
                            f"(look it up and add it to {os.path.basename(IMPORTS_TABLE)})")
        elif WINDOWS_VERSIONS.index(version) > WINDOWS_VERSIONS.index(windows):
            failures.append(f"imports {dll}!{function}, exported from Windows {version} on: "
                            f"on Windows {windows} the file would not load")
    return failures


def manifests(pe):
    """The texts of the file's RT_MANIFEST resources."""
    found = []
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in directory.entries if directory else []:
        if kind.id != RESOURCE_TYPES["manifest"]:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found.append(pe.get_data(data.OffsetToData, data.Size).decode("utf-8-sig"))
    return found


def execution_level_failures(pe, level):
    """What keeps the manifest from asking for `level` alone: Windows
    virtualizes the file system and the registry for a program whose
    manifest asks for no level."""
    texts = manifests(pe)
    if len(texts) != 1:
        return [f"{len(texts)} manifests, not one"]
    try:
        root = ElementTree.fromstring(texts[0])
    except ElementTree.ParseError as error:
        return [f"the manifest is no XML: {error}"]
    levels = [(e.get("level"), e.get("uiAccess")) for e in root.iter()
              if e.tag.endswith("}requestedExecutionLevel") or e.tag == "requestedExecutionLevel"]
    if levels != [(level, "false")]:
        return [f"the manifest asks for the execution levels {levels}, not {level} without uiAccess"]
    return []


def version_strings(pe):
    """{name: value} of the version block's string tables."""
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
    return strings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("objdump")
    parser.add_argument("file")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--subsystem", required=True)
    parser.add_argument("--resource", action="append", default=[])
    parser.add_argument("--windows", choices=WINDOWS_VERSIONS,
                        help="the oldest Windows the file must load on")
    parser.add_argument("--execution-level", help="the one execution level the manifest must ask for")
    parser.add_argument("--version-string", action="append", default=[],
                        help="NAME=VALUE: a string the version block must hold")
    args = parser.parse_args()

    # objdump speaks the locale's language; what is parsed here is its English.
    dump = subprocess.run([args.objdump, "-p", args.file], capture_output=True, text=True, check=True,
                          env=dict(os.environ, LC_ALL="C", LANGUAGE="C")).stdout
    failures = []
    fmt = "pei-i386" if args.machine == "i386" else "pei-x86-64"
    if f"file format {fmt}" not in dump:
        failures.append(f"not {fmt}")
    magic = "(PE32)" if args.machine == "i386" else "(PE32+)"
    if not re.search(r"^Magic\s+\S+\s+" + re.escape(magic), dump, re.M):
        failures.append(f"optional header is not {magic}")
    if args.subsystem in SUBSYSTEMS and not re.search(r"^Subsystem\s+\S+\s+" + re.escape(SUBSYSTEMS[args.subsystem]),
                                                       dump, re.M):
        failures.append(f"subsystem is not {args.subsystem}")
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
    if dlls - SYSTEM_DLLS:
        failures.append(f"imports DLLs that are not part of Windows: {sorted(dlls - SYSTEM_DLLS)}")

    # The resource directory: top-level entries are types, the next level
    # their names or ids.
    types = {}
    current = None
    for line in dump.splitlines():
        m = re.match(r"^[0-9a-f]+( +)Entry: (?:ID: (0x[0-9a-f]+)|name: \[[^\]]*\]: (\S+)), Value", line)
        if not m:
            continue
        depth = len(m.group(1))
        key = int(m.group(2), 16) if m.group(2) else m.group(3).upper()
        if depth == 3:
            current = key
            types.setdefault(current, set())
        elif depth == 5 and current is not None:
            types[current].add(key)
    for wanted in args.resource:
        kind, _, name = wanted.partition(":")
        number = RESOURCE_TYPES[kind]
        if number not in types:
            failures.append(f"no {kind} resource")
        elif name and name.upper() not in types[number] and not (name.isdigit() and int(name) in types[number]):
            failures.append(f"no {kind} resource named {name}")

    if args.execution_level or args.version_string:
        pe = pefile.PE(args.file)
        if args.execution_level:
            failures += execution_level_failures(pe, args.execution_level)
        strings = version_strings(pe)
        for wanted in args.version_string:
            name, _, value = wanted.partition("=")
            if strings.get(name) != value:
                failures.append(f"the version block's {name} is {strings.get(name)!r}, not {value!r}")

    found = imports(dump)
    if args.windows:
        failures += later_imports(found, first_versions(IMPORTS_TABLE), args.windows)

    for f in failures:
        print(f"{args.file}: {f}")
    if not failures:
        print(f"{args.file}: {fmt}, {args.subsystem}, imports {sorted(dlls)}, resources {args.resource}")
        if args.execution_level or args.version_string:
            print(f"{args.file}: manifest asks for {args.execution_level}; version block {args.version_string}")
        if args.windows:
            print(f"{args.file}: all {len(found)} imported functions are exported by Windows {args.windows}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
