#!/usr/bin/env python3
"""The body benchmark's peer: bench/body_job.msf's search written with Python's email package.

    body_peer.py FOLDER_DIR [WORD]

Reads every *.MSG file of the folder directory in name order (its first 2 MiB, as body()
does), walks its parts as body() does (multipart parts, a message/rfc822 part as the
message it holds unless attached, text parts that are no attachment, get_content() for
their decoded text, HTML through html.parser without script and style), and counts the
messages whose text holds WORD (default "refund"), letter case ignored. Prints
"HITS of MESSAGES", as the script does.
"""
import os
import sys

# This directory holds other benchmarks' peers (array.py, ...), which would stand in for the
# standard modules of their names (the email package imports array): it is not searched.
sys.path[0] = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "oracle")

import email  # noqa: E402
import email.policy  # noqa: E402
import re  # noqa: E402

from html_text import html_text  # noqa: E402

LIMIT = 2 * 1024 * 1024


def texts(part, out, depth=0):
    if depth > 32:
        return
    if part.get_content_maintype() == "message" and (part.is_attachment() or
                                                     part.get_content_subtype() not in ("rfc822", "global")):
        return
    if part.is_multipart():
        for sub in part.get_payload():
            texts(sub, out, depth + 1)
        return
    if part.get_content_maintype() != "text" or part.is_attachment():
        return
    try:
        text = part.get_content()
    except LookupError:
        text = part.get_payload(decode=True).decode("utf-8", "replace")
    if part.get_content_subtype() == "html":
        text = html_text(text, block_breaks=False)
    out.append(text)


def main():
    folder = sys.argv[1]
    pattern = re.compile(sys.argv[2] if len(sys.argv) > 2 else "refund", re.IGNORECASE | re.MULTILINE)
    names = sorted(n for n in os.listdir(folder) if n.endswith(".MSG"))
    hits = 0
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            msg = email.message_from_bytes(f.read(LIMIT), policy=email.policy.default)
        out = []
        texts(msg, out)
        if any(pattern.search(t) for t in out):
            hits += 1
    print("%d of %d" % (hits, len(names)))


if __name__ == "__main__":
    main()
