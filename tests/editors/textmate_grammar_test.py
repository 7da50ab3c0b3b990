#!/usr/bin/env python3
"""The TextMate grammar of editors/textmate: valid JSON, every rule's expression compiles
and every include resolves, and a small tokenizer that follows TextMate's rules (earliest
match wins, the first listed on a tie, a region's end before its patterns) gives each
word of sample.msf the scope that highlight_cases.tsv names."""
import glob
import json
import re
import sys

src = sys.argv[1]
grammar_path = src + "/editors/textmate/mailsift.tmLanguage.json"
here = src + "/tests/editors"
failures = []

try:
    with open(grammar_path, encoding="utf-8") as f:
        grammar = json.load(f)
except (OSError, ValueError) as e:
    print(f"{grammar_path}: not valid JSON: {e}")
    sys.exit(1)

for key, want in (("scopeName", "source.mailsift"), ("name", "mailsift")):
    if grammar.get(key) != want:
        failures.append(f"{key} is {grammar.get(key)!r}, not {want!r}")
if "msf" not in grammar.get("fileTypes", []):
    failures.append("fileTypes does not name msf")
repository = grammar.get("repository", {})


def compiled(rule, key):
    try:
        return re.compile(rule[key])
    except re.error as e:
        failures.append(f"{key} {rule[key]!r} does not compile: {e}")
        return re.compile(r"(?!)")


def expand(patterns, seen=()):
    """The rules of a pattern list, includes resolved, in order."""
    rules = []
    for p in patterns:
        if "include" in p:
            name = p["include"]
            if not name.startswith("#") or name[1:] not in repository:
                failures.append(f"include {name!r} does not resolve")
                continue
            if name in seen:
                continue
            target = repository[name[1:]]
            rules += expand(target["patterns"], seen + (name,)) if "patterns" in target and \
                "begin" not in target else expand([target], seen + (name,))
        else:
            for key in ("match", "begin", "end"):
                if key in p:
                    p["_" + key] = compiled(p, key)
            rules.append(p)
    return rules


def names(stack):
    return [r["name"] for r in stack if "name" in r]


def tokenize(text, top):
    """The scopes of every character of text, line by line."""
    lines = text.split("\n")
    result = []
    stack = []  # the open begin/end rules
    for line in lines:
        scopes = [None] * len(line)

        def give(a, b, extra, rule=None, key=None, m=None):
            for i in range(a, b):
                scopes[i] = names(stack) + extra
            for group, spec in (rule or {}).get(key, {}).items():
                g = int(group)
                if m.group(g) is not None:
                    for i in range(m.start(g), m.end(g)):
                        scopes[i] = scopes[i] + [spec["name"]]

        pos = 0
        while pos < len(line):
            patterns = expand(stack[-1].get("patterns", [])) if stack else top
            best = None
            if stack:
                m = stack[-1]["_end"].search(line, pos)
                if m:
                    best = ("end", stack[-1], m)
            for rule in patterns:
                m = (rule.get("_match") or rule.get("_begin")).search(line, pos)
                if m and (best is None or m.start() < best[2].start()):
                    best = ("rule", rule, m)
            if best is None:
                break
            kind, rule, m = best
            give(pos, m.start(), [])
            own = [rule["name"]] if "name" in rule else []
            if kind == "end":
                give(m.start(), m.end(), [], rule, "endCaptures", m)
                stack.pop()
            elif "_match" in rule:
                give(m.start(), m.end(), own, rule, "captures", m)
            else:
                give(m.start(), m.end(), own, rule, "beginCaptures", m)
                stack.append(rule)
            if m.end() == pos:
                give(pos, pos + 1, [])
                pos += 1  # an empty match must not stall the scan
            else:
                pos = m.end()
        give(pos, len(line), [])
        result.append(scopes)
    return lines, result


# Every command of the command table, and nothing else, is scoped as a command.
table = set()
for path in sorted(glob.glob(src + "/commands/*.cpp")):
    with open(path, encoding="utf-8") as f:
        table |= set(re.findall(r'\{"([a-z_]+)", [0-9]+,', f.read()))
named = set()
for rule in repository.get("calls", {}).get("patterns", []):
    if rule.get("name", "").startswith(("keyword.control.", "support.function.")):
        m = re.fullmatch(r"\\b\(\?:([a-z_|]+)\)\(\?=\\\(\)", rule["match"])
        if m:
            named |= set(m.group(1).split("|"))
        else:
            failures.append(f"unexpected form of the command rule {rule['match']!r}")
if not table or table != named:
    failures.append(f"commands of the table, not in the grammar: {sorted(table - named)}; "
                    f"in the grammar, not in the table: {sorted(named - table)}")

top = expand(grammar.get("patterns", []))
for name, rule in repository.items():
    expand(rule.get("patterns", [rule]))
with open(here + "/sample.msf", encoding="utf-8") as f:
    sample = f.read()
lines, scopes = tokenize(sample, top)

checked = 0
with open(here + "/highlight_cases.tsv", encoding="utf-8") as f:
    for row in f:
        row = row.rstrip("\n")
        if not row or row.startswith("#"):
            continue
        text, _, scope = row.split("\t")
        if scope == "-":
            continue
        at = sample.find(text)
        if at < 0:
            failures.append(f"{text!r} is not in sample.msf")
            continue
        line = sample.count("\n", 0, at)
        col = at - (sample.rfind("\n", 0, at) + 1)
        got = scopes[line][col]
        if scope not in got:
            failures.append(f"{text!r} (line {line + 1}): {scope} expected, got {got}")
        checked += 1

# The example filter: no word of it is shown as invalid.
with open(src + "/examples/sort.msf", encoding="utf-8") as f:
    example = f.read()
lines, scopes = tokenize(example, top)
for n, (line, line_scopes) in enumerate(zip(lines, scopes), 1):
    if any(s.startswith("invalid.") for char in line_scopes for s in char):
        failures.append(f"examples/sort.msf:{n}: shown as invalid: {line}")

if failures:
    print("textmate grammar check failed:")
    print("\n".join(failures))
    sys.exit(1)
print(f"textmate grammar: valid JSON, {len(table)} commands, example filter and {checked} cases checked")
