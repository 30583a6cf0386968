#strict
// c
import "lib/util.nut"
import math as m;
from "a.nut" import x, y.z as w
from b import *
let q = 1
