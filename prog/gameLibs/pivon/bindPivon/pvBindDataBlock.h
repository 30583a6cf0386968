// The script class DataBlock: the engine's BLK configuration trees for scripts.
//
// An instance made by the constructor owns a whole tree (its root block). Child blocks that a
// method returns are views: new instances that point at the child and share ownership of the
// tree, so a view keeps its tree alive after the script has dropped the root's instance.
// Every tree counts the changes that may remove or replace child blocks; a view made before
// such a change checks that its block is still in the tree before it is used and raises the
// script error "DataBlock view of a removed block" when it is not. Every method checks that
// `this` is a DataBlock instance ("DataBlock method called on a non-DataBlock object").
#pragma once

#include "script_vm/pvApi.h"

class DataBlock;

// Creates the class DataBlock in the root table (and in PivonVM::classRegistry under its type
// tag) with all its members, and the root function datablock_set_root. The global VM must be
// open. False when the class cannot be made.
bool register_datablock_binding();

// The type tag of the DataBlock class.
PVUserPointer datablock_type_tag();

// The block of the DataBlock instance at idx (checked as for `this`); null with the VM's last
// error set when the slot holds no usable DataBlock.
DataBlock *datablock_at(HPIVONVM v, PVInteger idx);

// Pushes the value of the param at the index of the block as a script value (null for an index
// out of range and for POINT4). Points, integer points (as floats), colours (as Color4) and
// matrices become new instances of the math classes; throws PivonError ("Push(): could not
// create INSTANCE copy of ...") when those are not registered (register_math_script_api).
void push_datablock_param_value(HPIVONVM v, const DataBlock &blk, int index);
