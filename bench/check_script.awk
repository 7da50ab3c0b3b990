# Writes a 20,000-line script for the script check's benchmark: 2,000 blocks of ten lines
# (a comment, assignments, an if/else with nested calls, a function declared and called),
# in mailsift's language, or with lang=lua the same statements in Lua.
#   awk -f check_script.awk > s.msf      awk -v lang=lua -f check_script.awk > s.lua

# A block's number as letters ("bcd" for 123): names of functions end in no digit.
function tag(n,  s, d) {
  s = ""
  do { d = n % 10; s = substr("abcdefghij", d + 1, 1) s; n = int(n / 10) } while (n > 0)
  return s
}

BEGIN {
  for (n = 0; n < 2000; n++) {
    t = tag(n)
    if (lang == "lua") {
      printf "-- block %d\ncount%s = 0\nif count%s < 10 then\n", n, t, t
      printf "  dest%s = string.format(\"%%s\\\\%%d\", \"Work\", count%s)\n  print(count%s + 1, dest%s)\n", t, t, t, t
      printf "else\n  count%s = count%s + 1\nend\n", t, t
      printf "function sum%s(a, b) return a + b end\nprint(sum%s(1, 2))\n", t, t
    } else {
      printf "/ block %d /\nset(count%s, 0);\nif(count%s < 10) {\n", n, t, t
      printf "  set(dest%s, strf(\"%%s\\\\%%d\", \"Work\", count%s));\n  printf(\"%%d %%s\\n\", count%s + 1, dest%s);\n", t, t, t, t
      printf "} else() {\n  inc(count%s);\n}\n", t
      printf "sum%s(a, b) { return(a + b); }\nprintf(\"%%d\\n\", sum%s(1, 2));\n", t, t
    }
  }
}
