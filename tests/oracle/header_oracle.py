#!/usr/bin/env python3
"""Messages with folded and encoded header fields, decoded by Python's email package.

    header_oracle.py DIR [--count N] [--seed S]

Writes DIR/msgs/m0001.msg ... (CRLF line ends), DIR/oracle.msf, a script that prints
headertext() of each message's Subject and X-Note fields, and DIR/expected.txt: what
email.policy.default gives for the same fields, one line each, in the script's order.
The texts mix plain words with encoded words (B and Q) in several character sets, some
of them joined without blanks between, and lines are folded with blanks or tabs.
Only well-formed words are written: malformed ones are the hand-made fixtures' business.
"""
import argparse
import base64
import email
import email.policy
import os
import random

# Texts a character set can write, by character set.
TEXTS = {
    "utf-8": ["Grüße aus Köln", "café crème", "Привет мир", "日本語のテキスト", "Ελληνικά",
              "naïve façade", "€ 100 überwiesen", "Zürich–Genève", "emoji 😀 ok"],
    "iso-8859-1": ["Grüße aus Köln", "café crème", "naïve façade", "Señor Muñoz", "Ærø"],
    "iso-8859-15": ["€ 100 überwiesen", "Œuvre complète", "Šárka", "Grüße"],
    "windows-1252": ["“quoted” text", "price € 5 – now", "Grüße…", "naïve ‘single’"],
    "koi8-r": ["Привет мир", "Счёт на оплату"],
    "iso-8859-2": ["Příliš žluťoučký kůň", "Łódź i Kraków"],
    "iso-8859-7": ["Καλημέρα κόσμε"],
    "iso-2022-jp": ["日本語のテキスト", "請求書のお知らせ"],
    "shift_jis": ["日本語のテキスト", "請求書"],
    "gb2312": ["中文邮件", "发票通知"],
    "big5": ["中文郵件"],
}
ASCII_WORDS = ["Invoice", "Re:", "Fwd:", "meeting", "report", "2023", "#42", "ok", "(draft)",
               "notes", "a=b", "50%", "[list]"]
Q_SAFE = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!*+-/")


def q_encode(data):
    out = []
    for b in data:
        if b == 0x20:
            out.append("_")
        elif b in Q_SAFE:
            out.append(chr(b))
        else:
            out.append("=%02X" % b)
    return "".join(out)


def encoded_words(r, text, charset):
    """text as one or more encoded words, split at character boundaries."""
    pieces = []
    rest = text
    while rest:
        cut = r.randint(1, len(rest)) if r.random() < 0.5 else len(rest)
        pieces.append(rest[:cut])
        rest = rest[cut:]
    words = []
    for piece in pieces:
        data = piece.encode(charset)
        cs = charset.upper() if r.random() < 0.5 else charset
        if r.random() < 0.5:
            words.append("=?%s?%s?%s?=" % (cs, r.choice("Bb"), base64.b64encode(data).decode()))
        else:
            words.append("=?%s?%s?%s?=" % (cs, r.choice("Qq"), q_encode(data)))
    return words


def field_value(r):
    tokens = []
    for _ in range(r.randint(1, 5)):
        if r.random() < 0.4:
            tokens.append(r.choice(ASCII_WORDS))
        else:
            charset = r.choice(sorted(TEXTS))
            tokens.extend(encoded_words(r, r.choice(TEXTS[charset]), charset))
    # Now and then two tokens touch: mail readers decode such words all the same.
    return "".join(t + (" " if r.random() < 0.9 else "") for t in tokens).rstrip(" ")


def folded(r, name, value):
    """name: value, with some of its blanks turned into line folds."""
    line = name + ": " + value
    out = []
    for i, c in enumerate(line):
        if c == " " and i > len(name) + 2 and r.random() < 0.3:
            out.append("\r\n" + r.choice([" ", " ", "\t", "  "]))
        else:
            out.append(c)
    return "".join(out) + "\r\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    r = random.Random(a.seed)
    msgs = os.path.join(a.dir, "msgs")
    os.makedirs(msgs, exist_ok=True)
    expected = []
    for i in range(1, a.count + 1):
        subject, note = field_value(r), field_value(r)
        raw = ("From: Anna <anna@example.org>\r\n" + folded(r, "Subject", subject)
               + folded(r, "X-Note", note) + "\r\nSubject: not this one\r\n").encode("ascii")
        with open(os.path.join(msgs, "m%04d.msg" % i), "wb") as f:
            f.write(raw)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        expected.append(str(msg["Subject"]))
        expected.append(str(msg["X-Note"]))
    with open(os.path.join(a.dir, "expected.txt"), "wb") as f:
        f.write("".join(e + "\n" for e in expected).encode("utf-8"))
    with open(os.path.join(a.dir, "oracle.msf"), "w") as f:
        f.write('set(i, 1);\n'
                'set(name, ls("msgs/*.msg", i));\n'
                'while(strlen(name)) {\n'
                '    set(m, strf("msgs/%s", name));\n'
                '    printf("%s\\n", headertext(m, "Subject"));\n'
                '    printf("%s\\n", headertext(m, "X-Note"));\n'
                '    inc(i);\n'
                '    set(name, ls("msgs/*.msg", i));\n'
                '}\n')


if __name__ == "__main__":
    main()
