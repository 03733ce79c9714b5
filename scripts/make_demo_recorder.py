#!/usr/bin/env python3
"""Makes a demo recorder directory: the recorder's korvo.ini with three
channels, each holding volumes in its channel and Ext directories, a channel
information file, a display name and reserve files, and the recorder's log
directory. The security file is written by the project's own tool (see
scripts/demo.sh).

  make_demo_recorder.py DIRECTORY
"""

import os
import struct
import sys


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def volume_bytes(size, seed):
    # Stands in for recorded sound: nobody reads it, its length counts.
    return bytes((i * 31 + seed) & 0xFF for i in range(size))


def inform(count, last, record):
    stamp = struct.pack("<7H", 2026, 12, 1, 18, 30, 0, 0)
    return b"KCHI\x02\x00" + struct.pack("<iii", count, last, record) + bytes(32) + stamp + stamp


CHANNELS = [
    # display name, volumes (first, last), bytes of each .wdb, reserve files
    ("Студия А", (12, 17), 3 * 1024 * 1024, [("Reserv0.space", 200_000_000)]),
    ("Студия Б", (1, 4), 1024 * 1024, [("Reserv0.space", 1_000_000_000), ("Reserv1.space", 50_000_000)]),
    ("Эфир", (40, 41), 512 * 1024, []),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    os.makedirs(os.path.join(root, "Logs"), exist_ok=True)
    lines = ["; Korvo recorder settings", "[Main]", f"Channels={len(CHANNELS)}", 'MainLogFile="Logs\\Korvo.log"']
    for index, (name, (first, last), size, reserves) in enumerate(CHANNELS):
        lines.append(f'ChannelPath[{index}]="Channels\\Ch{index}\\"')
        channel = os.path.join(root, "Channels", f"Ch{index}")
        prefix = f"Ch{index}Vol"
        write(os.path.join(channel, "Name.Chd"), name.encode("cp1251"))
        write(os.path.join(channel, "ChannelInform.Chd"), inform(last - first + 1, last, 100 + 25 * (last - first)))
        for number in range(first, last + 1):
            write(os.path.join(channel, f"{prefix}{number}.wdb"), volume_bytes(size, number))
            write(os.path.join(channel, f"{prefix}{number}.idx"), volume_bytes(22 * 25, number))
            write(os.path.join(channel, "Ext", f"{prefix}{number}.edx"), volume_bytes(16 * 25, number))
            write(os.path.join(channel, "Ext", f"{prefix}{number}.edb"), volume_bytes(size // 8, number))
        for reserve, length in reserves:
            path = os.path.join(channel, "reserv", reserve)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.truncate(length)
        os.makedirs(os.path.join(channel, "reserv"), exist_ok=True)
    # The recorder writes its INI file in Windows-1251 with CR LF line ends.
    write(os.path.join(root, "korvo.ini"), "".join(line + "\r\n" for line in lines).encode("cp1251"))
    with open(os.path.join(root, "Logs", "Korvo.log"), "wb") as f:
        f.write("[01-12-2026  18:30.00]..000]  Korvo остановлен\r\n".encode("cp1251"))


if __name__ == "__main__":
    main()
