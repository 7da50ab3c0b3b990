/* The array of array.msf, for comparison. */
i = 0
do while i < 100000
  a.i = i // 1000
  i = i + 1
end
s = 0
i = 0
do while i < 100000
  s = s + a.i
  i = i + 1
end
say s
