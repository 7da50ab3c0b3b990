#!/usr/bin/env python3
"""The text body() searches, as Python's email package gives it, compared with mailsift's.

    body_oracle.py LIST [--known FILE] [--limit BYTES]

LIST holds one line per message: NAME, the message file and the file with the text
mailsift gathered from it, separated by tabs. For each message the email package
(policy.default) parses the first BYTES of the file, walks its parts the way body()
does (multipart parts in order, a message/rfc822 part as the message it holds, unless
attached), and takes get_content() of every text part that is no attachment; an HTML
part counts with its text, as html.parser gives it (script and style left out, a line
end for the tags that end a block). Both texts are compared with their blanks and line
ends run together. Every difference is printed with the message's name; a name listed in
the known file (NAME, a tab, its class, a tab, why) is a difference already looked into
and counts apart. The exit status is 1 when a difference is not known, 0 otherwise.
"""
import argparse
import email
import email.policy
import sys

from html_text import html_text

def walk(part, out, depth=0):
    if depth > 32:
        return
    if part.get_content_maintype() == "message":
        if part.is_attachment() or part.get_content_subtype() not in ("rfc822", "global"):
            return
    if part.is_multipart():
        payload = part.get_payload()
        if isinstance(payload, list):
            for sub in payload:
                walk(sub, out, depth + 1)
        return
    if part.get_content_maintype() != "text" or part.is_attachment():
        return
    text = part.get_content()
    if part.get_content_subtype() == "html":
        text = html_text(text, block_breaks=True)
    out.append(text)


def expected_text(path, limit):
    with open(path, "rb") as f:
        data = f.read(limit)
    msg = email.message_from_bytes(data, policy=email.policy.default)
    out = []
    walk(msg, out)
    return "\n".join(out)


def normal(text):
    return " ".join(text.split())


def first_difference(a, b):
    n = 0
    while n < min(len(a), len(b)) and a[n] == b[n]:
        n += 1
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("list")
    ap.add_argument("--known")
    ap.add_argument("--limit", type=int, default=2 * 1024 * 1024)
    args = ap.parse_args()
    known = {}
    if args.known:
        with open(args.known, encoding="utf-8") as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    name, cls, why = (line.rstrip("\n").split("\t") + ["", ""])[:3]
                    known[name] = (cls, why)
    total = same = 0
    unknown = []
    known_seen = []
    with open(args.list, encoding="utf-8") as f:
        entries = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    for name, path, got_path in entries:
        total += 1
        try:
            want = normal(expected_text(path, args.limit))
        except Exception as e:  # the oracle itself fails on the message
            want = None
            err = "%s: %s" % (type(e).__name__, e)
        with open(got_path, "rb") as g:
            got = normal(g.read().decode("utf-8", errors="surrogateescape"))
        if want == got:
            same += 1
            continue
        if want is None:
            detail = "the oracle fails: " + err
        else:
            at = first_difference(want, got)
            detail = "from character %d: python %r, mailsift %r" % (at, want[max(0, at - 20):at + 50],
                                                                      got[max(0, at - 20):at + 50])
        if name in known:
            known_seen.append((name, known[name][0], detail))
        else:
            unknown.append((name, detail))
    for name, cls, detail in known_seen:
        print("known (%s) %s: %s" % (cls, name, detail))
    for name, detail in unknown:
        print("DIFFERENT %s: %s" % (name, detail))
    print("%d messages, %d the same, %d known differences, %d new differences"
          % (total, same, len(known_seen), len(unknown)))
    return 1 if unknown else 0


if __name__ == "__main__":
    sys.exit(main())
