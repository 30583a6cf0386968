// The payload classes of the script callback queue: what each one passes to its closure
// (after the implicit `this`, the root table).
#pragma once

#include "launcher/script_api/scriptCbQueue.h"
#include "prog/engine2/coreUtil/engineString.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyMutex.h"

#include <cstdint>
#include <map>
#include <string>

struct VydNetStatus;

// closure()
class ScriptCbOwnerVoid : public ScriptCbOwner
{
public:
  explicit ScriptCbOwnerVoid(PivonObject *&closure) : ScriptCbOwner(closure) {}
  void invoke(const PivonObject &closure) override;
};

class ScriptCbCalleeVoid : public ScriptCbCallee
{
public:
  ScriptCbCalleeVoid(PivonObject *closure, bool replaceFlag) : ScriptCbCallee(closure, replaceFlag) {}
  void invoke(const PivonObject &closure) override;
};

// closure(null): the script's error path of a failed request.
class ScriptCbOwnerNull : public ScriptCbOwner
{
public:
  explicit ScriptCbOwnerNull(PivonObject *&closure) : ScriptCbOwner(closure) {}
  void invoke(const PivonObject &closure) override;
};

// closure(bool)
class ScriptCbOwnerBool : public ScriptCbOwner
{
public:
  ScriptCbOwnerBool(PivonObject *&closure, bool value) : ScriptCbOwner(closure), value(value) {}
  void invoke(const PivonObject &closure) override;
  bool value;
};

class ScriptCbCalleeBool : public ScriptCbCallee
{
public:
  ScriptCbCalleeBool(PivonObject *closure, bool replaceFlag, bool value) : ScriptCbCallee(closure, replaceFlag), value(value) {}
  void invoke(const PivonObject &closure) override;
  bool value;
};

// closure(integer), the 32-bit value sign-extended.
class ScriptCbOwnerInt : public ScriptCbOwner
{
public:
  ScriptCbOwnerInt(PivonObject *&closure, int32_t value) : ScriptCbOwner(closure), value(value) {}
  void invoke(const PivonObject &closure) override;
  int32_t value;
};

class ScriptCbCalleeInt : public ScriptCbCallee
{
public:
  ScriptCbCalleeInt(PivonObject *closure, bool replaceFlag, int32_t value) : ScriptCbCallee(closure, replaceFlag), value(value) {}
  void invoke(const PivonObject &closure) override;
  int32_t value;
};

// closure(string), the bytes up to the first zero byte.
class ScriptCbOwnerString : public ScriptCbOwner
{
public:
  ScriptCbOwnerString(PivonObject *&closure, std::string value) : ScriptCbOwner(closure), value(std::move(value)) {}
  void invoke(const PivonObject &closure) override;
  std::string value;
};

class ScriptCbCalleeString : public ScriptCbCallee
{
public:
  ScriptCbCalleeString(PivonObject *closure, bool replaceFlag, std::string value)
    : ScriptCbCallee(closure, replaceFlag), value(std::move(value))
  {}
  void invoke(const PivonObject &closure) override;
  std::string value;
};

// closure(string, integer), the integer zero-extended.
class ScriptCbOwnerStringUint : public ScriptCbOwner
{
public:
  ScriptCbOwnerStringUint(PivonObject *&closure, std::string text, uint32_t number)
    : ScriptCbOwner(closure), text(std::move(text)), number(number)
  {}
  void invoke(const PivonObject &closure) override;
  std::string text;
  uint32_t number;
};

// Carries a script object to the main thread for release; running it only logs.
class ScriptCbOwnerFree : public ScriptCbOwner
{
public:
  explicit ScriptCbOwnerFree(PivonObject *&object) : ScriptCbOwner(object) {}
  void invoke(const PivonObject &closure) override;
};

// closure(); the truth of its result is stored through the poster's pointer.
class BoolScriptCbOwnerVoid : public ScriptCbOwner
{
public:
  BoolScriptCbOwnerVoid(PivonObject *&closure, bool *result) : ScriptCbOwner(closure), result(result) {}
  void invoke(const PivonObject &closure) override;
  bool *result;
};

// As its base; its destruction (after the run, or when the queue drops or refuses it) sets the
// poster's event, which the poster may wait for (see script_wait_event) before reading its bool.
class BoolScriptCbOwnerVoidAsync : public BoolScriptCbOwnerVoid
{
public:
  BoolScriptCbOwnerVoidAsync(PivonObject *&closure, bool *result, VyEvent *done)
    : BoolScriptCbOwnerVoid(closure, result), done(done)
  {}
  ~BoolScriptCbOwnerVoidAsync() override;
  VyEvent *done;
};

// A size scaled for display: value and unit (0 bytes, 1 KiB, 2 MiB, 3 GiB).
struct ScaledSize
{
  float value = 0;
  int unit = 0;
};
ScaledSize scale_size(int64_t bytes);

// closure(table) with the network values of a project's net-status record, computed when the
// item is built.
class ScriptCbCalleeNetwork : public ScriptCbCallee
{
public:
  ScriptCbCalleeNetwork(PivonObject *closure, bool replaceFlag, const VydNetStatus &status);
  void invoke(const PivonObject &closure) override;

  ScaledSize total, downloaded, speed, uspeed, rest, p2p, http;
  int32_t p2pSeeds = 0, httpSeeds = 0, eta = 0, active = 0;
  // Beside the scaled pairs, whose tenths of a GiB cannot show a second's progress: the
  // remaining size in bytes, and the last reason a source gave.
  int64_t restBytes = 0;
  std::string sourceError;
};

// The CDN settings exchange: closure(table of the poster's CDN settings, all texts); the
// closure's answer is written back into the poster's table, and the poster's event is set when
// the item goes, unless the poster cancelled first.
class TableScriptCbOwnerCdnTable : public ScriptCbOwner
{
public:
  using Table = std::map<std::string, std::string>;
  TableScriptCbOwnerCdnTable(PivonObject *&closure, Table *posterTable, VyEvent *posterEvent);
  ~TableScriptCbOwnerCdnTable() override;
  void invoke(const PivonObject &closure) override;
  // Worker thread: from now on the item never touches the poster's table or event.
  void cancel();

private:
  VyMutex mutex_;
  Table copy_;
  Table *posterTable_;
  VyEvent *posterEvent_;
  bool cancelled_ = false;
};

// MD5 of the text's bytes as 32 lowercase hex digits; 32 '0' for null or empty text.
String md5_hex(const char *text);
