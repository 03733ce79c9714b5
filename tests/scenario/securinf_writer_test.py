#!/usr/bin/env python3
"""The security file writer's passwords as a person gives them: text in the
character set of the shell (Linux: the locale's; Windows: the command line
itself), stored in Windows-1251, the only form the password dialog can
match. A character Windows-1251 lacks is refused and nothing is written.

  securinf_writer_test.py --target linux|wine --secwriter PATH

Under Wine, run inside scripts/wine-env.sh.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import run_scenario
from run_scenario import cp1251

# Passwords given as text, on both targets: what must be stored (None: the
# run is refused, naming this character of this argument).
TEXT_CASES = [
    ("Cyrillic letters", "Пароль", "Опер", None),
    ("characters of 1251 beyond the letters", "Ключ€№", "«ё»", None),
    ("fifteen Cyrillic letters fill a password", "Абвгдежзийклмно", "", None),
    ("a Latin letter 1251 lacks", "Straße", "", "administrator password holds U+00DF"),
    ("a character outside the code page in the operator's", "Пароль", "日本", "operator password holds U+65E5"),
    ("sixteen letters are too many", "Абвгдежзийклмноп", "", "administrator password is longer than 15"),
]


def check(args, name, arguments, stored, refusal, locale="C.UTF-8", env=None):
    """One run of the writer; the list of what went wrong."""
    work = tempfile.mkdtemp(prefix="vastel-writer-")
    try:
        directory = os.path.join(work, "dir")
        os.mkdir(directory)
        result = run_scenario.run_writer(args, directory, arguments, os.path.join(work, "machine.key"), locale, env)
        message = result.stderr.decode("utf-8", "replace")
        left = sorted(os.listdir(directory))
        if refusal:
            if result.returncode != 1 or left or refusal not in message or "nothing written" not in message:
                return [f"{name}: expected a refusal saying '{refusal}' and nothing written, got exit code "
                        f"{result.returncode}, files {left}, message {message.strip()!r}"]
            return []
        if result.returncode != 0:
            return [f"{name}: the writer failed ({result.returncode}): {message.strip()}"]
        with open(os.path.join(directory, "SecurInf.cfg"), "rb") as f:
            data = f.read()
        if not run_scenario.is_security_file(data, stored[0], stored[1], 1):
            return [f"{name}: the file does not hold the passwords {stored!r} in Windows-1251"]
        return []
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cp1251_locale(work):
    """A locale whose character set is Windows-1251, built for the test
    (Debian installs none): the environment that selects it."""
    built = subprocess.run(["localedef", "-i", "ru_RU", "-f", "CP1251", os.path.join(work, "ru_RU.CP1251")],
                           capture_output=True)
    if not os.path.isdir(os.path.join(work, "ru_RU.CP1251")):
        raise SystemExit(f"localedef could not build ru_RU.CP1251: {built.stderr.decode(errors='replace')}")
    return "ru_RU.CP1251", dict(os.environ, LOCPATH=work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", choices=("linux", "wine"), required=True)
    parser.add_argument("--secwriter", required=True)
    args = parser.parse_args()
    args.secwriter = os.path.abspath(args.secwriter)

    failures = []
    for name, admin, operator, refusal in TEXT_CASES:
        stored = None if refusal else (cp1251(admin), cp1251(operator))
        failures += check(args, name, [admin, operator, "1"], stored, refusal)
    if args.target == "linux":
        password = "Пароль"
        # The C locale names no character set beyond ASCII; its bytes are
        # read as UTF-8, and bytes that are no UTF-8 are not guessed at.
        failures += check(args, "C locale, UTF-8 bytes", [password, "", "1"], (cp1251(password), b""), None, "C")
        failures += check(args, "C locale, bytes that are no UTF-8", [cp1251(password), b"", b"1"], None,
                          "administrator password is not text in UTF-8", "C")
        # A shell whose locale is Windows-1251 gives the bytes to store.
        work = tempfile.mkdtemp(prefix="vastel-locale-")
        try:
            locale, env = cp1251_locale(work)
            failures += check(args, "a Windows-1251 locale", [cp1251(password), cp1251("Опер"), b"1"],
                              (cp1251(password), cp1251("Опер")), None, locale, env)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    print(f"securinf_writer [{args.target}]: {'failed' if failures else 'ok'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
