#!/usr/bin/env python3
"""Checks of the end-to-end scenarios: what the program left on disk, in its registry store and
on the desktop, what went over the wire, and which message boxes it showed.

Every check compares with the sample game as served (WWW, made by scripts/make_sample_game.py):
the configuration document names the files, the archives and the setup program; the language
document holds the message texts. Each subcommand prints what is wrong and exits 1, or exits 0.
"""
import argparse
import datetime
import io
import os
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

CONFIG = "installer/Quorlan/config/brsk_ex_quorlan.xml"
LANGUAGE = "installer/Quorlan/config/brsk_ex_multi_lang.xml"
GAME_PATH = "/installer/Quorlan/game/"
UNINSTALL_KEY = "HKLM/Software/Microsoft/Windows/CurrentVersion/Uninstall/Quorlan"
CLIENT_KEY = "HKCU/Software/Orvane/Ruvuviri/Quorlan"

problems = []


def fail(text):
    problems.append(text)


def finish():
    for text in problems:
        print("FAIL: " + text, file=sys.stderr)
    sys.exit(1 if problems else 0)


class Game:
    """The served deployment: its files in download order, archives and programs."""

    def __init__(self, www):
        self.www = www
        root = ET.parse(os.path.join(www, CONFIG)).getroot()
        self.files = []  # (name, bytes)
        for f in root.iter("file"):
            name = f.get("url").rsplit("/", 1)[1]
            with open(os.path.join(www, GAME_PATH.strip("/"), name), "rb") as data:
                self.files.append((name, data.read()))
        self.archives = [a.get("target") for a in root.iter("action") if a.get("type").lower() == "uncompress"]
        self.programs = [a.get("target") for a in root.iter("action") if a.get("type").lower() == "execute"]
        self.window = {c.get("id"): (c.text or "") for c in root.find("window").iter("ctrl")}
        self.installer = {c.get("id"): (c.text or "") for c in root.find("installer").iter("ctrl")}

    def data(self, name):
        return dict(self.files)[name]

    def total(self):
        return sum(len(data) for _, data in self.files)

    def archive_bytes(self, target):
        """The whole archive an "uncompress" target names, split parts joined."""
        if not target.lower().endswith(".001"):
            return self.data(target)
        stem = target[:-4]
        joined, n = b"", 1
        names = dict(self.files)
        while f"{stem}.{n:03d}" in names:
            joined += names[f"{stem}.{n:03d}"]
            n += 1
        return joined

    def archive_parts(self, target):
        if not target.lower().endswith(".001"):
            return [target]
        stem = target[:-4]
        return [name for name, _ in self.files if name.startswith(stem + ".")]

    def message(self, key, code="en"):
        root = ET.parse(os.path.join(self.www, LANGUAGE)).getroot()
        block = next(lang for lang in root.iter("lang") if lang.get("code") == code)
        return next(m.text for m in block.iter("msg") if m.get("id") == key)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_install(args):
    """The finished installation: plain files byte-exact, archives extracted and deleted."""
    game = Game(args.www)
    archive_files = {part for target in game.archives for part in game.archive_parts(target)}
    for name, data in game.files:
        path = os.path.join(args.install, name)
        if name in archive_files:
            if os.path.exists(path):
                fail(f"archive {name} was not deleted after extraction")
        elif not os.path.isfile(path):
            fail(f"{name} is missing")
        elif read(path) != data:
            fail(f"{name} differs from the served file ({os.path.getsize(path)} of {len(data)} bytes)")
    for target in game.archives:
        with zipfile.ZipFile(io.BytesIO(game.archive_bytes(target))) as z:
            for info in z.infolist():
                path = os.path.join(args.install, info.filename)
                if info.is_dir():
                    if not os.path.isdir(path):
                        fail(f"folder {info.filename} of {target} was not created")
                elif not os.path.isfile(path):
                    fail(f"{info.filename} of {target} was not extracted")
                elif read(path) != z.read(info):
                    fail(f"{info.filename} of {target} differs from the archive's entry")
                elif (info.external_attr >> 16) & 0o111 and not os.access(path, os.X_OK):
                    fail(f"{info.filename} of {target} lost its executable mode")
    finish()


def resume_record(path):
    root = ET.parse(path).getroot()
    folder = root.findtext("download_dir") or ""
    files = [(f.get("url").rsplit("/", 1)[1], int(f.get("file_size")), int(f.get("downloaded_size")))
             for f in root.iter("resume_file")]
    return folder, files


def record_segments(path):
    """Per file, the ranges [start, end) the record keeps beyond its downloaded head."""
    root = ET.parse(path).getroot()
    return {f.get("url").rsplit("/", 1)[1]: [(int(g.get("start")), int(g.get("end"))) for g in f.iter("segment")]
            for f in root.iter("resume_file")}


def check_kept(args):
    """A kept, unfinished download: the record matches the disk, and what is on disk is the
    start of each served file. Prints the downloaded byte count."""
    game = Game(args.www)
    folder, files = resume_record(args.record)
    if os.path.normpath(folder) != os.path.normpath(args.install):
        fail(f"resume record names the folder {folder!r}, expected {args.install!r}")
    if [name for name, _, _ in files] != [name for name, _ in game.files]:
        fail(f"resume record lists {[n for n, _, _ in files]}, expected the configuration's files")
    segments = record_segments(args.record)
    downloaded = 0
    for name, size, done in files:
        data = game.data(name) if name in dict(game.files) else b""
        path = os.path.join(args.install, name)
        on_disk = os.path.getsize(path) if os.path.exists(path) else 0
        kept = segments.get(name, [])
        # Segments beyond the head make the file longer than the head; all their bytes are there.
        reach = max([done] + [end for _, end in kept])
        if (on_disk < reach) if kept else (on_disk != done):
            fail(f"{name}: the record says {done} bytes downloaded and {len(kept)} segments up to {reach}, "
                 f"the disk holds {on_disk}")
        if size != len(data):
            fail(f"{name}: the record says {size} bytes in all, the server has {len(data)}")
        content = read(path) if on_disk else b""
        if content[:done] != data[:done]:
            fail(f"{name}: the {done} bytes of the head on disk are not the start of the served file")
        for start, end in kept:
            if not done < start < end <= size or content[start:end] != data[start:end]:
                fail(f"{name}: segment {start}-{end} on disk differs from the served file")
        downloaded += done + sum(end - start for start, end in kept)
    if not 0 < downloaded < game.total():
        fail(f"the download was not stopped part-way ({downloaded} of {game.total()} bytes kept)")
    if not problems:
        print(downloaded)
    finish()


def check_downloaded(args):
    """A whole download kept for a later run: the record counts every file complete, and every
    file, archives and split parts included, is on disk exactly as served."""
    game = Game(args.www)
    folder, files = resume_record(args.record)
    if os.path.normpath(folder) != os.path.normpath(args.install):
        fail(f"resume record names the folder {folder!r}, expected {args.install!r}")
    if [name for name, _, _ in files] != [name for name, _ in game.files]:
        fail(f"resume record lists {[n for n, _, _ in files]}, expected the configuration's files")
    for name, size, done in files:
        data = game.data(name) if name in dict(game.files) else b""
        if size != len(data) or done != len(data):
            fail(f"{name}: the record says {done} of {size} bytes, the server has {len(data)}")
        path = os.path.join(args.install, name)
        if not os.path.isfile(path):
            fail(f"{name} is not on disk")
        elif read(path) != data:
            fail(f"{name} differs from the served file ({os.path.getsize(path)} of {len(data)} bytes)")
    finish()


def check_segments(name, size, got, least, kept=()):
    """A file fetched over several connections: at least LEAST range requests, each answered 206
    inside the file, no byte asked for twice nor any byte of the KEPT ranges [start, end) already
    on disk, and together with them the whole file. An open range ("bytes=A-") counts as asking
    for what it was sent."""
    if len(got) < least:
        fail(f"{name} was fetched in {len(got)} range(s), expected at least {least}: {got}")
    asked = [(start, end) for start, end in kept if start < end]
    for status, body, range_ in got:
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", range_)
        if status != "206" or not match:
            fail(f"{name}: expected 206 answers to single ranges, got {status} for {range_}")
            continue
        start = int(match.group(1))
        end = int(match.group(2)) + 1 if match.group(2) else start + body
        if start >= size or end > size:
            fail(f"{name}: the range {range_} reaches past the file's end ({size} bytes)")
        if body > end - start:
            fail(f"{name}: {body} bytes sent for the range {range_}")
        asked.append((start, end))
    asked.sort()
    covered = 0
    for start, end in asked:
        if start < covered:
            fail(f"{name}: bytes {start}-{min(end, covered) - 1} were asked for twice; ranges {asked}")
        elif start > covered:
            fail(f"{name}: bytes {covered}-{start - 1} were never asked for; ranges {asked}")
        covered = max(covered, end)
    if covered < size:
        fail(f"{name}: bytes from {covered} on were never asked for; ranges {asked}")


def check_fetched(args):
    """The game files' GET requests logged after line FROM asked for exactly the bytes that
    were missing: each file once, from the size already on disk to its end. With --sized-by-get
    each file was first sized by one GET of its first byte, answered with that byte alone. A file
    named by --segmented was fetched whole over several ranges instead (see check_segments)."""
    game = Game(args.www)
    kept = {name: 0 for name, _ in game.files}
    if args.record:
        kept.update({name: done for name, _, done in resume_record(args.record)[1]})
    for name in args.restarted:
        kept[name] = 0
    with open(args.log) as log:
        lines = log.read().splitlines()[args.start:]
    requests = {}
    probes = {}
    for line in lines:
        method, uri, status, body, _sent, range_ = line.split(" ", 5)
        if method == "GET" and uri.startswith(GAME_PATH):
            name = uri[len(GAME_PATH):]
            if args.sized_by_get and range_ == "bytes=0-0":
                probes.setdefault(name, []).append((status, int(body)))
            else:
                requests.setdefault(name, []).append((status, int(body), range_))
    for name, data in game.files:
        if args.sized_by_get and probes.get(name) != [("206", 1)]:
            fail(f"{name}: expected one first-byte GET answered with 206 and 1 byte, got {probes.get(name)}")
        missing = len(data) - kept[name]
        got = requests.get(name, [])
        if name in args.segmented:
            beyond = record_segments(args.record).get(name, []) if args.record and name not in args.restarted else []
            on_disk = [(0, kept[name])] + beyond
            check_segments(name, len(data), got, args.least_segments, on_disk)
            continue
        if missing == 0:
            if got:
                fail(f"{name} was complete on disk but was requested again: {got}")
            continue
        if len(got) != 1:
            fail(f"{name} was requested {len(got)} times, expected once: {got}")
            continue
        status, body, range_ = got[0]
        start = re.match(r"bytes=(\d+)-", range_)
        if status != "206" or not start or int(start.group(1)) != kept[name]:
            fail(f"{name}: expected a 206 answer to a range from byte {kept[name]}, got {status} for {range_}")
        if body != missing:
            fail(f"{name}: {body} bytes sent, {missing} were missing")
    finish()


def read_values(path):
    values = {}
    for line in read(path).decode().splitlines():
        m = re.match(r'"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"$', line)
        if m:
            values[m.group(1)] = re.sub(r"\\(.)", r"\1", m.group(2))
    return values


def check_registered(args):
    """Uninstall entry and the game client's per-user entry in the registry store."""
    game = Game(args.www)
    store = os.path.join(args.data_home, "brisko-registry")
    inst = game.installer
    today = {datetime.date.today().isoformat(), args.date}
    expected = {
        "DisplayIcon": os.path.join(args.install, inst["installed_exe"]),
        "DisplayName": inst["DisplayName"],
        "DisplayVersion": inst["DisplayVersion"],
        "InstallLocation": args.install,
        "Publisher": inst["Publisher"],
        "URLInfoAbout": inst["URLInfoAbout"],
    }
    for key, wanted in ((UNINSTALL_KEY, expected),
                        (CLIENT_KEY, {"exe_path": args.install + inst["RuvuviriClientExePath"]})):
        path = os.path.join(store, key, ".values")
        if not os.path.isfile(path):
            fail(f"registry key {key} was not written")
            continue
        values = read_values(path)
        for name, value in wanted.items():
            if values.get(name) != value:
                fail(f"{key} {name} = {values.get(name)!r}, expected {value!r}")
        if key == UNINSTALL_KEY:
            # The real command line of the downloader that uninstalls the game.
            command = re.fullmatch(r'"(/[^"]+)" --uninstall', values.get("UninstallString", ""))
            if not command or not os.access(command.group(1), os.X_OK):
                fail(f"{key} UninstallString = {values.get('UninstallString')!r}, expected the downloader's --uninstall")
        if key == UNINSTALL_KEY and values.get("InstallDate") not in today:
            fail(f"{key} InstallDate = {values.get('InstallDate')!r}, expected one of {sorted(today)}")
    finish()


def desktop_entry(path):
    entry = {}
    for line in read(path).decode().splitlines():
        if "=" in line:
            key, value = line.split("=", 1)
            entry[key] = value
    return entry


def check_desktop(args):
    """Desktop entries: the game's two shortcuts after an installation, or the shortcut that
    continues the download after a kept stop."""
    game = Game(args.www)
    desktop = os.path.join(args.home, "Desktop")
    wanted = {}
    if args.continue_program:
        wanted[game.window["resumer_name"]] = args.continue_program
    if args.game:
        wanted[game.window["shortcut_name"]] = os.path.join(args.install, game.window["download_file"])
        wanted[game.installer["RuvuviriShortcutName"]] = os.path.join(
            args.install, game.installer["RuvuviriShortcutTargetName"])
    present = sorted(os.listdir(desktop)) if os.path.isdir(desktop) else []
    if present != sorted(name + ".desktop" for name in wanted):
        fail(f"desktop holds {present}, expected {sorted(n + '.desktop' for n in wanted)}")
    for name, target in wanted.items():
        path = os.path.join(desktop, name + ".desktop")
        if not os.path.isfile(path):
            continue
        entry = desktop_entry(path)
        if entry.get("Name") != name or entry.get("Exec") != f'"{target}"':
            fail(f"{path}: Name={entry.get('Name')!r} Exec={entry.get('Exec')!r}, expected {name!r} and {target!r}")
        if not os.access(path, os.X_OK):
            fail(f"{path} is not executable")
    finish()


def unescape(field):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1), m.group(1)), field)


def check_dialogs(args):
    """The message boxes recorded by the dialog answerer, in order: TYPE|TITLE|KEY each."""
    game = Game(args.www)
    shown = []
    if os.path.exists(args.log):
        for line in read(args.log).decode().splitlines():
            fields = line.split("\t")
            shown.append((fields[0], unescape(fields[1]), unescape(fields[2])))
    wanted = []
    for expected in args.expected:
        kind, title, key = expected.split("|", 2)
        wanted.append((kind, title, game.message(key)))
    if shown != wanted:
        fail(f"message boxes shown: {shown}\n      expected: {wanted}")
    finish()


def print_message(args):
    print(Game(args.www).message(args.key, args.lang))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    sub = ap.add_subparsers(required=True)
    p = sub.add_parser("install")
    p.add_argument("www")
    p.add_argument("install")
    p.set_defaults(run=check_install)
    p = sub.add_parser("kept")
    p.add_argument("www")
    p.add_argument("install")
    p.add_argument("record")
    p.set_defaults(run=check_kept)
    p = sub.add_parser("downloaded")
    p.add_argument("www")
    p.add_argument("install")
    p.add_argument("record")
    p.set_defaults(run=check_downloaded)
    p = sub.add_parser("fetched")
    p.add_argument("www")
    p.add_argument("log")
    p.add_argument("start", type=int, help="log lines before the run")
    p.add_argument("record", nargs="?", help="resume record the run started from")
    p.add_argument("--sized-by-get", action="store_true", help="the files were sized by first-byte GETs")
    p.add_argument("--restarted", action="append", default=[], help="a file fetched again from its start")
    p.add_argument("--segmented", action="append", default=[], help="a file fetched over several ranges")
    p.add_argument("--least-segments", type=int, default=2, help="fewest ranges of a --segmented file")
    p.set_defaults(run=check_fetched)
    p = sub.add_parser("registered")
    p.add_argument("www")
    p.add_argument("data_home")
    p.add_argument("install")
    p.add_argument("date", help="the local date when the run began")
    p.set_defaults(run=check_registered)
    p = sub.add_parser("desktop")
    p.add_argument("www")
    p.add_argument("home")
    p.add_argument("install")
    p.add_argument("--game", action="store_true", help="the game's shortcuts are expected")
    p.add_argument("--continue-program", help="the downloader, when its continue shortcut is expected")
    p.set_defaults(run=check_desktop)
    p = sub.add_parser("dialogs")
    p.add_argument("www")
    p.add_argument("log")
    p.add_argument("expected", nargs="*")
    p.set_defaults(run=check_dialogs)
    p = sub.add_parser("message", help="prints the text of a message key, English unless --lang names another")
    p.add_argument("www")
    p.add_argument("key")
    p.add_argument("--lang", default="en", help="language code of the language document")
    p.set_defaults(run=print_message)
    args = ap.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
