local x = 0x1F + 017 * 1.5e+3 // c
/* b
 */ print($"a{x}b{y+1}\{z\}")
