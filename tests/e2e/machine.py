"""What of the Corvix Backup product a machine holds, read with the road's readers: a dump
taken before a setup program runs and one taken after can be compared, value for value and
byte for byte.

  registry  every key below the product's App Paths key, its uninstall entry, the
            installation records (HKLM\\SOFTWARE\\Quillset), its document type in HKCR and
            its services' keys, as `reg export` writes them
  services  the state `sc query` tells of each service
  files     the destination, the uninstaller in the Windows folder (and anything beside it
            named after it), the Start menu and the desktop, each file with its SHA-256
"""
import hashlib
import os
import pathlib
import re
import shutil

from road import UNINSTALL, parse_export

SERVICES = ("CorvixService", "CorvixAgent")
KEYS = (r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\CorvixBackup.exe",
        rf"{UNINSTALL}\Corvix Backup", r"HKLM\SOFTWARE\Quillset", r"HKCR\.vxa", r"HKCR\Corvix.VXA",
        *(rf"HKLM\System\CurrentControlSet\Services\{name}" for name in SERVICES))


def registry_and_services(road):
    """One batch file under Wine's cmd: each key exported to a file of its own, then each
    service queried (one Wine start for the whole dump instead of one for each)."""
    folder = road.work / "machine"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    lines = ["@echo off"]
    for i, key in enumerate(KEYS):
        lines.append(f'reg export "{key}" "{road.windows_path(folder / f"{i}.reg")}" /y >nul 2>nul')
    for name in SERVICES:
        lines += [f"echo service {name}", f"sc query {name}"]
    (folder / "dump.cmd").write_text("\r\n".join(lines) + "\r\n")
    said = road.wine_text("cmd", "/c", road.windows_path(folder / "dump.cmd"), check_status=False)
    keys = {}
    for i in range(len(KEYS)):
        if (folder / f"{i}.reg").is_file():
            keys.update(parse_export((folder / f"{i}.reg").read_bytes().decode("utf-16")))
    states = {}
    for name, part in zip(SERVICES, said.split("service ")[1:]):
        assert part.startswith(name), part
        match = re.search(r"STATE\s*:\s*\d+\s+(\w+)", part)
        states[name] = match.group(1) if match else "absent"
    return keys, states


def files(road, destination):
    """destination: the folder on Linux. Paths as `where/relative`, lower case."""
    shell = road.shell_folders()
    roots = {"destination": pathlib.Path(destination), "start menu": road.drive_c(shell["Start Menu"]),
             "desktop": road.drive_c(shell["Desktop"])}
    found = {}
    for where, root in roots.items():
        for folder, folders, names in os.walk(root):
            for name in folders + names:
                path = pathlib.Path(folder) / name
                found[f"{where}/{path.relative_to(root)}".lower()] = digest(path)
    windows = road.drive_c("C:\\windows")
    for path in windows.glob("quillui*"):
        found[f"windows/{path.name}".lower()] = digest(path)
    return found


def digest(path):
    if path.is_dir() and not path.is_symlink():
        return "folder"
    return hashlib.sha256(path.read_bytes()).hexdigest()


def dump(road, destination):
    keys, states = registry_and_services(road)
    return {"registry": keys, "services": states, "files": files(road, destination)}


def differences(before, after):
    """What differs, one line a key, service or file."""
    found = []
    for part in ("registry", "services", "files"):
        old, new = before[part], after[part]
        for name in sorted(set(old) | set(new)):
            if name not in new:
                found.append(f"{name} gone")
            elif name not in old:
                found.append(f"{name} added")
            elif old[name] != new[name]:
                if part == "registry":
                    values = sorted(v for v in set(old[name]) | set(new[name]) if old[name].get(v) != new[name].get(v))
                    found.append(f"{name} changed: {', '.join(values)}")
                else:
                    found.append(f"{name}: {old[name][:16]} -> {new[name][:16]}")
    return found


def holds_product(dump_of):
    """True when the dump shows an installed product: its App Paths key and uninstall entry."""
    keys = dump_of["registry"]
    return any(k.endswith(r"\app paths\corvixbackup.exe") for k in keys) and \
        any(k.endswith(r"\uninstall\corvix backup") for k in keys)
