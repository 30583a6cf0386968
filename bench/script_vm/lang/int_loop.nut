local s = 0
for (local i = 0; i < 50000000; i++) s += i ^ (i & 7)
print(s + "\n")
