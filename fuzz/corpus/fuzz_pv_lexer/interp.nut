$"{t[\"}\"]} {f(
1)} {'}'}"
#default:no-plus-concat
class A extends B { constructor() { base.x <- typeof this } }
