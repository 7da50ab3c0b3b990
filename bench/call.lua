-- The calls of call.msf, for comparison.
local function add(a, b) return a + b end
local i = 0
while i < 1000000 do i = add(i, 1) end
print(i)
