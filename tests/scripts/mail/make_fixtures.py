#!/usr/bin/env python3
"""Writes the store fixtures of the extension command cases (NAME.store/).

The store files hold the raw separator byte 0xDE and the messages hold CR LF line ends,
so they are written from here; the committed trees are this script's output. Run it from
any directory:
    python3 tests/scripts/mail/make_fixtures.py
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
SEP = b"\xde"
CRLF = b"\r\n"


def acct_ini(name):
    return b"MAILACCT 1.2".ljust(512, b"\0") + name.encode() + b"\0" * (128 - len(name))


def folder_ini(name, mark):
    return name.encode() + SEP + b"1" + SEP + mark.encode() + SEP + CRLF


def record(status, file):
    return status.encode() + SEP + b"2023/03/14 09:12" + SEP + b"subject" + SEP + file.encode() + SEP + CRLF


def message(*header_lines, body=(b"Hello,", b"Subject: Invoice 99 (a quoted line in the body)")):
    return CRLF.join(list(header_lines) + [b""] + list(body) + [b""])


MESSAGES = {
    # A folded Subject, the sender in capitals, two Received fields.
    "m1.msg": message(b"Received: from mx1.example.net",
                      b"Received: from relay.b.example by mx1",
                      b"From: Anna Albers <ANNA@B.EXAMPLE>",
                      b"Subject: Invoice",
                      b" 2023-0412 for March",
                      b"To: John <john@corp.example>"),
    # A B word and a Q word, in two character sets, split over two lines.
    "m2.msg": message(b"from: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.de>",
                      b"Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=",
                      b"\t=?windows-1252?Q?=96_=80_100_=FCberwiesen?="),
    # A malformed word (bad base64) left as written; a charset only iconv knows.
    "m3.msg": message(b"From: bob@example.org",
                      b"Subject: =?utf-8?B?not*base64?= and =?KOI8-R?B?8NLJ18XU?=",
                      b"X-Empty:"),
    # A header only, no body, no final line end.
    "m4.msg": b"Subject: last" + CRLF + b"From: carol@example.org",
}


def store():
    files = {
        "a1.act/ACCT.INI": acct_ini("Work"),
        "a1.act/f1.fld/FOLDER.INI": folder_ini("Inbox", "2"),
        "a1.act/f1.fld/folder.bag": record("0", "m1.msg") + record("1", "m2.msg") + record("0", "m3.msg")
                                    + record("1", "m4.msg"),
        "a1.act/f1.fld/f3.fld/FOLDER.INI": folder_ini("Lists", "2"),
        "a1.act/f1.fld/f3.fld/folder.bag": record("0", "l1.msg"),
        "a1.act/f1.fld/f3.fld/f5.fld/FOLDER.INI": folder_ini("Old", "0"),
        "a1.act/f2.fld/FOLDER.INI": folder_ini("Sent", "0"),
        "a1.act/f2.fld/folder.bag": b"",
        "b2.act/ACCT.INI": acct_ini("Home"),
        "b2.act/f4.fld/FOLDER.INI": folder_ini("Inbox", "0"),
        "b2.act/f4.fld/folder.bag": record("1", "h1.msg") + record("1", "h2.msg"),
    }
    for name, data in MESSAGES.items():
        files["a1.act/f1.fld/" + name] = data
    # A subject of 2000 bytes in raw UTF-8: headertext() keeps 1022 of them (511 whole "é").
    files["a1.act/f1.fld/f3.fld/l1.msg"] = message(b"Subject: " + "é".encode() * 1000)
    return files


def lines(*text):
    return CRLF.join(text) + CRLF


# Messages of every shape body() reads, in the Inbox of the body case's store.
BODY_MESSAGES = {
    # Plain, no MIME; the keyword stands in the Subject only.
    "b1.msg": lines(b"Subject: Refund", b"", b"Hello,", b"the meeting moved to Thursday."),
    # Quoted-printable UTF-8, a word split by a soft line break.
    "b2.msg": lines(b"Subject: two", b"MIME-Version: 1.0", b"Content-Type: text/plain; charset=utf-8",
                    b"Content-Transfer-Encoding: quoted-printable", b"",
                    b"Gr=C3=BC=C3=9Fe aus K=", b"=C3=B6ln, your Re=", b"fund is on its way."),
    # multipart/alternative: base64 plain text and an HTML part with entities.
    "b3.msg": lines(b"Subject: three", b"MIME-Version: 1.0", b'Content-Type: multipart/alternative; boundary="=_b"',
                    b"", b"--=_b", b"Content-Type: text/plain; charset=iso-8859-1",
                    b"Content-Transfer-Encoding: base64", b"", b"Q2Fm6SBhdCBub29u", b"--=_b",
                    b"Content-Type: text/html; charset=utf-8", b"",
                    b"<p>Caf&eacute; at <b>noon</b></p><script>var secret = 1;</script>", b"--=_b--"),
    # multipart/mixed: the keyword only in the attachments.
    "b4.msg": lines(b"Subject: four", b"MIME-Version: 1.0", b"Content-Type: multipart/mixed; boundary=m", b"",
                    b"--m", b"Content-Type: text/plain", b"", b"See the statement.", b"--m",
                    b"Content-Type: text/plain; name=notes.txt", b"Content-Disposition: attachment", b"",
                    b"Refund notes", b"--m", b"Content-Type: application/pdf", b"Content-Transfer-Encoding: base64",
                    b"", b"UmVmdW5k", b"--m--"),
}


def body_store():
    files = {
        "a1.act/ACCT.INI": acct_ini("Work"),
        "a1.act/f1.fld/FOLDER.INI": folder_ini("Inbox", "0"),
        "a1.act/f1.fld/folder.bag": b"".join(record("1", name) for name in sorted(BODY_MESSAGES)),
    }
    for name, data in BODY_MESSAGES.items():
        files["a1.act/f1.fld/" + name] = data
    return files


def write_store(name, files):
    """Makes HERE/NAME.store anew, holding files (relative path -> bytes)."""
    root = os.path.join(HERE, name + ".store")
    if os.path.exists(root):
        shutil.rmtree(root)
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def main():
    write_store("body", body_store())
    for name in ["header_fields", "headertext", "store_report", "own_functions"]:
        write_store(name, store())


if __name__ == "__main__":
    main()
