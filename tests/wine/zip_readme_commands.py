#!/usr/bin/env python3
"""Every command the Windows zip's README.txt gives a sound-pack maker, run
under Wine as it is written: in a command prompt (Wine's cmd.exe) in the
unpacked zip's folder, in the README's order, its check-pack.cmd recipe
(shipped beside tools\, the README's block line for line). mybank (the demo bank copied, as the
README says) holds a real recording that clicks where it loops, so that the
check has a finding, the mend mends it and keeps the original, the restore
puts it back byte for byte, and the recipe fails on it. A command the test
knows no outcome for fails it: the README and this test move together.

usage: zip_readme_commands.py ZIP WINE_RUN GAMES_DIR
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

CMD = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/cmd.exe"
CLICKING = "chromium-bsu/wav/power.wav"  # a loop with a jump of 0.20 at its seam


def commands(readme):
    """The README's commands ("    > ..."), and its recipe's lines."""
    lines = readme.replace("\r\n", "\n").split("\n")
    typed = [l.strip()[2:] for l in lines if l.startswith("    > ")]
    start = lines.index("      ---- check-pack.cmd ----")
    end = lines.index("      ---- end ----", start)
    recipe = [l[6:] for l in lines[start + 1:end]]
    return typed, recipe


def run(wine_run, root, command, seconds=None):
    """The command in cmd.exe; (exit status, output). With seconds, a
    command that runs until it is stopped: its output after that long, and
    None when it was still running (it is stopped then)."""
    p = subprocess.Popen([wine_run, CMD, "/c", command], cwd=root, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, errors="replace", start_new_session=True)
    try:
        out, _ = p.communicate(timeout=seconds or 300)
        return p.returncode, out
    except subprocess.TimeoutExpired:
        if seconds is None:
            raise
        os.killpg(p.pid, signal.SIGTERM)
        try:
            out, _ = p.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, _ = p.communicate()
        return None, out


def main():
    zip_path, wine_run, games = sys.argv[1:4]
    clicking = os.path.join(games, CLICKING)
    if not os.path.exists(clicking):
        sys.exit("%s is missing (scripts/install-deps recordings)" % clicking)
    work = tempfile.mkdtemp(prefix="kosound-readme-")
    failures = []
    try:
        with zipfile.ZipFile(zip_path) as z:
            z.extractall(work)
        root = os.path.join(work, os.listdir(work)[0])
        with open(os.path.join(root, "README.txt"), encoding="utf-8") as f:
            typed, recipe = commands(f.read())
        # The recipe ships in the zip, as the README shows it.
        shipped = os.path.join(root, "check-pack.cmd")
        if not os.path.exists(shipped):
            failures.append("the zip holds no check-pack.cmd")
        else:
            with open(shipped, encoding="utf-8", newline="") as f:
                text = f.read()
            if text.replace("\r\n", "\n").split("\n")[:-1] != recipe or "\r\n" not in text:
                failures.append("the zip's check-pack.cmd is not the README's recipe, in Windows line ends")
        bank = os.path.join(root, "mybank")
        stallhorn = os.path.join(bank, "sound", "stallhorn.wav")
        original = os.path.join(bank, "sound", "originals", "stallhorn.wav")
        recipe_runs = 0

        for command in typed:
            def expect(condition, what):
                if not condition:
                    failures.append("%s: %s\n%s" % (command, what, out[-1500:]))
            status, out = None, ""
            if command.startswith("xcopy "):
                status, out = run(wine_run, root, command)
                expect(status == 0 and os.path.isdir(bank), "exit %s, no mybank" % status)
                shutil.copyfile(clicking, stallhorn)  # the maker's own sound, which clicks
            elif command == r"tools\kosound-check.exe --bank mybank":
                status, out = run(wine_run, root, command)
                expect(status == 0, "exit %s" % status)
                expect("LUFS integrated" in out, "no loudness in LUFS")
                expect("~ sound/stallhorn.wav" in out and "clicks where it loops" in out and "[--mend]" in out,
                       "no mendable finding about the clicking loop")
                expect("the demo flight, 62.00 s: the mix's peak" in out, "no headroom rendered")
            elif command.endswith("--vehicle MUSTANG"):
                status, out = run(wine_run, root, command)
                expect(status == 0 and "vehicle MUSTANG" in out, "exit %s, no vehicle" % status)
            elif command.endswith("--json"):
                status, out = run(wine_run, root, command)
                report = json.loads(out) if status == 0 else {}
                expect(report.get("loudness", "").startswith("EBU R128"), "not measured by EBU R128")
            elif command == r"tools\kosound-check.exe --bank mybank --mend":
                status, out = run(wine_run, root, command)
                expect(status == 0 and "1 file written" in out, "exit %s, not one file written" % status)
                expect(os.path.exists(original), "no original kept in sound/originals")
                with open(original, "rb") as a, open(clicking, "rb") as b:
                    expect(a.read() == b.read(), "the kept original is not the maker's file")
            elif "--mend --kind seam-jump" in command:
                status, out = run(wine_run, root, command)
                expect(status == 0 and "no seam-jump to mend" in out, "exit %s" % status)
            elif command.endswith("--restore --list"):
                status, out = run(wine_run, root, command)
                expect(status == 0 and "sound/originals/stallhorn.wav" in out, "exit %s, nothing listed" % status)
            elif command.endswith("--restore"):
                status, out = run(wine_run, root, command)
                expect(status == 0 and "restored" in out, "exit %s" % status)
                with open(stallhorn, "rb") as a, open(clicking, "rb") as b:
                    expect(a.read() == b.read(), "the restored file is not the maker's, byte for byte")
            elif command == "check-pack.cmd mybank":
                status, out = run(wine_run, root, command)
                recipe_runs += 1
                expect(status == 1 and "clicks where it loops" in out, "exit %s, not 1 for the clicking loop" % status)
            elif command.startswith(r"tools\kosound-studio.exe"):
                status, out = run(wine_run, root, command, seconds=20)
                expect(status is None and "http://127.0.0.1:" in out, "exit %s, no address printed" % status)
            elif command.startswith(r"tools\kosound-replay.exe") and command.endswith("--live"):
                status, out = run(wine_run, root, command, seconds=8)
                expect(status is None, "it stopped at once (exit %s)" % status)
            elif command.startswith(r"tools\kosound-replay.exe") and "--render flight.wav" in command:
                status, out = run(wine_run, root, command)
                flight = os.path.join(root, "flight.wav")
                expect(status == 0 and "level      peak" in out, "exit %s, no level said" % status)
                expect(os.path.exists(flight) and os.path.getsize(flight) > 5_000_000, "no 62 s render in flight.wav")
            elif command.startswith(r"tools\kosound-demo-bank.exe"):
                status, out = run(wine_run, root, command)
                folder = os.path.join(root, command.split()[-1])
                expect(status == 0 and os.path.exists(os.path.join(folder, "plugin", "sndTarnwick.cfg")),
                       "exit %s, no bank written" % status)
            else:
                failures.append("%s: the test knows no outcome for this command" % command)
                continue
            print("ran: %s (%s)" % (command, "still running, stopped" if status is None else "exit %d" % status))
        if recipe_runs == 0:
            failures.append("the README runs no check-pack.cmd")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("PASS: %d commands as the README writes them" % len(typed))


if __name__ == "__main__":
    main()
