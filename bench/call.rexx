/* The calls of call.msf, for comparison. */
i = 0
do while i < 1000000
  i = add(i, 1)
end
say i
exit
add: procedure
  return arg(1) + arg(2)
