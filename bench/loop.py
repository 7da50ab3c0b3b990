# The counting loop of loop.msf, for comparison.
i = 0
while i < 1000000:
    i += 1
print(i)
