#!/usr/bin/env python3
"""The sort benchmark's job written directly in Python, for comparison with sort_job.msf.

Same store format and the same per-move semantics: find the account "Work" by the name
at byte 512 of ACCT.INI and its folders "Inbox" and "Sorted" by the name before the first
0xDE of FOLDER.INI; take Inbox's *.MSG files in byte order; a message whose Subject: line
(field name in any case) holds "Invoice" moves to Sorted: refused when Sorted has the
file, its index records (name field between a record's last two 0xDE bytes, compared by
prefix without regard to case) go from Inbox's folder.bag to the end of Sorted's, both
bags are rewritten through a temporary file and a rename, the file is linked into Sorted
and removed from Inbox, and both folders' marks (and those above them) are rewritten.
Each move is complete before the next begins, as with mailsift.

    python3 bench/sort_job.py <store root>
"""
import os
import sys
import tempfile

SEP = b"\xde"


def stored_account(d):
    try:
        with open(os.path.join(d, "ACCT.INI"), "rb") as f:
            f.seek(512)
            return f.readline().split(b"\0", 1)[0]
    except OSError:
        return b""


def stored_folder(d):
    try:
        with open(os.path.join(d, "FOLDER.INI"), "rb") as f:
            return f.read().split(SEP, 1)[0]
    except OSError:
        return b""


def find(parent, suffix, reader, name):
    for entry in sorted(os.listdir(parent)):
        path = os.path.join(parent, entry)
        if entry.lower().endswith(suffix) and not entry.startswith(".") and os.path.isdir(path):
            if reader(path) == name:
                return path
    raise SystemExit("not found: %r" % name)


def resolve(root, spec):
    parts = spec.split("\\")
    path = find(root, ".act", stored_account, parts[0].encode())
    for folder in parts[1:]:
        path = find(path, ".fld", stored_folder, folder.encode())
    return path


def subject_holds(path, text):
    with open(path, "rb") as f:
        for line in f:
            if line[:8].lower() == b"subject:" and text in line[8:]:
                return True
    return False


def names_message(record, name):
    last = record.rfind(SEP)
    if last <= 0:
        return False
    prev = record.rfind(SEP, 0, last)
    if prev < 0:
        return False
    return record[prev + 1:prev + 1 + len(name)].lower() == name.lower()


def replace_file(path, data):
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    if os.path.exists(path):
        os.chmod(tmp, os.stat(path).st_mode & 0o7777)
    os.replace(tmp, path)


def ini_path(folder):
    for n in ("folder.ini", "FOLDER.INI"):
        p = os.path.join(folder, n)
        if os.path.exists(p):
            return p
    return None


def set_mark(path, ch):
    with open(path, "rb") as f:
        data = f.read()
    end = data.find(b"\n")
    end = len(data) if end < 0 else end + 1
    first = bytearray(data[:end])
    at = first.rfind(SEP)
    if at > 0:
        first[at - 1] = ord(ch)
    elif first:
        first[0] = ord(ch)
    replace_file(path, bytes(first) + data[end:])


def update_marks(root, folder, bag):
    marked = any(r[:1] == b"0" for r in bag)
    own = ini_path(folder)
    if own:
        set_mark(own, "2" if marked else "0")
    d = os.path.dirname(folder)
    while d != root and d not in ("", "/"):
        p = ini_path(d)
        if not p:
            break
        set_mark(p, "3" if marked else "0")
        d = os.path.dirname(d)


def read_bag(folder):
    try:
        with open(os.path.join(folder, "folder.bag"), "rb") as f:
            return f.read().splitlines(keepends=True)
    except FileNotFoundError:
        return []


def main():
    root = sys.argv[1].rstrip("/")
    inbox = resolve(root, "Work\\Inbox")
    sorted_ = resolve(root, "Work\\Sorted")
    src_bag = read_bag(inbox)
    dst_bag = read_bag(sorted_)
    moved = 0
    for name in sorted(n for n in os.listdir(inbox) if n.upper().endswith(".MSG")):
        src = os.path.join(inbox, name)
        if not os.path.isfile(src) or not subject_holds(src, b"Invoice"):
            continue
        dst = os.path.join(sorted_, name)
        if os.path.exists(dst):
            continue
        key = name.encode()
        taken = [r for r in src_bag if names_message(r, key)]
        src_bag = [r for r in src_bag if not names_message(r, key)]
        if dst_bag and not dst_bag[-1].endswith(b"\n"):
            dst_bag[-1] += b"\r\n"
        dst_bag += taken
        replace_file(os.path.join(sorted_, "folder.bag"), b"".join(dst_bag))
        replace_file(os.path.join(inbox, "folder.bag"), b"".join(src_bag))
        os.link(src, dst)
        os.unlink(src)
        update_marks(root, inbox, src_bag)
        update_marks(root, sorted_, dst_bag)
        moved += 1
    os.sync()
    print("moved %d" % moved)


if __name__ == "__main__":
    main()
