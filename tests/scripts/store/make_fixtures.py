#!/usr/bin/env python3
"""Writes the store fixtures of the store command cases (NAME.store/ and NAME.after/).

The store files hold the raw separator byte 0xDE, so they are written from here rather
than by hand; the committed trees are this script's output. Run it from any directory:
    python3 tests/scripts/store/make_fixtures.py
The expected trees after a move are spelled out record by record below, not computed.
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
SEP = b"\xde"
CRLF = b"\r\n"


def acct_ini(name):
    # The account name lies at byte offset 512, NUL-terminated; the rest is padding.
    data = bytearray(b"MAILACCT 1.2".ljust(512, b"\0"))
    data += name.encode() + b"\0" * (128 - len(name))
    data += b"user@example.org".ljust(128, b"\0")
    return bytes(data)


def folder_ini(name, mark):
    return (name.encode() + SEP + b"1" + SEP + b"D" + SEP + b"0" + SEP + mark.encode() + SEP + CRLF
            + b"WINPOS" + SEP + b"120 80 640 480" + SEP + CRLF)


def record(status, subject, file):
    return (status.encode() + SEP + b"2023/03/14 09:12" + SEP + b"Anna Albers" + SEP
            + subject.encode() + SEP + b"321" + SEP + file.encode() + SEP + CRLF)


def message(subject, frm="Anna Albers <anna.albers@example.com>"):
    return CRLF.join([
        b"Message-ID: <" + subject.replace(" ", ".").encode() + b"@mail.example.net>",
        b"Date: Tue, 14 Mar 2023 09:12:44 +0100",
        b"From: " + frm.encode(),
        b"To: John Doe <jdoe@corp.example>",
        b"SUBJECT: " + subject.encode(),
        b"",
        b"Hello John,",
        b"the Subject: line above says it all.",
        b"",
    ])


M1 = message("Invoice 2023-0412 for March")
M2 = message("Lunch on Friday?")
M9 = message("Old invoice")
R1 = record("0", "Invoice 2023-0412 for March", "m1.msg")
R2 = record("1", "Lunch on Friday?", "m2.msg")
R9 = record("1", "Old invoice", "m9.msg")


def base_store():
    """path -> bytes of the small two-account store most cases share."""
    return {
        "a1.act/ACCT.INI": acct_ini("Work"),
        "a1.act/f1.fld/FOLDER.INI": folder_ini("Inbox", "2"),
        "a1.act/f1.fld/folder.bag": R1 + R2,
        "a1.act/f1.fld/m1.msg": M1,
        "a1.act/f1.fld/m2.msg": M2,
        "a1.act/f1.fld/f3.fld/FOLDER.INI": folder_ini("Lists", "0"),
        "a1.act/f1.fld/f3.fld/folder.bag": b"",
        "a1.act/f2.fld/FOLDER.INI": folder_ini("Sorted", "0"),
        "a1.act/f2.fld/folder.bag": R9,
        "a1.act/f2.fld/m9.msg": M9,
        # An account whose directory name looks like another account's stored name.
        "Work.act/ACCT.INI": acct_ini("Home"),
        "Work.act/f4.fld/FOLDER.INI": folder_ini("Inbox", "0"),
        "Work.act/f4.fld/folder.bag": b"",
        # A plain file named like an account is never one.
        "x.act": b"not a directory\r\n",
    }


def write_tree(root, files):
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def case(name, store, after=None):
    write_tree(os.path.join(HERE, name + ".store"), store)
    if after is not None:
        write_tree(os.path.join(HERE, name + ".after"), after)


def main():
    base = base_store()
    for name in ["acct_lookup", "acct_missing", "parse_fields"]:
        case(name, base)

    # m1.msg (the Inbox's only marked record) moves to Sorted: its record is appended to
    # Sorted's index, Inbox's mark becomes '0' and Sorted's '2'.
    moved = dict(base)
    del moved["a1.act/f1.fld/m1.msg"]
    moved["a1.act/f1.fld/folder.bag"] = R2
    moved["a1.act/f1.fld/FOLDER.INI"] = folder_ini("Inbox", "0")
    moved["a1.act/f2.fld/folder.bag"] = R9 + R1
    moved["a1.act/f2.fld/FOLDER.INI"] = folder_ini("Sorted", "2")
    moved["a1.act/f2.fld/m1.msg"] = M1
    case("mvmsg_moves", base, moved)

    # m9.msg lies in both folders: the move is refused and nothing changes.
    clash = dict(base)
    clash["a1.act/f1.fld/m9.msg"] = M9
    clash["a1.act/f1.fld/folder.bag"] = R1 + R2 + R9
    case("mvmsg_exists", clash, clash)

    # The source folder is spelled through "a1.act/..", which is the root itself: the
    # upward walk stops there and the root's own settings file keeps its mark '1'.
    spelled = {
        "FOLDER.INI": folder_ini("Root", "1"),
        "a1.act/ACCT.INI": acct_ini("Work"),
        "a1.act/FOLDER.INI": folder_ini("Top", "0"),
        "a1.act/p.fld/FOLDER.INI": folder_ini("P", "0"),
        "a1.act/p.fld/s.fld/FOLDER.INI": folder_ini("S", "2"),
        "a1.act/p.fld/s.fld/folder.bag": R1 + R2,
        "a1.act/p.fld/s.fld/m1.msg": M1,
        "a1.act/p.fld/s.fld/m2.msg": M2,
        "a1.act/p.fld/d.fld/FOLDER.INI": folder_ini("D", "0"),
        "a1.act/p.fld/d.fld/folder.bag": b"",
    }
    spelled_after = dict(spelled)
    del spelled_after["a1.act/p.fld/s.fld/m1.msg"]
    spelled_after["a1.act/p.fld/s.fld/folder.bag"] = R2
    spelled_after["a1.act/p.fld/s.fld/FOLDER.INI"] = folder_ini("S", "0")
    spelled_after["a1.act/p.fld/d.fld/folder.bag"] = R1
    spelled_after["a1.act/p.fld/d.fld/FOLDER.INI"] = folder_ini("D", "2")
    spelled_after["a1.act/p.fld/d.fld/m1.msg"] = M1
    spelled_after["a1.act/p.fld/FOLDER.INI"] = folder_ini("P", "3")
    spelled_after["a1.act/FOLDER.INI"] = folder_ini("Top", "3")
    case("mvmsg_root_spelled", spelled, spelled_after)

    # The destination folder does not exist: its index cannot be opened, nothing changes.
    case("mvmsg_no_destination", base, base)

    # m1.msg moves Inbox -> Sorted, is refused and fails on the way, then moves on into
    # Lists (inside Inbox), where the last walk up marks Inbox '3'. Nothing else changes.
    chain = dict(base)
    del chain["a1.act/f1.fld/m1.msg"]
    chain["a1.act/f1.fld/folder.bag"] = R2
    chain["a1.act/f1.fld/FOLDER.INI"] = folder_ini("Inbox", "3")
    chain["a1.act/f1.fld/f3.fld/folder.bag"] = R1
    chain["a1.act/f1.fld/f3.fld/FOLDER.INI"] = folder_ini("Lists", "2")
    chain["a1.act/f1.fld/f3.fld/m1.msg"] = M1
    case("mvmsg_chain", base, chain)

    # Stored names with control bytes (a terminal's escape sequence, a bell) in a hint.
    marked = dict(base)
    marked["a1.act/f5.fld/FOLDER.INI"] = folder_ini("Ne\x1b[2Jws\x07", "0")
    marked["a1.act/f5.fld/folder.bag"] = b""
    case("hint_control_bytes", marked)

    # Three plain files, a directory and a hidden file that match the same pattern.
    listing = {
        "box/a.msg": b"a\r\n",
        "box/b.msg": b"b\r\n",
        "box/c.msg": b"c\r\n",
        "box/d.msg/keep": b"",
        "box/.e.msg": b"e\r\n",
        "box/notes.txt": b"n\r\n",
    }
    case("ls_entries", listing)


if __name__ == "__main__":
    main()
