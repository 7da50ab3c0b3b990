#!/usr/bin/env python3
"""Kills long sorts at random moments and checks that the next run mends everything.

  reliability.py MAILSIFT [--kills N] [--messages M] [--cross-fs] [--seed S] [--peers DIR]
                 [--no-recover]

Each round copies a generated store (made once with the shared store generator), starts the
sort job (bench/sort_peer.msf) on it, sends SIGKILL after a random delay within the time a
whole run takes, runs "mailsift --recover" on the store, and checks the store with the
checker below, which reads the files itself and uses none of mailsift's code:

  - every message file of the original store is in exactly one folder, byte for byte;
  - every index record of the original store is in exactly one folder's index, once, in the
    folder that holds its message file; no index holds a torn or foreign line;
  - each folder's mark (the character before the last separator of its settings file's
    first line) is '2' when its index holds a record beginning with '0', else '0', and
    nothing else of the settings file changed;
  - no file of the program's own (".mailsift...") is left anywhere.

--no-recover checks the killed store without the recovery: the checker's own test.
--cross-fs puts the destination folder on a file system of its own (a tmpfs mounted over
it; needs root), so every move takes the copying path. Prints the number of rounds, of
runs really cut short by the kill, and of violations (each a line on standard error).
"""
import argparse, os, random, shutil, signal, subprocess, sys, tempfile, time

SEP = b"\xde"


def snapshot(root):
    """Message files and records of every folder: {folder: (files, lines, ini)}."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        dirs.sort()
        if not dirpath.lower().endswith(".fld"):
            continue
        msgs = {}
        for f in files:
            if f.lower().endswith(".msg"):
                with open(os.path.join(dirpath, f), "rb") as fh:
                    msgs[f] = fh.read()
        bag = b""
        if os.path.exists(os.path.join(dirpath, "folder.bag")):
            with open(os.path.join(dirpath, "folder.bag"), "rb") as fh:
                bag = fh.read()
        ini = b""
        for f in files:
            if f.lower() == "folder.ini":
                with open(os.path.join(dirpath, f), "rb") as fh:
                    ini = fh.read()
        out[os.path.relpath(dirpath, root)] = (msgs, bag, ini)
    return out


def lines_of(bag):
    lines, pos = [], 0
    while pos < len(bag):
        nl = bag.find(b"\n", pos)
        if nl < 0:
            lines.append(bag[pos:])  # unterminated: torn unless the original had it
            break
        lines.append(bag[pos:nl + 1])
        pos = nl + 1
    return lines


def name_field(line):
    j = line.rfind(SEP)
    if j <= 0:
        return None
    i = line.rfind(SEP, 0, j)
    return None if i < 0 else line[i + 1:j].lower()


def mark_of(ini):
    first = ini.split(b"\n", 1)[0]
    j = first.rfind(SEP)
    return None if j <= 0 else first[j - 1:j]


def check(original, root):
    """The list of violations of the store at root against the original snapshot."""
    bad = []
    for dirpath, dirs, files in os.walk(root):
        for f in files + dirs:
            if f.startswith(".mailsift"):
                bad.append("left behind: " + os.path.join(dirpath, f))
    now = snapshot(root)
    want_msgs, want_recs = {}, {}
    for folder, (msgs, bag, _) in original.items():
        for name, data in msgs.items():
            want_msgs[name] = data
        for line in lines_of(bag):
            want_recs[line] = name_field(line)
    file_at, rec_at = {}, {}
    for folder, (msgs, bag, ini) in now.items():
        for name, data in msgs.items():
            if name in file_at:
                bad.append("%s in two folders" % name)
            file_at[name] = folder
            if want_msgs.get(name) != data:
                bad.append("%s: unknown or changed message file" % name)
        marked = False
        for line in lines_of(bag):
            if line not in want_recs:
                bad.append("%s: torn or foreign record %r" % (folder, line[:60]))
                continue
            if line in rec_at:
                bad.append("record listed twice: %r" % line[:60])
            rec_at[line] = folder
            marked = marked or line.startswith(b"0")
        orig_ini = original.get(folder, (None, None, b""))[2]
        if orig_ini:
            want = b"2" if marked else b"0"
            if mark_of(ini) != want:
                bad.append("%s: mark %r, its index says %r" % (folder, mark_of(ini), want))
            j = orig_ini.split(b"\n", 1)[0].rfind(SEP)
            if len(ini) != len(orig_ini) or ini[:j - 1] != orig_ini[:j - 1] or ini[j:] != orig_ini[j:]:
                bad.append("%s: settings file changed beyond its mark" % folder)
    for name in want_msgs:
        if name not in file_at:
            bad.append("%s: message file lost" % name)
    folder_of = {k.lower().encode("latin-1"): f for k, f in file_at.items()}
    for line, name in want_recs.items():
        if line not in rec_at:
            bad.append("record lost: %r" % line[:60])
        elif name in folder_of and rec_at[line] != folder_of[name]:
            bad.append("record of %r away from its file" % name)
    return bad


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mailsift")
    ap.add_argument("--kills", type=int, default=500)
    ap.add_argument("--messages", type=int, default=2000)
    ap.add_argument("--cross-fs", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--peers", default=os.environ.get("PEERS", "/work/shared/bench"))
    ap.add_argument("--no-recover", action="store_true",
                    help="check the killed store as it is (shows that the checker finds what a kill leaves)")
    a = ap.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    script = os.path.join(here, "sort_peer.msf")
    rng = random.Random(a.seed)
    work = tempfile.mkdtemp(prefix="mailsift-reliability.")
    golden, run = os.path.join(work, "golden"), os.path.join(work, "run")
    subprocess.run([sys.executable, os.path.join(a.peers, "mkstore.py"), golden, "--accounts", "1",
                    "--folders", "2", "--messages", str(a.messages), "--inbox", str(a.messages),
                    "--invoice", "0.5", "--seed", "1"], check=True, stdout=subprocess.DEVNULL)
    original = snapshot(golden)
    dest = next(f for f, (m, b, ini) in original.items() if ini.startswith(b"Invoices" + SEP))
    mounted = False

    def fresh():
        nonlocal mounted
        if mounted:
            subprocess.run(["umount", os.path.join(run, dest)], check=True)
            mounted = False
        shutil.rmtree(run, ignore_errors=True)
        shutil.copytree(golden, run, symlinks=True)
        if a.cross_fs:
            d = os.path.join(run, dest)
            saved = os.path.join(work, "dest-saved")
            shutil.rmtree(saved, ignore_errors=True)
            shutil.copytree(d, saved)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256m", "tmpfs", d], check=True)
            mounted = True
            for f in os.listdir(saved):
                shutil.copy2(os.path.join(saved, f), os.path.join(d, f))
        os.sync()  # the copy's own writes do not lengthen the run's final sync

    def start():
        return subprocess.Popen([a.mailsift, script, "/r" + run], cwd=work,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # A whole run gives the time the kill moments are spread over.
    fresh()
    t0 = time.monotonic()
    start().wait()
    whole = time.monotonic() - t0
    first = check(original, run)
    for v in first:
        print("whole run: " + v, file=sys.stderr)
    rounds = killed = 0
    violations = len(first)
    try:
        while rounds < a.kills:
            fresh()
            p = start()
            time.sleep(rng.uniform(0.0, whole))
            p.send_signal(signal.SIGKILL)
            status = p.wait()
            rounds += 1
            if status == -signal.SIGKILL:
                killed += 1
            rec = subprocess.run(["true"] if a.no_recover else [a.mailsift, "--recover", "/r" + run],
                                 cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            found = check(original, run)
            if rec.returncode != 0:
                found.append("recovery ended with %d: %s" % (rec.returncode, rec.stdout[:200]))
            for v in found:
                print("round %d: %s" % (rounds, v), file=sys.stderr)
            violations += len(found)
    finally:
        if mounted:
            subprocess.run(["umount", os.path.join(run, dest)])
        shutil.rmtree(work, ignore_errors=True)
    print("%s: %d rounds, %d runs cut short by SIGKILL, %d violations (whole run %.2f s)"
          % ("copying (destination on its own file system)" if a.cross_fs else "linking",
             rounds, killed, violations, whole))
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
