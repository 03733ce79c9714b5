#!/usr/bin/env python3
"""LornicLib from Python, through its C interface (ctypes): the recording and
playback devices with their names and endpoint identifiers, and the level,
mute, automatic gain control and input gain of each.

It loads whichever library the platform has: Lornic.dll on Windows (a 32-bit
Python for the 32-bit DLL), liblornic.so.3 elsewhere, the one beside this
file first (the Windows kit, a build tree). LORNIC_LIBRARY names another
file to load. A Lornic object serves the thread that made it: make one on
each thread that calls the library (LornicError says so otherwise).

As a module:

    import lornic
    lib = lornic.Lornic()
    for device in lib.devices(recording=True):
        print(device.index, device.name, lib.get(True, device.index))
    lib.set(True, 0, volume=(32768, 32768), mute=False)

From a shell:

    lornic.py list
    lornic.py get in|out INDEX
    lornic.py set in|out INDEX volume LEFT[,RIGHT] | mute on|off | agc on|off | gain DB ...

(the words of lornicctl). Every call of the library gives 0 or -1 and
nothing more; `get` shows a setting the endpoint does not give as "-", `set`
reports each setting it could not make; `list` prints the devices only
when it has them all. Exit status: 0 done, 1 refused (no sound server
answering, or not to the end of the list; a device without any readable
setting, a setting not made), 2 a command line it cannot read.
"""

import ctypes
import os
import sys
import threading
import unicodedata

__all__ = ["Device", "Lornic", "LornicError", "StereoLevel"]

GET, SET = 0, 1


class StereoLevel(ctypes.Structure):
    """STStereoLevel: channels 0 and 1, 0 to 65535; size: bytes of them that
    hold a level (0, 4 or 8)."""
    _fields_ = [("left", ctypes.c_int32), ("right", ctypes.c_int32), ("size", ctypes.c_int32)]


class Device:
    def __init__(self, recording, index, endpoint_id, name):
        self.recording = recording
        self.index = index
        self.id = endpoint_id
        self.name = name

    def __repr__(self):
        family = "recording" if self.recording else "playback"
        return f"Device({family} {self.index} {self.name!r} {self.id})"


class LornicError(OSError):
    pass


def _windows():
    return sys.platform == "win32"


def _load(path=None):
    """The library: a file named by `path` or LORNIC_LIBRARY, else the one
    beside this module (the Windows kit, a build tree), else the system's.

    Python 3.8 and later on Windows look for a DLL neither in the current
    directory nor on PATH, and take a relative path from neither: every
    file is loaded by its full path, and the directory beside this module
    is added to the DLL search for what Lornic.dll itself loads. On Linux
    the system's library is loaded by its soname, liblornic.so.3, which the
    runtime package installs (liblornic.so is the -dev package's link)."""
    path = path or os.environ.get("LORNIC_LIBRARY")
    here = os.path.dirname(os.path.abspath(__file__))
    if path and (os.sep in path or "/" in path):
        path = os.path.abspath(path)
    if _windows():
        # __stdcall functions: WinDLL.
        beside = os.path.join(here, "Lornic.dll")
        if not path and os.path.isfile(beside):
            path = beside
        if hasattr(os, "add_dll_directory") and os.path.isdir(here):
            os.add_dll_directory(here)
        try:
            return ctypes.WinDLL(path or "Lornic.dll")
        except OSError as error:
            raise LornicError(f"{path or 'Lornic.dll'} cannot be loaded ({error}); put Lornic.dll beside "
                              f"lornic.py, or name it in LORNIC_LIBRARY") from None
    candidates = [path] if path else [os.path.join(here, name) for name in ("liblornic.so.3", "liblornic.so")
                                      if os.path.isfile(os.path.join(here, name))] + ["liblornic.so.3"]
    reasons = []
    for candidate in candidates:
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            reasons.append(str(error))
    raise LornicError(f"LornicLib cannot be loaded ({'; '.join(reasons)}): install liblornic3, or name the "
                      f"library in LORNIC_LIBRARY")


# What each function takes; every one gives an int but the four void ones.
_WIDE = ctypes.c_void_p  # a UTF-16 identifier, read and written by hand
_INT_P = ctypes.POINTER(ctypes.c_int)
_LEVEL_P = ctypes.POINTER(StereoLevel)
_SIGNATURES = {
    "LornicConstructor": (None, []),
    "LornicDestructor": (None, []),
    "LornicGetRecordingDeviceEndpointID": (ctypes.c_int, [ctypes.c_int, ctypes.POINTER(_WIDE)]),
    "LornicGetPlaybackDeviceEndpointID": (ctypes.c_int, [ctypes.c_int, ctypes.POINTER(_WIDE)]),
    "LornicGetRecordingLevel": (ctypes.c_int, [ctypes.c_int, _LEVEL_P]),
    "LornicSetRecordingLevel": (ctypes.c_int, [ctypes.c_int, _LEVEL_P]),
    "LornicGetPlaybackVolume": (ctypes.c_int, [ctypes.c_int, _LEVEL_P]),
    "LornicSetPlaybackVolume": (ctypes.c_int, [ctypes.c_int, _LEVEL_P]),
    "LornicGetMute": (ctypes.c_int, [ctypes.c_int, _INT_P]),
    "LornicSetMute": (ctypes.c_int, [ctypes.c_int, ctypes.c_int]),
    "LornicGetPlaybackMute": (ctypes.c_int, [ctypes.c_int, _INT_P]),
    "LornicSetPlaybackMute": (ctypes.c_int, [ctypes.c_int, ctypes.c_int]),
    "LornicGetAGC": (ctypes.c_int, [ctypes.c_int, _INT_P]),
    "LornicSetAGC": (ctypes.c_int, [ctypes.c_int, ctypes.c_int]),
    "LornicGetGain": (ctypes.c_int, [ctypes.c_int, _INT_P]),
    "LornicSetGain": (ctypes.c_int, [ctypes.c_int, ctypes.c_int]),
    "LornicGetRecordingDeviceName": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_int]),
    "LornicGetPlaybackDeviceName": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_int]),
    "LornicGetDefaultPlaybackDeviceName": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int]),
    "LornicFreeEndpointID": (None, [_WIDE]),
    "LornicGetRecordingDeviceCount": (ctypes.c_int, [_INT_P]),
    "LornicGetPlaybackDeviceCount": (ctypes.c_int, [_INT_P]),
    "LornicGetLastError": (ctypes.c_int, []),
    "LornicGetErrorText": (ctypes.c_char_p, [ctypes.c_int]),
}

# LornicGetLastError's causes that concern the whole system, not a device.
_NO_SERVER, _TIMED_OUT = 4, 5


def _utf16(address):
    """The zero-terminated UTF-16 string at `address`."""
    units = []
    unit = ctypes.POINTER(ctypes.c_uint16)
    p = ctypes.cast(address, unit)
    while p[len(units)]:
        units.append(p[len(units)])
    return b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", "replace")


class Lornic:
    """The library, with COM initialised on the constructing thread (as a
    CLornic object does)."""

    # The names the library gives are in the ANSI code page: Windows-1251 on
    # the suite's machines, and always in liblornic.so.
    NAME_SIZE = 256

    def __init__(self, path=None):
        self._lib = _load(path)
        for name, (result, arguments) in _SIGNATURES.items():
            function = getattr(self._lib, name)
            function.restype = result
            function.argtypes = arguments
        self._encoding = "mbcs" if _windows() else "cp1251"
        self._lib.LornicConstructor()
        self._thread = threading.get_ident()

    def _here(self):
        """The library: COM is initialised on the thread that made this
        object, and on no other."""
        if threading.get_ident() != self._thread:
            raise LornicError("this Lornic object was made on another thread: make a Lornic on each thread "
                              "that calls the library (it initialises COM on its own thread)")
        return self._lib

    def _name(self, call, *arguments):
        buffer = ctypes.create_string_buffer(self.NAME_SIZE)
        if call(*arguments, buffer, self.NAME_SIZE) != 0:
            return None
        return buffer.value.decode(self._encoding, "replace")

    def _endpoint_id(self, recording, index):
        lib = self._here()
        identifier = _WIDE()
        get = lib.LornicGetRecordingDeviceEndpointID if recording else lib.LornicGetPlaybackDeviceEndpointID
        if get(index, ctypes.byref(identifier)) != 0 or not identifier.value:
            return None
        try:
            return _utf16(identifier.value)
        finally:
            lib.LornicFreeEndpointID(identifier)

    def last_error(self):
        """The cause of the last failed call on this thread, as a text."""
        lib = self._here()
        return lib.LornicGetErrorText(lib.LornicGetLastError()).decode("ascii", "replace")

    def count(self, recording):
        """How many devices the family has. Raises LornicError where they
        cannot be counted (no sound server, or no answer in time)."""
        lib = self._here()
        count = ctypes.c_int()
        get = lib.LornicGetRecordingDeviceCount if recording else lib.LornicGetPlaybackDeviceCount
        if get(ctypes.byref(count)) != 0:
            raise LornicError(self.last_error())
        return count.value

    def _unanswered(self):
        return self._here().LornicGetLastError() in (_NO_SERVER, _TIMED_OUT)

    def _listed_count(self, recording):
        """count(), within a list: a server that no longer answers in time
        has stopped answering while the devices were listed."""
        try:
            return self.count(recording)
        except LornicError:
            if self._here().LornicGetLastError() == _TIMED_OUT:
                raise LornicError("the sound server stopped answering while the devices were listed") from None
            raise

    def devices(self, recording):
        """The devices of the family in index order, as many as it counts,
        up to the first that cannot be read."""
        found = []
        for index in range(self._listed_count(recording)):
            endpoint_id = self._endpoint_id(recording, index)
            name = self.name(recording, index) if endpoint_id is not None else None
            if endpoint_id is None or name is None:
                if self._unanswered():
                    raise LornicError("the sound server stopped answering while the devices were listed")
                break
            found.append(Device(recording, index, endpoint_id, name))
        return found

    def whole_list(self):
        """Every recording and every playback device, as two lists of
        Device, made only whole: each device with its identifier and name,
        as many as the system counts, every call answered. Raises
        LornicError when no sound server answers, when it stops answering
        while the devices are listed, or when the devices keep changing."""
        for _attempt in range(3):
            families = []
            for recording in (True, False):
                found = self.devices(recording)
                families.append((found, len(found) == self._listed_count(recording)))
            if all(whole for _found, whole in families):
                return [found for found, _whole in families]
        raise LornicError("the devices kept changing while they were listed")

    def name(self, recording, index):
        lib = self._here()
        call = lib.LornicGetRecordingDeviceName if recording else lib.LornicGetPlaybackDeviceName
        return self._name(call, index)

    def default_playback_name(self):
        return self._name(self._here().LornicGetDefaultPlaybackDeviceName)

    def get(self, recording, index):
        """The device's settings: volume (a tuple of one or two channels,
        0 to 65535), mute and, for a recording device, agc and gain (dB);
        None for what cannot be read."""
        lib = self._here()
        settings = {}
        level = StereoLevel()
        get_level = lib.LornicGetRecordingLevel if recording else lib.LornicGetPlaybackVolume
        if get_level(index, ctypes.byref(level)) == 0:
            settings["volume"] = (level.left, level.right)[:level.size // 4]
        else:
            settings["volume"] = None
        value = ctypes.c_int()
        get_mute = lib.LornicGetMute if recording else lib.LornicGetPlaybackMute
        settings["mute"] = bool(value.value) if get_mute(index, ctypes.byref(value)) == 0 else None
        if recording:
            settings["agc"] = bool(value.value) if lib.LornicGetAGC(index, ctypes.byref(value)) == 0 else None
            settings["gain"] = value.value if lib.LornicGetGain(index, ctypes.byref(value)) == 0 else None
        return settings

    def set(self, recording, index, volume=None, mute=None, agc=None, gain=None):
        """Sets what is given; the names of the settings that failed. A
        volume of one channel sets channel 0 and leaves the others as they
        are."""
        lib = self._here()
        failed = []
        if volume is not None:
            channels = list(volume)[:2]
            record = StereoLevel(channels[0], channels[1] if len(channels) > 1 else 0, 4 * len(channels))
            set_level = lib.LornicSetRecordingLevel if recording else lib.LornicSetPlaybackVolume
            if set_level(index, ctypes.byref(record)) != 0:
                failed.append("volume")
        if mute is not None:
            set_mute = lib.LornicSetMute if recording else lib.LornicSetPlaybackMute
            if set_mute(index, int(bool(mute))) != 0:
                failed.append("mute")
        if agc is not None and (not recording or lib.LornicSetAGC(index, int(bool(agc))) != 0):
            failed.append("agc")
        if gain is not None and (not recording or lib.LornicSetGain(index, int(gain)) != 0):
            failed.append("gain")
        return failed


def printable(text):
    """`text` for a terminal: a control character shows as an escape, never
    as itself."""
    return "".join(f"\\x{ord(c):02x}" if unicodedata.category(c) == "Cc" else c for c in text)


USAGE = """usage: lornic.py list
       lornic.py get in|out INDEX
       lornic.py set in|out INDEX volume LEFT[,RIGHT] | mute on|off | agc on|off | gain DB ..."""


def _family(word):
    if word not in ("in", "out"):
        raise ValueError(f"not in or out: {word}")
    return word == "in"


def _parse_settings(words):
    if not words or len(words) % 2:
        raise ValueError("settings come as pairs: volume LEFT[,RIGHT], mute on|off, agc on|off, gain DB")
    settings = {}
    for key, value in zip(words[0::2], words[1::2]):
        if key == "volume":
            settings["volume"] = tuple(int(v) for v in value.split(","))
            if not 1 <= len(settings["volume"]) <= 2:
                raise ValueError("volume takes one or two channels")
        elif key in ("mute", "agc"):
            if value not in ("on", "off"):
                raise ValueError(f"{key} is on or off")
            settings[key] = value == "on"
        elif key == "gain":
            settings["gain"] = int(value)
        else:
            raise ValueError(f"unknown setting: {key}")
    return settings


def _show(value):
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "on" if value else "off"
    if isinstance(value, tuple):
        return ",".join(str(v) for v in value) if value else "-"
    return str(value)


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(USAGE)
        return 0 if argv else 2
    try:
        command = argv[0]
        if command == "list" and len(argv) == 1:
            # Printed only once it is whole.
            lines = []
            for family, devices in zip(("in", "out"), Lornic().whole_list()):
                for device in devices:
                    lines.append(f"{family} {device.index}\t{printable(device.name)}\t{printable(device.id)}")
            print("\n".join(lines) if lines else "", end="\n" if lines else "")
            return 0
        if command == "get" and len(argv) == 3:
            recording, index = _family(argv[1]), int(argv[2])
            settings = Lornic().get(recording, index)
            for key, value in settings.items():
                print(f"{key}: {_show(value)}")
            # A device without any readable setting is no device at all.
            return 0 if any(value is not None for value in settings.values()) else 1
        if command == "set" and len(argv) >= 4:
            recording, index = _family(argv[1]), int(argv[2])
            failed = Lornic().set(recording, index, **_parse_settings(argv[3:]))
            for key in failed:
                print(f"{key}: not set", file=sys.stderr)
            return 1 if failed else 0
    except ValueError as error:
        print(f"lornic.py: {error}", file=sys.stderr)
        print(USAGE, file=sys.stderr)
        return 2
    except LornicError as error:
        print(f"lornic.py: {error}", file=sys.stderr)
        return 1
    print(USAGE, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
