#!/usr/bin/env python3
"""The fault table of the end-to-end road, in the road's prefix (after `road.py prepare`).

  faults.py --source SRC --build BUILD [ROW...]   every row, or the rows named; prints the
                                                  table as Markdown at its end

Each row is a damaged setup file or a situation that makes the installation or the removal
fail. It is walked through the real setup program by e2e_walk.exe and checked against the
outcomes it may have: the message the user sees and what is left in the destination.
quillpack writes the CRC-32 of every file and of the entry table, so a changed byte in a
payload or in the table is caught; one row takes them out again, as older writers wrote.

The full and the read-only drive are a 4 MiB tmpfs mapped as F: of the prefix. It is
mounted in a mount namespace of the row's own (root only), with a Wine server started
inside it: nothing outside the namespace ever sees the mount, and it is gone when the row
ends. Where no namespace can be made, those two rows are reported as not run.
"""
import argparse
import json
import pathlib
import shutil
import struct
import subprocess
import sys
import zlib

from road import UNINSTALL, Road, check, failures, letters, wine_noise

INCOMPLETE = "This setup file was not downloaded completely. Try downloading the file again."
NOT_SETUP = "not a setup file (a program without setup data)"  # quillpack's words for another program
NO_UNINSTALL = "Could not find uninstall information for this program."
NOT_STARTED = "not started"
QUIET = None  # no message: the program went its way to the end
APP_PATHS_KEY = r"SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\CorvixBackup.exe"
# A key the install steps write that nothing else has: the document type's. An App Paths key or
# an uninstall entry already there that is not the product's is refused at start-up instead.
DENIED_KEY = r"SOFTWARE\Classes\Corvix.VXA"
RECORD_PACKAGE_END = 11112  # offset of PackageEnd in the setup record
DAMAGED_TABLE = "the package's entry table is damaged"
UNSAFE_NAME = "Unsafe file name in the setup data: "


def failed(reason):
    return f"An error occurred during the installation process. ({reason})"


def not_opened(reason):
    """The package cannot be opened: the wizard's box, then the installation's failure."""
    return f"Problem accessing setup data. ({reason}) / {failed(reason)}"


class Row:
    """One row: how it is made, and the (message, left) outcomes it may have."""

    def __init__(self, name, what, outcomes, data=None, situation=None, quiet="none: installs"):
        self.name, self.what, self.outcomes = name, what, outcomes
        self.data, self.situation, self.quiet = data, situation, quiet


def damaged_files(road):
    """Rows for the setup file cut at 20 points, flipped in each structure and padded."""
    sys.path.insert(0, str(road.source / "tests/quillpack"))
    import reference_vxa as vxa
    # The layout is read from the unsigned file (the reference reader knows PE32 headers
    # only); the signed file has the same bytes up to its certificate table.
    vxa.certificate_offset = lambda data: -1  # unsigned: the records end at the file's end
    layout, found = vxa.load(road.work / "corvix-setup-unsigned.exe")
    data = road.setup.read_bytes()
    assert data[1024:len(layout)] == layout[1024:]  # the signing tool changes only the header
    start, end = found["setup"]["package_start"], found["setup"]["package_end"]
    entries = found["package"]["entries"]
    table = end - 8 - len(entries) * vxa.ENTRY_SIZE
    record, bundle_at = found["record_offset"], found["record_offset"] - vxa.RECORD_SIZE
    first_block = start + entries[0]["data_offset"]
    cuts = [("stub", 1024), ("stub", start // 2), ("last stub byte", start - 1),
            ("package header", start + 100), ("first block", first_block + 6),
            ("package middle", (start + table) // 2),
            ("last entry's block", start + entries[-1]["data_offset"] + 20),
            ("entry table", table + 1), ("entry table", table + len(entries) * vxa.ENTRY_SIZE // 2),
            ("trailer", end - 4),
            ("licence", end + 1), ("licence", (end + bundle_at) // 2), ("licence", bundle_at - 1),
            ("bundle record", bundle_at + 1), ("bundle record", bundle_at + 6000), ("bundle record", record - 1),
            ("setup record", record + 1), ("setup record", record + 100), ("setup record", record + 6000),
            ("setup record", record + vxa.RECORD_SIZE - 1)]
    rows = []
    for i, (where, at) in enumerate(cuts):
        # A cut inside the program's image leaves nothing the system will start.
        outcome = (NOT_STARTED, "nothing") if where == "stub" else (INCOMPLETE, "nothing")
        rows.append(Row(f"cut-{i:02d}", f"truncated at {at:,} ({where})", [outcome], data[:at]))

    def flipped(at):
        damaged = bytearray(data)
        damaged[at] ^= 0xFF
        return bytes(damaged)

    def changed(*edits):
        """The file with bytes changed at offsets: [(offset, bytes)]."""
        damaged = bytearray(data)
        for at, value in edits:
            damaged[at:at + len(value)] = value
        return bytes(damaged)

    def renamed(offset, name):
        """The first entry's text at `offset` of its record replaced, the table sealed again."""
        damaged = bytearray(changed((table + offset, (name + "\0").encode("utf-16-le"))))
        struct.pack_into("<I", damaged, start + 2080, zlib.crc32(damaged[table:end - 8]))
        return bytes(damaged)

    compressed, stored = payloads(data, start, entries)
    # An entry of several blocks, and one followed by an entry with data.
    several = next(e for e in entries if len(blocks_of(data, start, e)) > 1)
    chain = blocks_of(data, start, several)
    followed = next(e for e, after in zip(entries, entries[1:])
                    if struct.unpack_from("<I", data, start + after["data_offset"] + 4)[0] > 0)
    over = blocks_of(data, start, followed)[-1]
    corrupt = (failed("File corrupt"), "partial")
    damaged_table = [(not_opened(DAMAGED_TABLE), "nothing")]
    # The CRC-32s as older writers left them: zero bytes, marked absent.
    without = [(start + 2080, bytes(5))] + [(table + k * vxa.ENTRY_SIZE + 6192, bytes(4))
                                            for k in range(len(entries))]
    without += [(table + k * vxa.ENTRY_SIZE + 6197, bytes(1)) for k in range(len(entries))]
    rows += [
        Row("flip-block-header", "flipped byte in a block header (the first block's tag)", [corrupt],
            flipped(first_block)),
        # The decoder meets a code it cannot take, or decodes other bytes that the CRC-32 catches.
        Row("flip-compressed-payload", "flipped byte in a compressed payload", [corrupt], flipped(compressed)),
        Row("flip-stored-payload", f"flipped byte in a stored payload ({stored[1]})",
            [corrupt, (failed("File corrupt"), "one differs")], flipped(stored[0])),
        Row("flip-table-size", "flipped byte in the entry table (the first entry's FileSize)", damaged_table,
            flipped(table + 4104)),
        Row("flip-table-offset", "flipped byte in the entry table (the first entry's DataOffset)", damaged_table,
            flipped(table + 6184 + 1)),
        Row("chain-ends-early", f"a block chain that ends early ({several['name']}: its second block header "
            "with no bits)", [corrupt], changed((chain[1] + 4, bytes(4)))),
        Row("chain-runs-over", f"a block chain that runs past its file ({followed['name']}: its last block "
            "not marked last)", [corrupt], changed((over + 8, bytes(4)))),
        Row("no-crc", "the CRC-32s taken out (zero, as older writers left those bytes)", [(QUIET, "product")],
            changed(*without)),
        Row("name-device", "an entry named CON (the table sealed again)",
            [(not_opened(UNSAFE_NAME + "file name that is a device name: CON"), "nothing")], renamed(8, "CON")),
        Row("name-drive", "an entry's SubFolder holding a drive (\\C:\\esc, the table sealed again)",
            [(not_opened(UNSAFE_NAME + "folder with a drive: \\C:\\esc"), "nothing")],
            renamed(2056, "\\C:\\esc")),
        Row("flip-record-magic", "flipped byte in the setup record's magic", [(INCOMPLETE, "nothing")],
            flipped(record + 3)),
        # Where the changed end lies, inside the file or past it, depends on the file's size.
        Row("flip-record-package-end", "flipped byte in the setup record's PackageEnd",
            [(f"Problem accessing setup data. ({reason}) / {failed(reason)}", "nothing")
             for reason in ("no package trailer at the recorded end of the package", "cannot read the package trailer")],
            flipped(record + RECORD_PACKAGE_END + 1)),
    ]
    unsigned = (road.work / "corvix-setup-unsigned.exe").read_bytes()
    rows.append(Row("padding-8", "signed with 8 bytes of padding before the certificate table",
                    [(INCOMPLETE, "nothing")], road.sign(unsigned + bytes(8))))
    rows.append(Row("stub-alone", "the setup program alone, without data", [(INCOMPLETE, "nothing")],
                    (road.build / "bin/setup.exe").read_bytes()))
    # The setup program reads only itself; a program of somebody else's is met by quillpack.
    rows.append(Row("foreign-program", "a foreign program without data (Wine's notepad.exe), read by quillpack.exe",
                    [(NOT_SETUP, "nothing")], (road.prefix / "drive_c/windows/system32/notepad.exe").read_bytes(),
                    situation="quillpack"))
    return rows


def blocks_of(data, start, entry):
    """Where each block header of an entry's chain begins."""
    position, found = start + entry["data_offset"], []
    while True:
        found.append(position)
        bits, last = struct.unpack_from("<II", data, position + 4)
        position += 12 + (bits + 63) // 64 * 8
        if bits == 0 or last == 1:
            return found


def payloads(data, start, entries):
    """Where to flip a byte of the first compressed and of the first stored payload."""
    compressed = stored = None
    for entry in entries:
        position = start + entry["data_offset"]
        while True:
            kind, bits, last = data[position + 1], *struct.unpack_from("<II", data, position + 4)
            if bits == 0:
                break
            if kind == 1 and compressed is None:
                compressed = position + 12 + 3
            if kind != 1 and stored is None:
                stored = (position + 12 + 100, entry["name"])
            position += 12 + (bits + 63) // 64 * 8
            if last == 1:
                break
    assert compressed and stored, "the Corvix package holds a compressed and a stored block"
    return compressed, stored


def situations():
    held = failed(r"Unable to create file (C:\Fault\held-open\CorvixBackup.exe)")
    no_folder = failed("Unable to create destination directory for file!")
    return [
        Row("full-drive", "destination on a full small drive (F:, a tmpfs of 4 MiB with 3.6 MiB taken)",
            [(failed("Error writing to file.  File may be in use by another program."), "partial")],
            situation="full"),
        Row("read-only", "read-only destination (F:, a tmpfs mounted read-only)", [(no_folder, "nothing")],
            situation="read-only"),
        Row("held-open", "a file of the destination held open without sharing", [(held, "held")],
            situation="held"),
        Row("registry", rf"a registry key the user may not write (HKLM\{DENIED_KEY})",
            [(failed("Failed to create key Corvix.VXA"), "product")], situation="registry"),
    ]


class Table:
    def __init__(self, road):
        self.road = road
        self.folder = road.work / "faults"
        self.rows = []  # (what, message, left) as the table shows them

    def message_of(self, said):
        if "start-error" in said:
            return NOT_STARTED
        if "error" in said:
            return said["error"].replace("\n", " ")
        return QUIET if said.get("exit") == "0" else f"(the walk: {said.get('failed', 'no end')})"

    def left_in(self, folder, held=None):
        """What the destination holds: its kind, and the words for the table."""
        files = sorted(p for p in folder.rglob("*") if p.is_file()) if folder.exists() else []
        if not files:
            return "nothing", "nothing"
        names = [str(p.relative_to(folder)).replace("/", "\\") for p in files]
        if held:
            kind = "held" if files == [held[0]] and held[0].read_bytes() == held[1] else "partial"
            return kind, "the held file, unchanged" if kind == "held" else ", ".join(names)
        stage = self.road.build / "corvix/backup"
        staged = sorted(p.relative_to(stage) for p in stage.rglob("*") if p.is_file())
        differing = [p for p in files if not (stage / p.relative_to(folder)).is_file()
                     or (stage / p.relative_to(folder)).read_bytes() != p.read_bytes()]
        if [p.relative_to(folder) for p in files] == staged:
            if not differing:
                return "product", "the product, whole"
            if len(differing) == 1:
                return "one differs", f"the product, {names[files.index(differing[0])]} differing"
        return "partial", ", ".join(n + (" (incomplete)" if p in differing else "") for n, p in zip(names, files))

    def record(self, row, message, left, words):
        expected = any(message == m and left == k for m, k in row.outcomes)
        shown = {QUIET: row.quiet, NOT_STARTED: "none of ours: the system does not start the program"}.get(message,
                                                                                                      message)
        check(expected, f"{row.name}: {shown} / {left}")
        self.rows.append((row.what, shown, words))

    def install(self, row):
        road = self.road
        setup = road.setup
        if row.data is not None:
            setup = self.folder / f"{row.name}.exe"
            setup.write_bytes(row.data)
        if row.situation in ("full", "read-only"):
            return self.on_drive_f(row, setup)
        if row.situation == "quillpack":
            return self.read_by_quillpack(row, setup)
        destination = rf"C:\Fault\{row.name}"
        target, held = road.drive_c(destination), None
        if row.situation == "held":
            program = target / "CorvixBackup.exe"
            program.parent.mkdir(parents=True)
            program.write_bytes(b"a program of the user's")
            held = (program, program.read_bytes())
        if row.situation == "registry":
            road.walk("deny-writes", DENIED_KEY)
        try:
            said = road.walk("install", road.windows_path(setup), "main", destination,
                             *([destination + r"\CorvixBackup.exe"] if held else []), must_end=False)
        finally:
            if row.situation == "registry":
                check(road.walk("delete-key", DENIED_KEY).get("deleted") == DENIED_KEY, "the denied key deleted")
        message = self.message_of(said)
        self.record(row, message, *self.left_in(target, held))
        if message == QUIET:
            self.remove("Corvix Backup")

    def read_by_quillpack(self, row, setup):
        done = self.road.wine(str(self.road.build / "bin/quillpack.exe"), "list", self.road.windows_path(setup),
                              check_status=False)
        said = done.stderr.decode("utf-8", errors="replace").strip()
        message = said.split(": ", 2)[-1] if said.startswith("quillpack: ") else f"(status {done.returncode}) {said}"
        check(done.returncode != 0, f"{row.name}: quillpack refuses it")
        self.record(row, message, "nothing", "— (nothing is written)")

    def remove(self, title):
        command = (self.road.reg_query(rf"{UNINSTALL}\{title}") or {}).get("uninstallstring", "")
        if check(bool(command), f"{title} can be removed after its row"):
            said = self.road.walk("uninstall", command, "yes")
            check(said.get("exit") == "0", f"{title} removed")

    def on_drive_f(self, row, setup):
        """The row in a mount namespace of its own, with F: mounted only there."""
        road = self.road
        road.stop_server()
        command = ["unshare", "--mount", "--propagation", "private", sys.executable, __file__,
                   "--source", str(road.source), "--build", str(road.build),
                   "--drive", row.situation, "--setup", str(setup)]
        done = subprocess.run(command, capture_output=True, text=True, timeout=600)
        print(done.stdout, end="")
        results = [line[4:] for line in done.stdout.splitlines() if line.startswith("row=")]
        if not results:
            print(done.stderr, end="")
            if done.stderr.startswith("unshare:"):
                self.rows.append((row.what, "not run here: a mount namespace needs root", "—"))
                print(f"skipped {row.name}: no mount namespace here")
            else:
                check(False, f"{row.name}: the row ended without its result ({done.returncode})")
            return
        said, kind, words = json.loads(results[0])
        self.record(row, self.message_of(said), kind, words)

    def uninstall_rows(self):
        """Installs once, then removes with the folder value edited to C:\\, with the folder
        gone, and with the values gone."""
        road = self.road
        destination = r"C:\Fault\uninstall"
        said = road.walk("install", road.windows_path(road.setup), "main", destination)
        check(said.get("exit") == "0", "the product to remove installed")
        command = road.reg_query(rf"{UNINSTALL}\Corvix Backup")["uninstallstring"]
        path = road.reg_query(rf"HKLM\{APP_PATHS_KEY}")["path"]
        folder = road.drive_c(destination)

        road.wine("reg", "add", rf"HKLM\{APP_PATHS_KEY}", "/v", "Path", "/d", letters("C:\\"), "/f")
        before = road.file_listing()
        said = road.walk("uninstall", command, "no", must_end=False)
        # The removal takes the folder from the installation record, not from the value. The
        # services remove their own heartbeat files (and their folder, once empty) on their way out.
        own = ("programdata/corvix backup", "fault/uninstall")
        gone = [p for p in set(before) - set(road.file_listing()) if not p.startswith(own) and "corvix backup" not in p]
        kept = not gone
        kind, words = self.left_in(folder)
        row = Row("uninstall-root", 'uninstall: the folder value ("Path") edited to C:\\',
                  [(QUIET, "nothing")], quiet="none: the recorded folder is removed, the value is not read")
        self.record(row, self.message_of(said), kind, words + ("; C:\\ untouched" if kept else "; C:\\ changed"))
        check(kept, f"C:\\ keeps everything but the product's own after the removal: {sorted(gone)}")

        said = road.walk("install", road.windows_path(road.setup), "main", destination)
        check(said.get("exit") == "0", "the product to remove installed again")

        road.wine("reg", "add", rf"HKLM\{APP_PATHS_KEY}", "/v", "Path", "/d", path, "/f")
        shutil.rmtree(folder)
        said = road.walk("uninstall", command, "yes", must_end=False)
        row = Row("uninstall-gone", "uninstall: the installed folder gone", [(QUIET, "nothing")],
                  quiet="none: the rest is removed")
        self.record(row, self.message_of(said), *self.left_in(folder))
        check(road.reg_query(rf"{UNINSTALL}\Corvix Backup") is None, "the uninstall entry is gone")

        said = road.walk("uninstall", command, "yes", must_end=False)
        row = Row("uninstall-values", "uninstall: the registry values missing", [(NO_UNINSTALL, "nothing")])
        self.record(row, self.message_of(said), *self.left_in(folder))

    def damaged_value_rows(self):
        """Installs, damages one App Paths value, removes through the real uninstaller, and
        reads the registry afterwards: what the value now names outside the product stays."""
        road = self.road
        destination = r"C:\Fault\damaged-value"
        folder = road.drive_c(destination)
        bystanders = [r"HKCR\CLSID\Quill Fault Bystander", r"HKCR\*\Quill Fault Bystander",
                      r"HKCR\.qfb", r"HKLM\software\microsoft\windows\currentversion\uninstall\Quill Fault Bystander",
                      r"HKCU\Software\Microsoft\Quill Fault Bystander"]
        rows = [
            ("value-classes", '"fileassociations" = CLSID (every COM registration)', "fileassociations", "CLSID", "no"),
            ("value-taken", '"fileassociations" = another program\'s file type', "fileassociations", ".qfb", "no"),
            ("value-title", '"Displayname" = \\ (the Uninstall key itself)', "Displayname", "\\", "no"),
            ("value-maker", '"Startpath" = \\Microsoft, settings deleted (HKCU\\Software\\Microsoft)', "Startpath",
             letters("\\Microsoft"), "yes"),
        ]
        for name, what, value, data, answer in rows:
            print(f"-- {name}: {what}")
            said = road.walk("install", road.windows_path(road.setup), "main", destination)
            check(said.get("exit") == "0", f"{name}: the product to remove installed")
            for key in bystanders:
                road.wine("reg", "add", key, "/v", "Kept", "/d", "1", "/f")
            road.wine("reg", "add", r"HKCR\.qfb", "/ve", "/d", "QuillFault.Other", "/f")
            command = road.reg_query(rf"{UNINSTALL}\Corvix Backup")["uninstallstring"]
            sound = road.reg_query(rf"HKLM\{APP_PATHS_KEY}")[value.lower()]
            road.wine("reg", "add", rf"HKLM\{APP_PATHS_KEY}", "/v", value, "/d", data, "/f")
            if answer == "yes":  # a settings folder, so that the question comes and the per-user step runs
                road.drive_c(road.shell_folders()["AppData"] + r"\Corvix Backup").mkdir(parents=True, exist_ok=True)
            said = road.walk("uninstall", command, answer, must_end=False)
            kept = [key for key in bystanders if road.reg_query(key) is not None]
            lost = sorted(set(bystanders) - set(kept))
            outcomes = [(QUIET, "nothing")]
            if value == "Displayname":
                # The running product is looked for by its title: under a damaged one it is not
                # found, so it keeps its program open and the flow stops at the folder.
                outcomes.append((f'The uninstall has stopped: the folder "{destination}" could not be deleted: '
                                 f'"{destination}\\CorvixBackup.exe" could not be removed (Access denied (5)). A file '
                                 "in it may be in use, access may have been denied, or the drive may not be ready. "
                                 "Close the program and run the uninstall again.", "partial"))
            row = Row(name, "uninstall: " + what, outcomes, quiet="none: the product is removed")
            self.record(row, self.message_of(said), *self.left_in(folder)[:1],
                        self.left_in(folder)[1] + ("; everything it names outside the product kept" if not lost
                                                   else f"; lost {lost}"))
            check(not lost, f"{name}: the keys outside the product kept")
            if road.reg_query(rf"HKLM\{APP_PATHS_KEY}") is not None:  # stopped: removed again with the sound value
                road.wine("reg", "add", rf"HKLM\{APP_PATHS_KEY}", "/v", value, "/d", sound, "/f")
                check(road.walk("uninstall", command, "yes", must_end=False).get("exit") == "0",
                      f"{name}: removed with the sound value")
            if value == "Startpath":  # the damaged value no longer names the product's group: gone by hand
                shutil.rmtree(road.drive_c(road.shell_folders()["Programs"] + r"\Corvix Backup"), ignore_errors=True)
            if value == "Displayname":  # its uninstall entry could not be named: gone by hand
                road.wine("reg", "delete", rf"{UNINSTALL}\Corvix Backup", "/f", check_status=False)
            for key in bystanders:
                road.wine("reg", "delete", key, "/f", check_status=False)

    def destination_rows(self):
        """A destination the removal could never take back is refused before anything is made."""
        road = self.road
        for name, destination in (("destination-root", "C:\\"), ("destination-windows", r"C:\windows")):
            print(f"-- {name}")
            done = road.wine(road.windows_path(road.setup), "-silent", "-dir", destination, check_status=False)
            row = Row(name, f"-silent -dir {destination}", [("exit code 3", "nothing")])
            self.record(row, f"exit code {done.returncode}", "nothing", "nothing")

    def run(self, names):
        road = self.road
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir()
        shutil.rmtree(road.drive_c(r"C:\Fault"), ignore_errors=True)
        before = road.file_listing()
        for row in damaged_files(road) + situations():
            if not names or row.name in names:
                print(f"-- {row.name}: {row.what}")
                self.install(row)
        if not names or "uninstall" in names:
            self.uninstall_rows()
        if not names or "values" in names:
            self.damaged_value_rows()
        if not names or "destination" in names:
            self.destination_rows()
        after = road.file_listing()
        outside = {p for p in set(after) - set(before)
                   if not p.startswith("fault") and p != "windows/quillui.exe" and not wine_noise(p)}
        check(not outside, f"nothing written outside the destinations: {sorted(outside)}")
        print("\n| setup file or situation | message the user sees | left in the destination |\n|---|---|---|")
        for what, message, left in self.rows:
            print(f"| {what} | {message} | {left} |")


def drive_row(road, kind, setup):
    """Inside the row's mount namespace: F: mounted, the installation walked, the server ended."""
    mount = (road.work / "drive-f").resolve()
    mount.mkdir(exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0777", "tmpfs", str(mount)], check=True)
    if kind == "full":
        (mount / "taken.bin").write_bytes(bytes(3600 * 1024))
    else:
        subprocess.run(["mount", "-o", "remount,ro", str(mount)], check=True)
    link = road.prefix / "dosdevices/f:"
    link.unlink(missing_ok=True)
    link.symlink_to(mount)
    try:
        said = road.walk("install", road.windows_path(setup), "main", r"F:\Corvix", must_end=False)
        kind, words = Table(road).left_in(mount / "Corvix")
    finally:
        road.stop_server()
        link.unlink(missing_ok=True)
    print("row=" + json.dumps([said, kind, words]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--drive", choices=["full", "read-only"])
    parser.add_argument("--setup")
    parser.add_argument("rows", nargs="*")
    options = parser.parse_args()
    road = Road(options.source, options.build)
    if options.drive:
        drive_row(road, options.drive, pathlib.Path(options.setup))
        return 0
    Table(road).run(options.rows)
    print(f"{len(failures)} check(s) failed" if failures else "every check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
