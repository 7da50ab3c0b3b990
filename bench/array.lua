-- The array of array.msf, for comparison.
local a = {}
local i = 0
while i < 100000 do a[i] = i % 1000; i = i + 1 end
local s = 0
i = 0
while i < 100000 do s = s + a[i]; i = i + 1 end
print(s)
