// The session's actions: one heap object per operation call, registered in its slot,
// started by its request builder, completed on the thread of its HTTP request, and
// destroyed by the session once finished.
#pragma once

#include "vyplex/base/vyEvent.h"
#include "vyplex/session/vyHttp.h"
#include "vyplex/session/vySession.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The code of the word in an answer's JSON "status" member; 0xffff for an unreadable
// answer, a missing member or a word that is not in the table.
uint32_t vy_session_status_code(const std::vector<uint8_t> &answer);
uint32_t vy_session_status_word_code(const std::string &word);
// The code of a transfer error (libcurl number); 0xffff for every other number.
uint32_t vy_session_transfer_code(int error);

class VySession::AsyncAction
{
public:
  AsyncAction(VySession *session, int32_t slot, int32_t kind, IVyplex2Cb *callback);
  virtual ~AsyncAction() = default;
  AsyncAction(const AsyncAction &) = delete;
  AsyncAction &operator=(const AsyncAction &) = delete;

  virtual void stop() {}
  bool isActive() { return !event.isSet(); }
  void wait() { event.wait(uint32_t(-1)); }
  // Records the result and hands it to the callback; does not set the event.
  void complete(uint32_t code, void *resultObject);

  VySession *session;
  int32_t slot;
  int32_t kind;
  VyEvent event;
  void *object = nullptr;
  IVyplex2Cb *callback;
  uint32_t result = VY_RESULT_FAILED;
  // Set (under the session's lock) while the calling thread still holds the action: from its
  // creation until an asynchronous start has returned, and for a blocking call until the
  // caller frees it. The session reaps only finished actions that nobody holds; a new action
  // counts as finished until it starts, and a blocking action is finished before its caller
  // has read its result.
  bool heldByCaller = true;
};

// Creation of an action in its slot (see VySession::newAction).
template <class A, class... Args>
inline uint32_t VySession::newAction(int32_t slot, IVyplex2Cb *callback, A *&out, Args &&...args)
{
  reapActions();
  VyMutexLock lock(mutex_);
  if (actions_[size_t(slot)])
    return VY_RESULT_BUSY;
  if (slotInfo[slot].needsLogin && !(state_ & 1))
    return VY_RESULT_NOT_LOGGED_IN;
  out = new A(this, slot, slotInfo[slot].kind, callback, std::forward<Args>(args)...);
  actions_[size_t(slot)] = out;
  return 0;
}

// One action from creation to its result (see VySession::run).
template <class A, class Start>
inline uint32_t VySession::run(int32_t slot, VyAsyncCall *call, bool async, void **object, Start start)
{
  A *a = nullptr;
  if (uint32_t code = newAction(slot, async ? call->callback : nullptr, a))
    return code;
  if (!start(a))
    return dropAction(a);
  if (async)
  {
    call->action = a;
    VyMutexLock lock(mutex_);
    a->heldByCaller = false;
    return 0;
  }
  void *obj = nullptr;
  const uint32_t code = finishBlocking(a, &obj);
  if (object)
    *object = obj;
  return code;
}

class VySession::AsyncHttpAction : public VySession::AsyncAction, public IHttpCallback
{
public:
  using AsyncAction::AsyncAction;

  // Cancels the running request.
  void stop() override;

  bool onStart(const std::string &url) override;
  // The generic status answer.
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
  // The transfer-error mapping.
  void onError(const std::string &url, int code) override;
  void onProgress(const std::string &, int) override {}
  void onFinish(const std::string &url) override;

  // Registers and starts a request of this action. False when it could not run; its
  // callbacks were then swallowed and nothing was reported.
  bool issue(VyHttp::Handle req);

protected:
  // The request whose finish finishes the action.
  VyHttp::Handle request = nullptr;
  const VyHttp::HttpReq *finisher_ = nullptr;
  // Requests started and not yet through their finish, and whether the finishing
  // request has been through it.
  int pending_ = 0;
  bool finished_ = false;
  std::atomic<bool> stopped_{false};
  VyMutex requestLock_;
};

class VySession::FailbackAction : public VySession::AsyncHttpAction
{
public:
  FailbackAction(VySession *session, int32_t slot, int32_t kind, IVyplex2Cb *callback, bool useFailback,
    bool updateService);

  // Clears the in-flight flag; subclasses replace it with their own handlers.
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
  // One repeat against the fail-back address, never after a stop.
  void onError(const std::string &url, int code) override;

  // "https://" + address + path (for an address that is a host name).
  static std::string failbackUrl(const std::string &path, const std::string &address);

  std::atomic<bool> failbackRunning{false};
  bool useFailback;
  bool updateService; // which fail-back address applies
  std::string path;
  std::string firstUrl; // the first request's URL: its host name is kept for the repeat
  VyHttp::Fields fields;
  VyHttp::Parts parts;
  bool usePost = true;
};

class VySession::CommonVersionAction
{
};

class VySession::GetVersionAction : public VySession::CommonVersionAction, public VySession::FailbackAction
{
public:
  GetVersionAction(VySession *session, int32_t slot, int32_t kind, IVyplex2Cb *callback);
  bool start(const std::string &project, const std::string &tag);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
};

class VySession::CheckVersionAction : public VySession::CommonVersionAction, public VySession::FailbackAction
{
public:
  CheckVersionAction(VySession *session, int32_t slot, int32_t kind, IVyplex2Cb *callback);
  bool start(const VyPath &manifest, const std::string &project, const std::string &tag);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;

  VyPath manifest;
  // The marker handed out when the versions differ; it lives as long as the action.
  bool differs = false;
};

class VySession::VypmasterAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  void stop() override;
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
  void onError(const std::string &url, int code) override;
  void onFinish(const std::string &url) override;
  bool startFetch(const std::string &url, const VyHttp::Fields &fields);

protected:
  VypmasterGetFile *fetch_ = nullptr;
  bool fetchStarted_ = false;
};

class VySession::GetVypAction : public VySession::VypmasterAction
{
public:
  using VypmasterAction::VypmasterAction;
  bool start(const std::string &project, const std::string &tag);
};

class VySession::CheckNewerVypAction : public VySession::VypmasterAction
{
public:
  using VypmasterAction::VypmasterAction;
  bool start(const VyPath &manifest, const std::string &project, const std::string &tag);
};

class VySession::GetVypVersionAction : public VySession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  bool start(const VyPath &manifest);
};

// Plain-word answers of the update service.
constexpr uint32_t VY_PLAIN_NO_WORD = 0xfffe;
uint32_t vy_plain_answer_code(const std::vector<uint8_t> &answer);
// A word's code with an empty text, or code 0 and the answer as text.
uint32_t vy_plain_answer_text(const std::vector<uint8_t> &answer, std::string &text);
// The "vyp" / "version" of an installed manifest as text; empty when unreadable.
std::string vy_read_vyp_version(const VyPath &path);
