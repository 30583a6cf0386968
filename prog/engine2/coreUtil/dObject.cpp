#include "prog/engine2/coreUtil/dObject.h"

#include <new>

void DObject::operator delete(void *p) { ::operator delete(p); }
