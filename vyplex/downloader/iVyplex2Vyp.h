// Read-only views of a project's manifest that the library hands to its callers: the
// whole manifest (IVyplex2Vyp) and one of its files (IVyplex2VypFile). Texts and
// objects handed out stay valid until IVyplex2Vyp::release.
#pragma once

#include <cstdint>

class IVyplex2VypFile
{
public:
  virtual const char *getPath() const = 0;
  virtual const char *getHash() const = 0;
  virtual int64_t getSize() const = 0;
  virtual uint32_t getTagCount() const = 0;
  virtual const char *getTag(uint32_t index) const = 0;
  virtual bool hasUnpackType() const = 0;
  virtual int32_t getUnpackType() const = 0;
  virtual bool isInPack(const char *pack) const = 0;
  virtual int32_t getState() const = 0;

protected:
  ~IVyplex2VypFile() = default;
};

class IVyplex2Vyp
{
public:
  virtual const char *getProject() const = 0;
  virtual const char *getVersion() const = 0;
  virtual int32_t getPieceLength() const = 0;
  virtual uint32_t size() const = 0;
  virtual const IVyplex2VypFile *getFile(uint32_t index) const = 0;
  virtual void release() = 0;

protected:
  ~IVyplex2Vyp() = default;
};
