// The progress and control interface between the manifest update worker and the game-resource
// patcher: the worker implements it and hands it to the patcher run, which reports its stages and
// progress through it, polls it for cancellation and asks it which packs to leave out. Every call
// comes from the thread that runs the patcher.
#pragma once

class IGameResPatchProgressBar
{
public:
  // 0 at the start of the run, 1 when both pack lists are loaded, 2 after the resource-pack pass,
  // 3 after the texture-pack pass.
  virtual void setStage(int stage) = 0;
  // Progress within the current pass in per-mille.
  virtual void setProgress(int per_mille) = 0;
  // True ends the run (result -1).
  virtual bool isCancelled() = 0;
  // True leaves the listed pack with this path out of its list.
  virtual bool isPackSkipped(const char *pack_path) = 0;

protected:
  // The patcher never owns nor deletes the caller's object.
  ~IGameResPatchProgressBar() = default;
};
