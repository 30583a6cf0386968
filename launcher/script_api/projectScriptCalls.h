// How a game project reaches its scripts: the holder of one closure given to an action, and the
// calls that hand an event's values to it on the main thread, either at once or through the
// script callback queue.
//
// Main thread only. A call to a holder that holds script null does nothing; a holder that holds
// nothing is never called (the callers test `held` first).
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "vyplex/downloader/vydNetStatus.h"

#include <cstdint>
#include <memory>
#include <string>

class IVyplex2Strings;

class ProjectClosure
{
public:
  ProjectClosure() = default;
  ProjectClosure(const ProjectClosure &) = delete;
  ProjectClosure &operator=(const ProjectClosure &) = delete;
  ~ProjectClosure() { reset(); }

  // Holds a copy of the closure (script null too) in place of the one held so far, whose queued
  // calls are dropped first.
  void assign(const PivonObject &closure);
  // Drops the held closure and its queued calls; the holder is empty afterwards.
  void reset();
  bool held() const { return closure_ != nullptr; }
  const PivonObject *get() const { return closure_.get(); }
  // Takes the closure out (one-shot use); the holder is empty afterwards.
  std::unique_ptr<PivonObject> take() { return std::move(closure_); }

private:
  std::unique_ptr<PivonObject> closure_;
};

// Calls at once. The one-shot forms take the closure out of the holder and release it after
// the call; the others leave it held.
void project_call_once(ProjectClosure &slot);
void project_call_once(ProjectClosure &slot, bool value);
void project_call_once(ProjectClosure &slot, int32_t value);
void project_call(ProjectClosure &slot, int32_t value);
void project_call(ProjectClosure &slot, const char *text);
// The network statistics table built from a project's network status.
void project_call(ProjectClosure &slot, const VydNetStatus &status);
// Posts the call to the script callback queue; the holder keeps the closure and drops the
// queued call when it is reassigned or reset first.
void project_post(ProjectClosure &slot, int32_t value);
// The same with a bool, replacing a queued call of the same closure.
void project_post(ProjectClosure &slot, bool value);

// The game's application bundle (the unpack step of a project puts bundle parts there).
std::string project_game_bundle_path();
// Sets the bundle path answered above (until the module functions provide it).
void set_project_game_bundle_path(const std::string &path);
// The game folder inside the launcher bundle (as the script function getGameDir gives it).
std::string project_game_dir();
void set_project_game_dir(const std::string &path);

// The first five entries of the list one per line, then the overflow format filled with the
// number of entries left out.
std::string project_file_list_text(IVyplex2Strings *list, const char *overflowFormat);
