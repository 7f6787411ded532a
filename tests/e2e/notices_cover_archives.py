#!/usr/bin/env python3
"""Every program, library and script the release archives ship is named in
THIRD-PARTY.md's list of shipped files, and each archive carries KoSound's
licence, the notice and the licence texts of what it ships: a shipped file
no notice covers, or a licence missing, fails.

usage: notices_cover_archives.py THIRD-PARTY.md WINDOWS.zip [LINUX.tar.gz]
"""
import os
import re
import sys
import tarfile
import zipfile

# What each archive must hold beside its files, under its top folder.
WINDOWS_LICENCES = ["mingw-w64.txt", "gcc-runtime.txt"]
# ... and where it ships the tools (a build with OpenAL Soft for Windows).
WINDOWS_TOOLS_LICENCES = ["OpenAL-Soft-COPYING.txt", "libebur128.txt", "nlohmann-json.txt", "boost.txt", "chart.js.txt"]
LINUX_LICENCES = ["nlohmann-json.txt", "boost.txt", "chart.js.txt"]


def shipped_names(notice):
    """The file names of the notice's table of shipped files."""
    names = set()
    with open(notice, encoding="utf-8") as f:
        text = f.read()
    table = text[text.index("| shipped file |"):]
    for line in table.splitlines()[2:]:
        if not line.startswith("|"):
            break
        for name in re.findall(r"`([^`]+)`", line.split("|")[1]):
            names.add(os.path.basename(name.replace("\\", "/")))
    return names


def is_program(name, mode):
    base = os.path.basename(name)
    return (base.endswith((".dll", ".exe", ".cmd", ".lib", ".dll.a")) or re.search(r"\.so(\.\d+)*$", base)
            or (mode is not None and mode & 0o111 and "/bin/" in "/" + name))


def check(label, members, names, licences, failures):
    """members: (path under the top folder, mode or None)."""
    have = {path for path, _ in members}
    for path, mode in members:
        if not is_program(path, mode):
            continue
        base = re.sub(r"\.so(\.\d+)+$", ".so", os.path.basename(path))
        if base not in names:
            failures.append("%s ships %s, which THIRD-PARTY.md does not name" % (label, path))
    for needed in ["LICENSE", "THIRD-PARTY.md"]:
        if not any(p == needed or p.endswith("/" + needed) for p in have):
            failures.append("%s has no %s" % (label, needed))
    for licence in licences:
        if not any(p.endswith("licenses/" + licence) for p in have):
            failures.append("%s has no licenses/%s" % (label, licence))
    print("%s: %d files, %d programs and libraries, each named; %d licence texts" %
          (label, len(members), sum(1 for p, m in members if is_program(p, m)), len(licences)))


def main():
    notice, zip_path = sys.argv[1:3]
    tar_path = sys.argv[3] if len(sys.argv) > 3 else None
    names = shipped_names(notice)
    failures = []
    with zipfile.ZipFile(zip_path) as z:
        members = [(n.split("/", 1)[1], None) for n in z.namelist() if "/" in n and not n.endswith("/")]
        tools = any(p.endswith("tools/OpenAL32.dll") for p, _ in members)
        check("the Windows zip", members, names, WINDOWS_LICENCES + (WINDOWS_TOOLS_LICENCES if tools else []), failures)
        source = [n for n in z.namelist() if n.endswith("tools/OpenAL32.dll.txt")]
        if tools and not source:
            failures.append("the Windows zip says nowhere where OpenAL32.dll's source is")
        elif tools and "6761218e51699f46bf25c377e65b3e9ea5e434b9" not in z.read(source[0]).decode():
            failures.append("tools/OpenAL32.dll.txt names no source commit")
        readme = [n for n in z.namelist() if n.endswith("/README.txt")]
        if not readme or "THIRD-PARTY.md" not in z.read(readme[0]).decode():
            failures.append("the zip's README.txt says nowhere where the licences are")
    if tar_path:
        with tarfile.open(tar_path) as t:
            members = [(m.name.split("/", 1)[1], m.mode) for m in t.getmembers()
                       if "/" in m.name and (m.isfile() or m.issym())]
            check("the Linux archive", members, names, LINUX_LICENCES, failures)
    for f in failures:
        print(f)
    print("PASS" if not failures else "FAIL")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
