# The calls of call.msf, for comparison.
def add(a, b):
    return a + b


i = 0
while i < 1000000:
    i = add(i, 1)
print(i)
