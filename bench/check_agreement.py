#!/usr/bin/env python3
"""The script check against the run, on many scripts: the test scripts and examples with
statements inserted between their lines. Wherever "--check" names an error a run stops at
(the errors of names, calls, registers and kinds: numbers 19, 24, 25, 26, 27), a run of the
same script with --strict must stop with an error too. Scripts that call "system", "exit",
"return" or "break" are left out (the check also reports code those leave unreached). Prints each disagreement; exit 1 when any.
  python3 bench/check_agreement.py BUILD_DIR [COUNT]"""
import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

build = sys.argv[1] if len(sys.argv) > 1 else "build"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
binary = os.path.abspath(os.path.join(build, "mailsift"))
scripts = [f for f in glob.glob(os.path.join(source, "tests/scripts/**/*.msf"), recursive=True) if ".store/" not in f]
scripts += glob.glob(os.path.join(source, "examples/*.msf"))
scripts = [f for f in scripts if b"system" not in open(f, "rb").read()]
inserted = [b'set(x, 1);', b'set(x, "a");', b'if(1) { set(y, 2); }', b'printf("%d", y);', b'set(hp10, 1);',
            b'set(o, opath("a", "b"));', b'f(1);', b'f(a, b) { return(a); }', b'inc(z);', b'printf("%s", o);',
            b'set(q, cmp(1, lt, 2));', b'g() { f(2); }', b'g();']
random.seed(int(os.environ.get("SEED", "1")))
work = tempfile.mkdtemp(prefix="mailsift-agreement.")
disagreements = compared = 0
try:
    for _ in range(count):
        lines = open(random.choice(scripts), "rb").read().split(b"\n")
        for _ in range(random.randint(1, 3)):
            lines.insert(random.randrange(len(lines) + 1), random.choice(inserted))
        text = b"\n".join(lines)
        if any(word in text for word in (b"system", b"exit(", b"return(", b"break(")):
            continue
        with open(os.path.join(work, "s.msf"), "wb") as f:
            f.write(text)
        check = subprocess.run([binary, "--check", "s.msf"], capture_output=True, cwd=work, timeout=20)
        errors = [l for l in check.stdout.decode("latin-1").splitlines()
                  if re.search(r": error: .* \[(19|24|25|26|27)\]$", l)]
        if not errors:
            continue
        store = os.path.join(work, "store")
        shutil.rmtree(store, ignore_errors=True)
        shutil.copytree(os.path.join(source, "examples/store"), store)
        try:
            run = subprocess.run([binary, "--strict", "s.msf", "/r" + store], capture_output=True, cwd=work, timeout=5)
        except subprocess.TimeoutExpired:
            continue  # a script that loops: its end says nothing
        compared += 1
        if run.returncode == 0:
            disagreements += 1
            print("the check names an error the run never meets:", errors[0])
            print(text.decode("latin-1")[:800])
            print("----")
finally:
    shutil.rmtree(work, ignore_errors=True)
print(f"{compared} scripts with errors compared, {disagreements} disagreements")
sys.exit(1 if disagreements else 0)
