#!/usr/bin/env python3
"""address() and msgdate() against Python's email package.

    address_date_oracle.py write DIR [--count N] [--seed S] [--real DIR_OR_FILE ...] [--sample K]
    address_date_oracle.py check DIR OUTPUT [--table]

"write" puts messages into DIR/msgs: N generated ones (address fields in every form RFC
5322 knows, old and new, and dates in the forms of its section 4.3 and some that are no
date at all) and, with --real, up to K real messages taken in name order from the given
directories (every K-th, so that the sample spreads over the set). It writes DIR/oracle.msf,
a script that prints every address part of From, To, Cc, Reply-To and Sender and every
date part of each message, tab-separated.

"check" reads the script's output and compares it with what email.headerregistry (the
addresses: username, domain, addr_spec, display_name) and email.utils.parsedate_to_datetime
(the dates) give for the same messages. Each disagreement falls into a class that says
who is wrong (mailsift, the oracle, or neither: the RFC leaves room); the counts are
printed (with --table as a Markdown table), and the exit status is 1 when any disagreement
fits no known class, or is one where mailsift is wrong.
"""
import argparse
import base64
import collections
import datetime
import email
import email.policy
import email.utils
import os
import random
import sys

FIELDS = ["From", "To", "Cc", "Reply-To", "Sender"]

NAMES = ["Ann Lee", "Bob", "J. R. Hacker", "Doe, John", "O'Brien", "Müller, Jörg", "Zoë", "Señor Muñoz",
         "Мария", "李雷", "a (b)", "x@y", "Dr. Who"]
LOCALS = ["ann", "bob.smith", "j_r-hacker", "info+list", "O'Brien", "user%host", "a.b.c", "x"]
QUOTED_LOCALS = ["john doe", "a\\\"b", "x@y", "dot..dot", "(c)", "trailing."]
DOMAINS = ["example.org", "Example.COM", "mail.example.co.uk", "EXAMPLE.net", "sub-1.example.de"]


def encoded(r, text):
    charset = r.choice(["utf-8", "UTF-8", "iso-8859-1"]) if all(ord(c) < 256 for c in text) else "utf-8"
    data = text.encode(charset)
    if r.random() < 0.5:
        return "=?%s?B?%s?=" % (charset, base64.b64encode(data).decode())
    q = "".join(chr(b) if (0x30 <= b < 0x7b and chr(b).isalnum()) else ("_" if b == 32 else "=%02X" % b)
                for b in data)
    return "=?%s?Q?%s?=" % (charset, q)


def display_name(r):
    name = r.choice(NAMES)
    plain = all(c.isalnum() and ord(c) < 128 or c == " " for c in name)
    if not all(ord(c) < 128 for c in name):
        return encoded(r, name)
    if plain and r.random() < 0.6:
        return name
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


def addr_spec(r):
    k = r.random()
    if k < 0.15:
        local = '"' + r.choice(QUOTED_LOCALS) + '"'
    else:
        local = r.choice(LOCALS)
    if r.random() < 0.05:
        return local + "@[192.0.2.%d]" % r.randint(1, 254)
    return local + "@" + r.choice(DOMAINS)


def mailbox(r):
    k = r.random()
    if k < 0.3:
        return addr_spec(r)
    if k < 0.4:
        return addr_spec(r) + " (" + r.choice(["comment", "Ann (nested) Lee", "x"]) + ")"
    if k < 0.45:
        return "<@relay.example.net,@hop.example:" + addr_spec(r) + ">"
    if k < 0.5:
        return display_name(r) + " (c) <" + addr_spec(r) + ">"
    sep = r.choice([" ", "  ", "\t", ""])
    return display_name(r) + sep + "<" + addr_spec(r) + ">"


def address_list(r):
    parts = []
    for _ in range(r.randint(1, 4)):
        if r.random() < 0.1:
            members = ", ".join(mailbox(r) for _ in range(r.randint(0, 3)))
            parts.append(r.choice(["Team", "undisclosed-recipients", '"A Group"']) + ": " + members + ";")
        else:
            parts.append(mailbox(r))
    return r.choice([", ", ",", " , ", ",\r\n "]).join(parts)


DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
ZONES = ["+0000", "-0000", "+0100", "-0500", "+0530", "-0930", "+1245", "GMT", "UT", "EST", "EDT", "CST",
         "PDT", "MST", "Z"]


def date_value(r):
    if r.random() < 0.08:  # not a date, or a date out of range
        return r.choice(["not a date", "32 Jan 2020 10:00 +0000", "30 Feb 2021 10:00 +0000",
                         "1 Foo 2020 10:00 +0000", "1 Jan 2020 25:00 +0000", "1 Jan 2020 10:61 +0000",
                         "1 Jan 99999 10:00 +0000", "", "1 Jan 2020"])
    if r.random() < 0.05:  # old and odd forms the two read differently
        return r.choice(["1 Jan 55 10:00 +0000", "7 Jun 122 10:00 +0000", "31 Dec 2016 23:59:60 +0000",
                         "Tue, 1 March 2022 10:00 +0000", "Tue Mar  1 10:00:00 2022", "2022-03-01 10:00:00",
                         "1 Mar 2022 10:00 +01", "Tuesday, 1 Mar 2022 10:00:00 +0000"])
    y = r.randint(1970, 2037)
    mo = r.randint(1, 12)
    d = r.randint(1, [31, 29 if y % 4 == 0 else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][mo - 1])
    wd = DAYS[datetime.date(y, mo, d).weekday()]
    year = str(y)
    if r.random() < 0.15:
        year = "%02d" % (y % 100)
    t = "%02d:%02d" % (r.randint(0, 23), r.randint(0, 59))
    if r.random() < 0.8:
        t += ":%02d" % r.randint(0, 59)
    zone = r.choice(ZONES)
    text = "%d %s %s %s %s" % (d, MONTHS[mo - 1], year, t, zone)
    if r.random() < 0.7:
        text = wd + r.choice([", ", ",", " , "]) + text
    if r.random() < 0.2:
        text += " (" + r.choice(["CET", "Pacific (Daylight) Time", "UTC"]) + ")"
    if r.random() < 0.1:
        text = text.replace(" ", "  ")
    return text


def generated(r, i):
    lines = []
    for field in FIELDS:
        if field == "From" or r.random() < 0.6:
            lines.append("%s: %s" % (field, address_list(r)))
    if r.random() < 0.95:
        lines.append("Date: " + date_value(r))
    lines.append("Subject: message %d" % i)
    return ("\r\n".join(lines) + "\r\n\r\nbody\r\n").encode("utf-8")


def write(a):
    r = random.Random(a.seed)
    msgs = os.path.join(a.dir, "msgs")
    os.makedirs(msgs, exist_ok=True)
    for i in range(1, a.count + 1):
        with open(os.path.join(msgs, "g%05d.msg" % i), "wb") as f:
            f.write(generated(r, i))
    files = []
    for source in a.real or []:
        if os.path.isdir(source):
            files += [os.path.join(source, n) for n in sorted(os.listdir(source))
                      if os.path.isfile(os.path.join(source, n))]
    if a.sample and len(files) > a.sample:
        step = len(files) / a.sample
        files = [files[int(k * step)] for k in range(a.sample)]
    for k, path in enumerate(files, 1):
        with open(path, "rb") as f:
            data = f.read()
        with open(os.path.join(msgs, "r%05d.msg" % k), "wb") as f:
            f.write(data)
        os.utime(os.path.join(msgs, "r%05d.msg" % k), (1600000000, 1600000000))
    lines = ['set(i, 1);', 'set(name, ls("msgs/*.msg", i));', 'while(strlen(name)) {',
             '    set(m, strf("msgs/%s", name));']
    for field in FIELDS:
        lines += ['    set(n, 1);',
                  '    while(strlen(address(m, "%s", "all", n))) {' % field,
                  '        printf("%%s\\t%s\\t%%d\\t%%s\\t", name, n, address(m, "%s", "all", n));' % (field, field),
                  '        printf("%%s\\t%%s\\t%%s\\n", address(m, "%s", "local", n), address(m, "%s", "domain", n), '
                  'address(m, "%s", "name", n));' % (field, field, field),
                  '        inc(n);', '    }']
    lines += ['    printf("%s\\tDate\\t%d\\t%d\\t%d\\t", name, msgdate(m, "year"), msgdate(m, "month"), '
              'msgdate(m, "day"));',
              '    printf("%d\\t%d\\t%d\\t%d\\n", msgdate(m, "weekday"), msgdate(m, "hour"), msgdate(m, "minute"), '
              'msgdate(m, "days"));',
              '    inc(i);', '    set(name, ls("msgs/*.msg", i));', '}']
    with open(os.path.join(a.dir, "oracle.msf"), "w") as f:
        f.write("\n".join(lines) + "\n")


# --- check -------------------------------------------------------------------------------

def expected_addresses(msg, field):
    out = []
    try:
        for h in msg.get_all(field) or []:
            for ad in h.addresses:
                out.append((ad.addr_spec, ad.username, ad.domain.lower(), ad.display_name))
    except Exception as e:  # the oracle could not read the field at all
        return None, repr(e)
    return out, None


def legacy_names(raw_values):
    return [n for n, _ in email.utils.getaddresses(raw_values)]


def expected_date(raw, mtime):
    value = raw
    dt = None
    if value is not None:
        try:
            dt = email.utils.parsedate_to_datetime(value)
        except Exception:
            dt = None
    if dt is None:
        dt = datetime.datetime.fromtimestamp(mtime, datetime.timezone.utc)
        fallback = True
    else:
        fallback = False
    if dt.tzinfo is None:
        dt = dt.replace(tzinfo=datetime.timezone.utc)
    days = int(dt.timestamp() // 86400)
    return (dt.year, dt.month, dt.day, dt.isoweekday() % 7, dt.hour, dt.minute, days), fallback


def classify_date(raw, got, want, want_fallback, mtime):
    """The class of a date disagreement."""
    text = " ".join((raw or "").split())
    tokens = text.replace(",", " ").split()
    if want_fallback:
        # The oracle found no date; mailsift read one.
        import re
        if re.match(r"^[A-Za-z]{3}\s+,", text):
            return "oracle wrong: blanks between the day name and its comma (obs-day-of-week, RFC 5322 4.3)"
        if ":60" in text:
            return "room: a leap second (second 60), which RFC 5322 allows and Python's datetime refuses"
        return "UNKNOWN: mailsift read a date the oracle does not"
    fall = expected_date(None, mtime)[0]
    if got == fall:
        # mailsift found no date; the oracle read one.
        import re
        if re.match(r"^[A-Za-z]{3}\s+[A-Za-z]{3}\s+\d", text):
            return "oracle wrong: the asctime form (day name, month, day, time, year) is no RFC 5322 form"
        if re.search(r"\b\d{4}-\d{2}-\d{2}", text):
            return "oracle wrong: ISO 8601 dates are no RFC 5322 form"
        if re.search(r"\d\d:\d\d(:\d\d)?\s*[+-]\d{1,3}\b", text) or re.search(r"[+-]\d{5,}", text):
            return "oracle wrong: a zone offset without four digits is no RFC 5322 form"
        if not re.search(r"\d{1,2}:\d{1,2}", text):
            return "oracle wrong: a date without a time is no RFC 5322 form"
        return "UNKNOWN: the oracle read a date mailsift does not"
    for t in tokens:
        if t.isdigit() and len(t) == 2 and 50 <= int(t) <= 68 and any(m in tokens for m in MONTHS):
            return "oracle wrong: two-digit years 50 to 68 are 1950 to 1968 (RFC 5322 4.3), not 2050 to 2068"
        if t.isdigit() and len(t) == 3:
            return "oracle wrong: three-digit years are 1900 plus the year (RFC 5322 4.3)"
    return "UNKNOWN: both read a date, differently"


def classify_address(field_raw, got, want, legacy):
    """The class of one address disagreement (got and want are (all, local, domain, name))."""
    if got is None:
        return "UNKNOWN: the oracle found an address more"
    if want is None:
        return "UNKNOWN: mailsift found an address more"
    g_all, g_local, g_domain, g_name = got
    w_all, w_local, w_domain, w_name = want
    if (g_all, g_local, g_domain) == (w_all, w_local, w_domain):
        if w_name == "" and g_name and ("(" in " ".join(field_raw) or g_name in legacy):
            return "room: the comment after an address without a display name taken as its name (as getaddresses does)"
        if " ".join(g_name.split()) == " ".join(w_name.split()):
            return "room: blanks inside a display name (RFC 5322 makes runs of them one)"
        return "UNKNOWN: display names differ"
    return "UNKNOWN: address parts differ"


def check(a):
    got_addr = collections.defaultdict(list)
    got_date = {}
    with open(a.output, "rb") as f:
        for raw in f.read().decode("utf-8", "replace").split("\n"):
            if not raw:
                continue
            p = raw.split("\t")
            if len(p) == 9 and p[1] == "Date":
                got_date[p[0]] = tuple(int(x) for x in p[2:])
            elif len(p) == 7:
                got_addr[(p[0], p[1])].append(tuple(p[3:]))
    classes = collections.Counter()
    examples = {}
    compared = collections.Counter()
    msgs = os.path.join(a.dir, "msgs")
    for name in sorted(os.listdir(msgs)):
        path = os.path.join(msgs, name)
        with open(path, "rb") as f:
            data = f.read()
        msg = email.message_from_bytes(data, policy=email.policy.default)
        old = email.message_from_bytes(data, policy=email.policy.compat32)
        for field in FIELDS:
            want, err = expected_addresses(msg, field)
            raw_values = [str(v) for v in old.get_all(field) or []]
            got = got_addr.get((name, field), [])
            if want is None:
                continue
            # mailsift's loop stops at the first address whose "all" is empty.
            cut = next((k for k, w in enumerate(want) if w[0] == ""), len(want))
            want = want[:cut]
            try:
                legacy = legacy_names(raw_values)
            except Exception:
                legacy = []
            compared["addresses"] += max(len(want), len(got))
            for k in range(max(len(want), len(got))):
                g = got[k] if k < len(got) else None
                w = want[k] if k < len(want) else None
                if g == w:
                    continue
                c = classify_address(raw_values, g, w, legacy)
                classes[c] += 1
                examples.setdefault(c, [])
                if len(examples[c]) < a.examples:
                    examples[c].append("%s %s: %r: mailsift %r, oracle %r" % (name, field, " ".join(raw_values)[:160], g, w))
        raw_date = old.get("Date")
        if raw_date is not None:
            raw_date = str(raw_date).replace("\r", "").replace("\n", "")
        mtime = os.stat(path).st_mtime
        want, fallback = expected_date(raw_date, mtime)
        got = got_date.get(name)
        compared["dates"] += 1
        if got != want:
            c = classify_date(raw_date, got, want, fallback, mtime) if got else "UNKNOWN: no date printed"
            classes[c] += 1
            examples.setdefault(c, [])
            if len(examples[c]) < a.examples:
                examples[c].append("%s: %r: mailsift %r, oracle %r" % (name, raw_date, got, want))
    print("compared %d addresses and %d dates" % (compared["addresses"], compared["dates"]))
    if a.table:
        print("| disagreement | count | example |\n|---|---|---|")
    for c, n in sorted(classes.items(), key=lambda kv: -kv[1]):
        if a.table:
            print("| %s | %d | `%s` |" % (c, n, examples[c][0].replace("|", "\\|")))
        else:
            print("%6d  %s" % (n, c))
            for e in examples[c]:
                print("        e.g. %s" % e)
    bad = [c for c in classes if c.startswith("UNKNOWN") or c.startswith("mailsift wrong")]
    return 1 if bad else 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    w = sub.add_parser("write")
    w.add_argument("dir")
    w.add_argument("--count", type=int, default=300)
    w.add_argument("--seed", type=int, default=1)
    w.add_argument("--real", nargs="*")
    w.add_argument("--sample", type=int, default=0)
    c = sub.add_parser("check")
    c.add_argument("dir")
    c.add_argument("output")
    c.add_argument("--table", action="store_true")
    c.add_argument("--examples", type=int, default=1)
    a = ap.parse_args()
    if a.command == "write":
        write(a)
        return 0
    return check(a)


if __name__ == "__main__":
    sys.exit(main())
