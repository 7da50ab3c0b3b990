# The array of array.msf, for comparison.
a = [0] * 100000
i = 0
while i < 100000:
    a[i] = i % 1000
    i += 1
s = 0
i = 0
while i < 100000:
    s += a[i]
    i += 1
print(s)
