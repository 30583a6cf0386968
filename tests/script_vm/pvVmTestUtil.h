// The shared VM fixture for tests of the script VM's internals, with the VM's shared state, its
// last error and integers on its stack at hand.
#pragma once

#include "script_vm/pvVM.h"
#include "tests/script_vm/pvVmFixture.h"

#include <string>

// Opens a VM with a 1024-slot stack unless a derived fixture asks for another size.
class VmInternalsTest : public HostVmTest
{
protected:
  explicit VmInternalsTest(int64_t stack_size = 1024) : HostVmTest(stack_size) {}
  PVSharedState *ss = nullptr;
  void SetUp() override
  {
    HostVmTest::SetUp();
    if (v)
      ss = v->_ss;
  }
  // The thread's last error read in place, "<none>" unless it is a string.
  std::string err() const
  {
    return v->_lasterror._type == OT_STRING ? std::string(v->_lasterror._unVal.pString->_val) : "<none>";
  }
  PVInteger int_at(int64_t idx) { return ::int_at(v, idx); }
};
