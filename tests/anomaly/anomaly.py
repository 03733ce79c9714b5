#!/usr/bin/env python3
"""Whole runs of Vastel under anomalies: every platform call of a purge run
made to fail in turn, and purges killed part-way.

  anomaly.py sweep  --vastel V --secwriter W [--plans fail,short,diskfull]
                    [--sample N] [--recorder SCENARIO]
      A reference run purges every channel of a recorder directory (the
      scenario's files and steps: password, all channels, the word, yes,
      success) and numbers every platform call it makes. Then one run for
      each call n with the n-th call failing (fail:n), for each read and
      write moving half of what it was asked (short:n), and for each call
      that needs room on the disk meeting a full disk (diskfull:n). --sample
      N takes every N-th plan of each kind (and always the last), for a
      shorter sweep.

  anomaly.py killed --vastel V --secwriter W [--points 50]
                    [--recorder SCENARIO]
      The purge killed (SIGKILL) at that many points spread over its calls,
      then run again to the end on what is left.

Every run must end by itself with exit code 0, with no sanitizer report and
nothing left open; show only the boxes the program has; change nothing but
what a purge may change (volume files deleted, the information file's own
fields, the fresh volume, reserve files growing, whole lines added to the
log, the security file's backup copy); and leave each channel purged, not
touched, or (for the one channel a purge error names) in the state that
error leaves. Where the success box is shown, every channel is purged: a
volume file whose deletion failed may stay, nothing else may differ.

It prints the number of runs and of findings, each finding with the plan
that reproduces it (VELMORA_ANOMALY=plan), and exits 1 when there is one.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenario"))
import run_scenario as rs  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
VOLUME = re.compile(r"^(Ch\d+)Vol(-?\d+)\.(idx|wdb|edx|edb)$")
SUCCESS = "Операция успешно выполнена !"
cp = rs.cp1251  # a text as the program has it, in code page 1251


# Every box the program has: caption and text (the 204 text starts so).
BOXES = {
    (cp("Внимание"), cp("Перед запуском данной утилиты закройте приложение Velmora, которое в этот момент "
                        "выполняется на компьютере.")),
    (cp("Ошибка 1300"), cp("Ошибка открытия файла инициализации korvo.ini")),
    (cp("Ошибка 600"), cp("Ошибка открытия файла SecurInf.cfg")),
    (cp("Ошибка 601"), cp("Файл SecurInf.cfg запорчен. Вероятно придётся производить переинсталяцию программы.")),
    (cp("Ошибка 206"), cp("Ошибка открытия ChannelInform.Chd.  Очистка БД проведена с ошибками, необходимо "
                          "переиндексировать БД запуском программы Velmora")),
    (cp("Ошибка 207"), cp("Ошибка чтения ChannelInform.Chd. Очистка БД проведена с ошибками, необходимо "
                          "переиндексировать БД запуском программы Velmora")),
    (cp("Ошибка 208"), cp("Ошибка записи в ChannelInform.Chd. Очистка БД проведена с ошибками, необходимо "
                          "переиндексировать БД запуском программы Velmora")),
    (cp("Внимание !"), cp("Для успешного выполнения операции запустите данную утилиту из каталога программы "
                          "Velmora")),
    (cp("Доступ запрещен"), cp("Пароль набран неверно")),
    (cp("Доступ запрещен"), cp("Для оператора программы право на очищение записей базы данных отключено!")),
    (cp("Неверно указано слово подтверждения "), cp("Для подтверждения намерения стереть записи активных каналов "
                                                   "наберите слово \"Да\"")),
    (cp("Внимание, будет выполнена очистка БД !"), cp("Все записи выбранных каналов будет безвозвратно удалены! Вы "
                                                      "действительно хотите выполнить очистку ?")),
    (cp("Внимание"), cp(SUCCESS)),
    (cp("Внимание"), cp("Не выбран канал для очистки")),
}
CREATE_ERROR = cp("Ошибка создания файла ")
LIST_ERROR = cp("Ошибка чтения каталога ")
LIST_ERROR_END = cp(". Записи канала не удалены")


class Run:
    """One run of the program on a fresh copy of the recorder."""

    def __init__(self, code, stderr, strays, transcript, journal, report, root, after):
        self.code = code
        self.stderr = stderr
        self.strays = strays  # files the run made beside the recorder directory
        self.transcript = transcript
        self.journal = journal
        self.report = report
        self.root = root  # the recorder directory, as the run left it, until the next run
        self.after = after

    def boxes(self):
        return [(row[1], row[2]) for row in self.transcript if row and row[0] == b"box"]


class Bench:
    """The recorder directory made once, copied for each run."""

    def __init__(self, args, scenario_path):
        self.args = args
        self.scenario = rs.load_scenarios(scenario_path)[0]
        # A tmpfs keeps the copies cheap where there is one.
        base_dir = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
        self.base = tempfile.mkdtemp(prefix="vastel-anomaly-", dir=base_dir)
        self.template = rs.WorkDir()
        shutil.rmtree(self.template.base)
        self.template.base = os.path.join(self.base, "template")
        self.template.root = os.path.join(self.template.base, "recorder")
        self.template.outside = os.path.join(self.base, "outside")
        self.template.mutexes = os.path.join(self.base, "mutexes")
        for d in (self.template.root, self.template.outside, self.template.mutexes):
            os.makedirs(d)
        rs.make_files(self.scenario, self.template)
        failures = rs.prepare(args, self.scenario, self.template)
        if failures:
            raise SystemExit("the recorder could not be made: " + "; ".join(failures))
        self.before = rs.snapshot(self.template.root)
        self.script = os.path.join(self.template.outside, "ui-script")
        rs.write_script(self.script, self.scenario)
        self.channels = channels_of(self.template.root)
        self.count = 0

    def run(self, plan=None, again=False):
        """A run on a fresh copy of the recorder, or (again) on what the
        last run left."""
        self.count += 1
        work = os.path.join(self.base, "run")
        root = os.path.join(work, "recorder")
        if not again:
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            subprocess.run(["cp", "-a", "--sparse=always", self.template.root, root], check=True)
        files = {name: os.path.join(work, name) for name in ("transcript", "journal", "report")}
        env = dict(os.environ, VELMORA_UI_SCRIPT=self.script, VELMORA_UI_TRANSCRIPT=files["transcript"],
                   VELMORA_CALL_JOURNAL=files["journal"], VELMORA_OPEN_REPORT=files["report"],
                   VELMORA_MUTEX_DIR=self.template.mutexes,
                   # No Wine prefix: the guard is the lock file alone.
                   WINEPREFIX=os.path.join(self.template.outside, "no-wine-prefix"),
                   VELMORA_MACHINE_KEY=os.path.join(self.template.outside, "machine.key"),
                   ASAN_OPTIONS="detect_leaks=1:abort_on_error=0", UBSAN_OPTIONS="print_stacktrace=1")
        env.pop("VELMORA_ANOMALY", None)
        if plan:
            env["VELMORA_ANOMALY"] = plan
        try:
            result = subprocess.run([self.args.vastel], cwd=root, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
            code, stderr = result.returncode, result.stderr
        except subprocess.TimeoutExpired as timeout:
            code, stderr = "hung", timeout.stderr or b""
        journal = []
        if os.path.exists(files["journal"]):
            with open(files["journal"], "rb") as f:
                for line in f.read().decode("cp1251", "replace").splitlines():
                    number, operation, disk, path = line.split("\t", 3)
                    journal.append((int(number), operation, int(disk), path))
        report = open(files["report"]).read() if os.path.exists(files["report"]) else None
        strays = sorted(set(os.listdir(work)) - {"recorder", "transcript", "journal", "report"})
        strays += sorted(set(os.listdir(self.base)) - {"template", "outside", "mutexes", "run"})
        return Run(code, stderr, strays, rs.read_transcript(files["transcript"]), journal, report, root,
                   rs.snapshot(root))

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)


def channels_of(root):
    """The channels of the recorder's INI file: (directory, prefix)."""
    channels = []
    with open(os.path.join(root, "korvo.ini"), "rb") as f:
        for line in f.read().decode("cp1251").splitlines():
            m = re.match(r'\s*ChannelPath\[(\d+)\]\s*=\s*"([^"]*)"', line)
            if m:
                channels.append((m.group(2).replace("\\", "/").rstrip("/"), f"Ch{int(m.group(1))}"))
    return channels


def volumes(state, directory, prefix):
    """The volume files of a channel in a snapshot: {path: (number, bytes)}."""
    found = {}
    for sub in ("", "Ext/"):
        base = f"{directory}/{sub}"
        for path, content in state.items():
            if not path.startswith(base) or "/" in path[len(base):] or content is None:
                continue
            m = VOLUME.match(path[len(base):])
            if m and m.group(1) == prefix:
                found[path] = (int(m.group(2)), content)
    return found


def shrunk_reserve(before, after, directory):
    old, new = rs.reserve_sizes(before, directory), rs.reserve_sizes(after, directory)
    shrunk = [p for p in old if new.get(p, -1) < old[p]]
    return [f"reserve files shrank: {shrunk}"] if shrunk else []


def reserve_total(state, directory):
    return sum(rs.reserve_sizes(state, directory).values())


class Reference:
    """What a purge without anomaly leaves: each channel's fresh volume and
    the growth of its reserve."""

    def __init__(self, bench, run):
        self.fresh = {}
        self.growth = {}
        self.kept = {}  # volume files outside the purged range: they stay
        for directory, prefix in bench.channels:
            old = volumes(bench.before, directory, prefix)
            numbers = {n for p, (n, _) in volumes(run.after, directory, prefix).items() if p not in old}
            if len(numbers) != 1:
                raise SystemExit(f"the reference run left {sorted(numbers)} in {directory}")
            self.fresh[directory] = numbers.pop()
            self.kept[directory] = set(old) & set(volumes(run.after, directory, prefix))
            self.growth[directory] = reserve_total(run.after, directory) - reserve_total(bench.before, directory)


# ---- Checks ---------------------------------------------------------------------


def under(path, directory):
    return path == directory or path.startswith(directory + "/")


def check_common(bench, run):
    """What every run must satisfy, whatever went wrong in it."""
    problems = []
    if run.code != 0:
        problems.append(f"exit code {run.code}")
    text = run.stderr.decode("utf-8", "replace")
    for marker in ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"):
        if marker in text:
            problems.append(f"sanitizer report: {text.strip()[:400]}")
            break
    if run.strays:
        problems.append(f"files made beside the recorder directory: {run.strays}")
    problems += rs.left_open(run.report)
    errors = 0
    for caption, text in run.boxes():
        known = ((caption, text) in BOXES or (caption == cp("Ошибка 204") and text.startswith(CREATE_ERROR)) or
                 (caption == cp("Ошибка 205") and text.startswith(LIST_ERROR) and
                  text.endswith(LIST_ERROR_END)))
        if not known:
            problems.append(f"a box the program does not have: {caption.decode('cp1251')} / {text.decode('cp1251')}")
        errors += caption.startswith(cp("Ошибка "))
    if errors > 1:
        problems.append(f"{errors} error boxes")
    problems += check_outside(bench, run)
    return problems


def check_outside(bench, run):
    """Nothing but the channels, the log and the security file's backup may
    change, and those only as a purge changes them."""
    problems = []
    channel_dirs = [d for d, _ in bench.channels]
    before, after = bench.before, run.after
    for path in sorted(set(before) | set(after)):
        if any(under(path.rstrip("/"), d) for d in channel_dirs):
            continue
        old, new = before.get(path, "absent"), after.get(path, "absent")
        if old == new:
            continue
        # The log: the recorder's, or Vastel.log where its name could not be read.
        if path.replace("\\", "/").lower() in ("logs/korvo.log", "vastel.log"):
            problems += check_log(old, new)
        elif path == "Securinf.bkp" and old == "absent" and new == after.get("SecurInf.cfg"):
            continue
        else:
            problems.append(f"{path} changed outside the channels ({describe(old)} -> {describe(new)})")
    return problems


def describe(content):
    if content == "absent" or content is None:
        return str(content)
    return f"{len(content)} bytes"


def check_log(old, new):
    if old == "absent":
        old = b""
    if new == "absent" or not new.startswith(old):
        return ["the log lost lines it had"]
    added = new[len(old):]
    if added and not added.endswith(b"\r\n"):
        return ["the log ends inside a line"]
    # Each line a time stamp and a text, with no line end of its own inside.
    bad = [line for line in added.split(b"\r\n")[:-1]
           if not rs.STAMP.match(line) or b"\r" in line or b"\n" in line]
    return [f"the log got a broken line: {bad[0]!r}"] if bad else []


def check_channel(bench, ref, run, directory, prefix, allowed, call):
    """The channel's state: 'untouched', 'purged' or the error code whose
    state it is in (of those allowed); None, with problems, when it is in
    none of them."""
    before, after = bench.before, run.after
    old_volumes = volumes(before, directory, prefix)
    new_volumes = volumes(after, directory, prefix)
    changed = [p for p in set(before) | set(after)
               if under(p.rstrip("/"), directory) and before.get(p, "absent") != after.get(p, "absent")]
    if not changed:
        return "untouched", []
    problems = []
    # Whatever the state: recordings that stay are as they were, reserve
    # files never shrink, and nothing but volumes, the information file and
    # reserve files changes.
    for path, (number, content) in old_volumes.items():
        if path in new_volumes and new_volumes[path][1] != content:
            problems.append(f"{path}: a recording that stays was changed")
    old_reserve, new_reserve = rs.reserve_sizes(before, directory), rs.reserve_sizes(after, directory)
    problems += shrunk_reserve(before, after, directory)
    growth = sum(new_reserve.values()) - sum(old_reserve.values())
    if growth > ref.growth[directory]:
        problems.append(f"{directory}: the reserve grew by {growth}, more than the {ref.growth[directory]} freed")
    op, call_path = call
    failed = call_path if op in ("DeleteFileA", "CreateFileA", "WriteFile", "SetFilePointer") else ""
    # A call of this channel's that went wrong (a length not read, a file
    # not opened, a reserve not grown) may leave the reserve short of what
    # was freed; any other must not change it.
    of_channel = under(call_path.replace("\\", "/").lstrip("/"), directory) or f"/{directory}/" in call_path
    inform_path = f"{directory}/ChannelInform.Chd"
    for path in changed:
        if path in old_volumes or path in new_volumes or path == inform_path or path in old_reserve or \
                path in new_reserve:
            continue
        problems.append(f"{path} changed, which no purge changes")
    if problems:
        return None, problems

    fresh = ref.fresh[directory]
    old_inform, new_inform = before.get(inform_path), after.get(inform_path)
    inform_rewritten = (new_inform is not None and len(new_inform) == 78 and
                        struct.unpack_from("<iii", new_inform, 6) == (1, fresh, 100) and
                        old_inform is not None and new_inform[0:6] == old_inform[0:6] and
                        new_inform[18:50] == old_inform[18:50])
    fresh_files = {p: c for p, (n, c) in new_volumes.items() if n == fresh and p not in old_volumes}
    stale = [p for p in new_volumes if p in old_volumes and p not in ref.kept[directory]]
    leftovers = [p for p in stale if not same_file(p, failed)]

    reasons = []
    if "purged" in allowed:
        has_ext = f"{directory}/Ext/" in after
        fresh_problems = rs.fresh_problems(lambda rel: after.get(rel), has_ext, before, directory, prefix, fresh)
        edx = f"{directory}/Ext/{prefix}Vol{fresh}.edx"
        # An .edx that could not be opened gets no entry, and nothing is said.
        if same_file(edx, failed):
            fresh_problems = [p for p in fresh_problems if ".edx" not in p]
        extra = [p for p in fresh_files if not re.search(rf"{prefix}Vol{fresh}\.(wdb|idx|edx)$", p)]
        short = growth != ref.growth[directory] and not of_channel
        if not fresh_problems and not leftovers and not extra and inform_rewritten and not short:
            return "purged", []
        if short:
            fresh_problems.append(f"the reserve grew by {growth}, not the {ref.growth[directory]} freed")
        reasons.append(f"not purged: {fresh_problems + [f'{p} left' for p in leftovers] + extra}"
                       + ("" if inform_rewritten else " (information file not rewritten)"))
    no_fresh = not fresh_files
    if "205" in allowed:
        # Nothing deleted, nothing written.
        reasons.append("not as a 205 leaves it")
    if "206" in allowed or "207" in allowed:
        if new_inform == old_inform and no_fresh and growth == 0:
            return "206", []
        reasons.append("not as a 206 or 207 leaves it")
    if "208" in allowed:
        if no_fresh and growth == 0:
            return "208", []
        reasons.append("not as a 208 leaves it (a fresh volume made or the reserve grown)")
    if "204" in allowed:
        partial = all(p.endswith((".wdb", ".idx")) and not p.startswith(f"{directory}/Ext/") for p in fresh_files)
        if inform_rewritten and partial and growth == 0:
            return "204", []
        reasons.append("not as a 204 leaves it")
    return None, [f"{directory}: " + "; ".join(reasons)]


def same_file(path, failed):
    return bool(failed) and failed.replace("\\", "/").lower().endswith(path.lower())


def box_kind(caption, text):
    if caption.startswith(cp("Ошибка ")):
        return "error"
    return {cp("Внимание !"): "information", cp("Внимание, будет выполнена очистка БД !"): "question"}.get(
        caption, "success" if text == cp(SUCCESS) else "other")


def check_order(run, call):
    """The boxes come in an order the program can show them in."""
    kinds = [box_kind(c, t) for c, t in run.boxes()]
    problems = []
    box_failed = call[0] == "MessageBoxA"  # a box that could not be shown is missing from the run
    for i, kind in enumerate(kinds):
        before = kinds[:i]
        if kind == "information" and (not before or before[-1] != "error") and not box_failed:
            problems.append(f"the information box without an error box before it: {kinds}")
        if kind in ("success",) and "question" not in before:
            problems.append(f"success without the question: {kinds}")
        if i + 1 < len(kinds) and kind in ("success", "information"):
            problems.append(f"a box after the {kind} box: {kinds}")
    return problems


def check_run(bench, ref, run, call):
    problems = check_common(bench, run) + check_order(run, call)
    boxes = run.boxes()
    codes = [c.decode("cp1251")[len("Ошибка "):] for c, _ in boxes if c.startswith(cp("Ошибка "))]
    success = any(t == cp(SUCCESS) for _, t in boxes)
    purge_error = codes[0] if codes and codes[0] in ("204", "205", "206", "207", "208") else None
    states = []
    for directory, prefix in bench.channels:
        if success:
            allowed = {"purged"}
        elif purge_error:
            allowed = {"purged", purge_error, "untouched"}
        else:
            allowed = {"purged", "untouched"}
        state, found = check_channel(bench, ref, run, directory, prefix, allowed, call)
        problems += found
        states.append(state)
    # Channels are purged in order: the purged ones first, then at most one
    # in an error's state, then the untouched ones.
    order = {"purged": 0, "204": 1, "206": 1, "207": 1, "208": 1, "untouched": 2}
    ranks = [order.get(s, -1) for s in states if s]
    if ranks != sorted(ranks) or ranks.count(1) > 1 or (ranks.count(1) and not purge_error):
        problems.append(f"channels left as {states} with boxes {codes or ('success' if success else 'none')}")
    return problems


# ---- Commands -------------------------------------------------------------------


def plans_of(reference, kinds, sample):
    plans = []
    calls = reference.journal
    for kind in kinds:
        if kind == "fail":
            numbers = [n for n, op, _, _ in calls if op != "GetLocalTime"]
        elif kind == "short":
            numbers = [n for n, op, _, _ in calls if op in ("ReadFile", "WriteFile")]
        else:
            numbers = sorted({d for _, _, d, _ in calls if d})
        if sample > 1 and numbers:
            numbers = numbers[::sample] + ([numbers[-1]] if (len(numbers) - 1) % sample else [])
        plans += [f"{kind}:{n}" for n in numbers]
    return plans


def call_of(reference, plan):
    kind, n = plan.split(":")
    n = int(n)
    for number, op, disk, path in reference.journal:
        if (kind == "diskfull" and disk == n) or (kind != "diskfull" and number == n):
            return op, path
    return "?", ""


def reference_run(bench):
    """The run without anomaly, which must be a clean purge, leaving what the
    scenario says a purge leaves (its after-lines: exit code, log, fresh
    volumes, listings, reserve growth), and what it leaves."""
    if not bench.scenario.checks:
        raise SystemExit(f"{bench.scenario.name}: the scenario says nothing of what the purge leaves")
    first = bench.run()
    problems = (rs.check_transcript(bench.scenario, first.transcript) + check_common(bench, first) +
                rs.check_after(bench.scenario, first.code, first, bench.before))
    if problems:
        raise SystemExit("the reference run is not a clean purge:\n  " + "\n  ".join(problems))
    return first, Reference(bench, first)


def sweep(args):
    bench = Bench(args, args.recorder)
    try:
        first, ref = reference_run(bench)
        plans = plans_of(first, args.plans.split(","), args.sample)
        print(f"reference run: {len(first.journal)} platform calls, "
              f"{len({d for _, _, d, _ in first.journal if d})} of them need room on the disk; "
              f"{len(plans)} runs to make", flush=True)
        findings = []
        started = time.monotonic()
        for plan in plans:
            run = bench.run(plan)
            op, path = call_of(first, plan)
            problems = check_run(bench, ref, run, (op, path))
            if problems:
                findings.append((plan, op, path, problems))
                print(f"FINDING {plan} ({op} {path}):", flush=True)
                for p in problems:
                    print(f"  {p}", flush=True)
        took = time.monotonic() - started
        print(f"{bench.count} runs ({len(plans)} with an anomaly) in {took:.0f} s, {len(findings)} findings")
        return 1 if findings else 0
    finally:
        bench.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("sweep", "killed"))
    parser.add_argument("--vastel", required=True)
    parser.add_argument("--secwriter", required=True)
    parser.add_argument("--recorder", default=os.path.join(HERE, "purge.scn"))
    parser.add_argument("--plans", default="fail,short,diskfull")
    parser.add_argument("--sample", type=int, default=1)
    parser.add_argument("--points", type=int, default=50)
    args = parser.parse_args()
    args.vastel = os.path.abspath(args.vastel)
    args.secwriter = os.path.abspath(args.secwriter)
    args.target = "linux"
    if args.command == "sweep":
        return sweep(args)
    return killed(args)


def numbers_in(state, directory, prefix):
    """The volume numbers a purge reads from the names of the channel
    directory: the number after the prefix and "Vol", as atol reads it."""
    numbers = []
    base = f"{directory}/"
    for path in state:
        name = path[len(base):]
        if not path.startswith(base) or "/" in name or state[path] is None or not name.startswith(prefix):
            continue
        m = re.match(r"\s*([-+]?\d+)", name[len(prefix) + 3:])
        numbers.append(int(m.group(1)) if m else 0)
    return numbers


def check_after_kill(bench, killed_state, run):
    """The second run, on what a killed one left, must purge every channel
    as if it had found those files in the first place."""
    problems = check_common(bench, run)
    if not any(t == cp(SUCCESS) for _, t in run.boxes()):
        problems.append(f"the second run did not end in success: {run.boxes()}")
    for directory, prefix in bench.channels:
        found = numbers_in(killed_state, directory, prefix)
        first, last = (min(found), max(found)) if found else (1, 0)
        fresh = last + 1 if found else 2
        problems += [f"{directory}: {p}" for p in
                     rs.fresh_problems(lambda rel: run.after.get(rel), f"{directory}/Ext/" in run.after,
                                       killed_state, directory, prefix, fresh)]
        # The information file keeps the recorder's own bytes of the original.
        original = bench.before.get(f"{directory}/ChannelInform.Chd")
        inform = run.after.get(f"{directory}/ChannelInform.Chd")
        if original and inform and (inform[0:6] != original[0:6] or inform[18:50] != original[18:50]):
            problems.append(f"{directory}: the information file lost the recorder's bytes")
        # Only the fresh volume, and Ext files outside the range the second
        # run found, as they were.
        for path, (number, content) in volumes(run.after, directory, prefix).items():
            if number == fresh:
                continue
            if first <= number <= last or path.startswith(f"{directory}/{prefix}"):
                problems.append(f"{path} stayed")
            elif killed_state.get(path) != content:
                problems.append(f"{path} changed")
        problems += shrunk_reserve(bench.before, run.after, directory)
    return problems


def killed(args):
    bench = Bench(args, args.recorder)
    try:
        first, ref = reference_run(bench)
        calls = len(first.journal)
        points = sorted({1 + round(i * (calls - 1) / max(1, args.points - 1)) for i in range(args.points)})
        print(f"reference run: {calls} platform calls; killed at {len(points)} points", flush=True)
        findings = 0
        deficits = []
        started = time.monotonic()
        for point in points:
            dead = bench.run(f"kill:{point}")
            if dead.code != -9:
                findings += 1
                print(f"FINDING kill:{point}: the run was not killed (exit code {dead.code})")
                continue
            again = bench.run(again=True)
            problems = check_after_kill(bench, dead.after, again)
            for directory, _ in bench.channels:
                grown = reserve_total(again.after, directory) - reserve_total(bench.before, directory)
                deficits.append((ref.growth[directory] - grown, point, directory))
            if problems:
                findings += 1
                print(f"FINDING kill:{point} (call {dead.journal[-1][1] if dead.journal else '?'}):", flush=True)
                for p in problems:
                    print(f"  {p}", flush=True)
        took = time.monotonic() - started
        lost = [d for d in deficits if d[0] > 0]
        print(f"{bench.count} runs ({len(points)} killed, each run again) in {took:.0f} s, {findings} findings")
        if lost:
            worst = max(lost)
            print(f"reserve space a killed run never hands on: {len(lost)} of {len(deficits)} channel runs, "
                  f"at most {worst[0]} bytes (kill:{worst[1]}, {worst[2]}), "
                  f"{sum(d[0] for d in lost) // len(lost)} bytes on average where any")
        return 1 if findings else 0
    finally:
        bench.close()


if __name__ == "__main__":
    sys.exit(main())
