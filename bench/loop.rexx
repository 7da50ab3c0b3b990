/* The same loop as loop.msf, for comparison. */
i = 0
do while i < 1000000
  i = i + 1
end
say i
