// VydProject::VypCompare (".vyp diff"): prepares an installed project for a new
// manifest without downloading. Files whose content the new manifest keeps under another
// path are moved there, then the launcher is told which selected files still have to be
// fetched.
//
// The moves are made in two steps: every source is first renamed to a temporary name
// beside it, then each destination is filled from there, so that two files swapping
// paths or a chain of renames never overwrite content still to be moved. A source that
// the new manifest still wants at its old path is copied instead (through a temporary
// name, so no destination is ever half written). A file already at a destination goes to
// ".obsolete"; a source none of whose moves succeeded returns to its old name.
#pragma once

#include "vyplex/downloader/vydProjectAction.h"

class VydProject::VypCompare final : public VydProject::Action
{
public:
  explicit VypCompare(VydProject *project);

  void run() override;
};
