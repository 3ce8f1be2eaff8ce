#!/usr/bin/env python3
"""The shipped 32-bit setup.exe on a short road, in a Wine prefix of its own.

  road32.py --source SRC --build BUILD

Where the kernel runs no 32-bit programs this runs under qemu's i386 emulator, about a minute
per 32-bit process start, so each start covers as much as it can: a truncated setup file, the
Corvix example installed silently and judged, the wizard walked once, the removal guard
refusing C:\\Windows\\Sysnative, and the removal through QuietUninstallString. The judges are
road.py's: the prefix's files read from Linux, Wine's 64-bit reg.exe (in both registry views)
and sc.exe, and lnkinfo. Exit code 77: not run here (no way to run 32-bit programs).
"""
import argparse
import pathlib
import shutil
import subprocess
import sys
import time

from road import APP_PATHS, PRODUCTS, UNINSTALL, Road, check, failures, letters

NOT_RUN = 77
INCOMPLETE = "This setup file was not downloaded completely. Try downloading the file again."
X86 = r"C:\Program Files (x86)"


class Road32(Road):
    def __init__(self, source, build):
        super().__init__(source, build)
        self.wine_dir = self.build / "road32-wine"
        self.prefix = self.wine_dir / "prefix"
        self.work = self.build / "road32"
        self.setup = self.work / "corvix-setup.exe"

    def prepare(self):
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        subprocess.run([str(self.source / "scripts/wine-run"), "--prefix", str(self.wine_dir), "--prepare"], check=True)
        manifest = (self.source / "examples/corvix/corvix.toml").read_text()
        manifest = manifest.replace("../../build/windows/corvix/", str(self.build / "corvix") + "/")
        (self.work / "corvix.toml").write_text(manifest)
        shutil.copy(self.source / "examples/corvix/licence.txt", self.work / "licence.txt")
        quillpack = self.source / "build/native/bin/quillpack"
        subprocess.run([str(quillpack), "build", str(self.work / "corvix.toml"), "-o", str(self.setup),
                        "--stub", str(self.build / "bin/setup.exe")], check=True, stdout=subprocess.DEVNULL)

    def log_of(self, name):
        path = self.work / name
        return path.read_bytes().decode("utf-8", errors="replace") if path.exists() else ""

    def truncated(self):
        cut = self.work / "cut-setup.exe"
        data = self.setup.read_bytes()
        cut.write_bytes(data[:(self.build / "bin/setup.exe").stat().st_size + 100])
        done = self.wine(self.windows_path(cut), "-silent", "-log", self.windows_path(self.work / "cut.log"),
                         check_status=False)
        log = self.log_of("cut.log")
        check(done.returncode == 3, f"a truncated setup file ends with exit code 3 ({done.returncode})")
        check(INCOMPLETE in log, f"and says so: {log.strip()[-300:]}")

    def install(self, product):
        folders = self.shell_folders()
        # the services' programs start emulated too: about seven minutes on this machine
        done = self.wine(self.windows_path(self.setup), "-silent", "-log", self.windows_path(self.work / "install.log"),
                         check_status=False, timeout=1200)
        check(done.returncode == 0, f"the silent install ends with exit code 0 ({done.returncode})")
        self.check_installed(product, folders)
        for key in (rf"{APP_PATHS}\{product['exe']}", rf"{UNINSTALL}\{product['title']}"):
            check(self.reg_query(key, "64") is None, f"nothing in the 64-bit view: {key}")
        return folders

    def guard(self, product, command):
        """The folder value edited to C:\\Windows\\Sysnative: the uninstaller keeps it."""
        key = rf"{APP_PATHS}\{product['exe']}"
        sound = self.reg_query(key)["path"]
        self.wine("reg", "add", key, "/v", "Path", "/d", letters(r"C:\Windows\Sysnative"), "/f", "/reg:32")
        done = self.wine(*self.command_line(command), "-silent", "-log", self.windows_path(self.work / "guard.log"),
                         check_status=False)
        log = self.log_of("guard.log")
        check(done.returncode == 4, f"the removal with Path = C:\\Windows\\Sysnative ends with exit code 4 "
                                    f"({done.returncode})")
        check("was kept, because it lies inside the Windows folder" in log, f"and says why: {log.strip()[-400:]}")
        check(self.drive_c(r"C:\windows\system32\kernel32.dll").exists(), "the system folder is untouched")
        self.wine("reg", "add", key, "/v", "Path", "/d", sound, "/f", "/reg:32")

    def command_line(self, command):
        program, _, rest = command.partition(" ")
        return [program, *rest.split()]

    def remove(self, product, folders, before):
        entry = self.reg_query(rf"{UNINSTALL}\{product['title']}") or {}
        quiet = entry.get("quietuninstallstring", "")
        done = self.wine(*self.command_line(quiet), check_status=False)
        check(done.returncode == 0, f"{quiet} ends with exit code 0 ({done.returncode})")
        self.check_removed(product, folders, before)

    def reg_query(self, key, view="32"):
        return super().reg_query(key, view)


def runs_32_bit(source):
    how = subprocess.run([str(source / "scripts/windows-test-tree"), "--i386"], capture_output=True,
                         text=True).stdout.strip()
    return how in ("native", "emulated"), how


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    options = parser.parse_args()
    started = time.time()
    source = pathlib.Path(options.source)
    runs, how = runs_32_bit(source)
    if not runs:
        print("*" * 72)
        print("NOT RUN: the 32-bit road. 32-bit programs do not run here (no kernel support and no")
        print("enabled i386 emulator; scripts/bootstrap registers it as root). The shipped setup.exe")
        print("was not run.")
        print("*" * 72)
        return NOT_RUN
    print(f"32-bit programs run here: {how}")
    road = Road32(options.source, options.build)
    road.prepare()
    product = dict(PRODUCTS["main"], folder=X86 + r"\Corvix\Backup", walk_destination="chooser")
    road.truncated()
    before = road.snapshot("before")
    folders = road.install(product)
    road.guard(product, (road.reg_query(rf"{UNINSTALL}\{product['title']}") or {}).get("uninstallstring", ""))
    road.remove(product, folders, before)
    said = road.walk("install", road.windows_path(road.setup), "main", "chooser")
    check(said.get("destination") == product["folder"], f"the wizard offers {product['folder']}")
    check(said.get("exit") == "0", "setup ends with status 0 after Finish")
    # the prefix is kept for the next run: as it was
    quiet = (road.reg_query(rf"{UNINSTALL}\{product['title']}") or {}).get("quietuninstallstring", "")
    check(road.wine(*road.command_line(quiet), check_status=False).returncode == 0, "removed again")
    print(f"{len(failures)} check(s) failed" if failures else "every check passed")
    print(f"the 32-bit road took {time.time() - started:.0f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
