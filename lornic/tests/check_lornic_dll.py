#!/usr/bin/env python3
"""Checks what a built Lornic.dll is, without running it: a PE DLL for the
machine, importing only system DLLs (the runtime is linked in), exporting
CLornic's methods and the unit's entry points, and carrying its version block
(US English, code page 1252) with the suite's strings.

  check_lornic_dll.py CHECK_PE OBJDUMP FILE --machine i386|x86-64 [check_pe.py's options]
"""

import argparse
import os
import struct
import subprocess
import sys

METHODS = [
    "Constructor", "Destructor", "GetRecordingDeviceEndpointID", "GetPlaybackDeviceEndpointID", "EndpointVolume",
    "GetVolume", "SetVolume", "GetRecordingLevel", "SetRecordingLevel", "GetPlaybackVolume", "SetPlaybackVolume",
    "EndpointMute", "GetMute", "SetMute", "GetPlaybackMute", "SetPlaybackMute", "EndpointAGC", "GetAGC", "SetAGC",
    "FindAllVolumeInterfaces", "GetRecordingGainInterface", "GetGain", "SetGain", "EndpointName",
    "GetRecordingDeviceName", "GetPlaybackDeviceName", "GetDefaultPlaybackDeviceName",
]
STRINGS = {
    "FileDescription": "Lornic support, classes library",
    "FileVersion": "3.76",
    "InternalName": "Lornic",
    "OriginalFilename": "Lornic.dll",
    "ProductName": "Velmora",
    "ProductVersion": "3.76 ",
}


def mangled(name):
    return f"_ZN7CLornic{len(name)}{name}E"


def export_addresses(path):
    """Every exported name of the PE file with the address (RVA) it leads
    to, read from the export directory itself."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<HxxxxxxxxxxxxH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    export_rva = struct.unpack_from("<I", data, directories)[0]
    table = []
    for i in range(sections):
        entry = optional + optional_size + 40 * i
        size, rva, _raw_size, raw = struct.unpack_from("<IIII", data, entry + 8)
        table.append((rva, size, raw))

    def offset(rva):
        for start, size, raw in table:
            if start <= rva < start + max(size, 1):
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} in no section")

    if not export_rva:
        return {}
    base = offset(export_rva)
    _base, functions, names, eat, npt, ordinals = struct.unpack_from("<IIIIII", data, base + 16)
    addresses = struct.unpack_from(f"<{functions}I", data, offset(eat))
    found = {}
    for i in range(names):
        name_rva = struct.unpack_from("<I", data, offset(npt) + 4 * i)[0]
        ordinal = struct.unpack_from("<H", data, offset(ordinals) + 2 * i)[0]
        start = offset(name_rva)
        name = data[start:data.index(b"\0", start)].decode("ascii")
        found[name] = addresses[ordinal]
    return found


def microsoft_partner(name):
    """The GCC name that must lead to the same code as a Microsoft name of
    CLornic's or of the unit's (none for the constructor, which Microsoft's
    ABI has give the object back and so has a function of its own)."""
    if name == "??1CLornic@@QAE@XZ":
        return "_ZN7CLornicD1Ev"
    for unit in ("Initialize", "Finalize"):
        if name.startswith(f"?{unit}@Lornicclass@@"):
            return f"_ZN11Lornicclass{len(unit)}{unit}Ev"
    if name.startswith("?") and "@CLornic@@" in name and not name.startswith("??"):
        return mangled(name[1:name.index("@")])
    return None


def read_block(data, offset):
    """One version-block node: (key, value bytes, children, end offset)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[pos:pos + value_bytes]
    pos = (pos + value_bytes + 3) & ~3
    children = []
    while pos < end:
        child = read_block(data, pos)
        children.append(child)
        pos = (child[3] + 3) & ~3
    return key, value, children, end


def version_block(path):
    data = open(path, "rb").read()
    start = data.find("VS_VERSION_INFO".encode("utf-16-le"))
    if start < 6:
        return None
    return read_block(data, start - 6)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check_pe")
    parser.add_argument("objdump")
    parser.add_argument("file")
    parser.add_argument("--machine", required=True)
    args, more = parser.parse_known_args()
    failures = []

    pe = subprocess.run([sys.executable, args.check_pe, args.objdump, args.file, "--machine", args.machine,
                         "--subsystem", "dll", "--resource", "version:1"] + more, capture_output=True, text=True)
    if pe.returncode != 0:
        failures.append(f"PE check: {pe.stdout.strip()} {pe.stderr.strip()}")

    # objdump speaks the locale's language; what is parsed here is its English.
    dump = subprocess.run([args.objdump, "-p", args.file], capture_output=True, text=True, check=True,
                          env=dict(os.environ, LC_ALL="C", LANGUAGE="C")).stdout
    if "Characteristics" in dump and "DLL" not in dump.split("Characteristics", 1)[1].split("\n\n", 1)[0]:
        failures.append("not flagged as a DLL")
    exports = dump.split("[Ordinal/Name Pointer] Table", 1)[-1] if "[Ordinal/Name Pointer] Table" in dump else ""
    for method in METHODS:
        if mangled(method) not in exports:
            failures.append(f"CLornic::{method} not exported")
    for entry in ("_ZN11Lornicclass10InitializeEv", "_ZN11Lornicclass8FinalizeEv"):
        if entry not in exports:
            failures.append(f"{entry} not exported")
    for ctor in ("_ZN7CLornicC1Ev", "_ZN7CLornicD1Ev"):
        if ctor not in exports:
            failures.append(f"{ctor} not exported")

    # Each Microsoft name leads to the very code of its method's GCC name:
    # not only are both exported, they are one function.
    addresses = export_addresses(args.file)
    paired = 0
    for name, address in sorted(addresses.items()):
        partner = microsoft_partner(name)
        if partner is None:
            continue
        gcc = [a for n, a in addresses.items() if n.startswith(partner) and microsoft_partner(n) is None]
        if len(gcc) != 1:
            failures.append(f"{name}: {len(gcc)} GCC names {partner}...")
        elif gcc[0] != address:
            failures.append(f"{name} leads to {address:#x}, its GCC name {partner}... to {gcc[0]:#x}")
        else:
            paired += 1
    if args.machine == "i386" and paired != len(METHODS) + 3:
        failures.append(f"{paired} Microsoft names paired with their GCC names, not {len(METHODS) + 3}")

    block = version_block(args.file)
    if block is None:
        failures.append("no version block")
    else:
        children = {c[0]: c for c in block[2]}
        tables = children.get("StringFileInfo", (None, None, []))[2]
        table = {t[0]: t for t in tables}.get("040904E4") or {t[0]: t for t in tables}.get("040904e4")
        if table is None:
            failures.append(f"no string table 040904E4 (found {[t[0] for t in tables]})")
        else:
            values = {s[0]: s[1].decode("utf-16-le").rstrip("\0") for s in table[2]}
            for key, expected in STRINGS.items():
                if values.get(key) != expected:
                    failures.append(f"{key} is {values.get(key)!r}, not {expected!r}")
        var = {c[0]: c for c in children.get("VarFileInfo", (None, None, []))[2]}
        translation = var.get("Translation")
        if translation is None or struct.unpack_from("<HH", translation[1]) != (0x0409, 1252):
            failures.append("translation is not US English, code page 1252")

    for failure in failures:
        print(f"{args.file}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
