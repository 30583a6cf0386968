// Answers of the account and shop services, fed to every answer handler that reads
// them without making a further request.
#include "vyplex/base/vyLog.h"
#include "vyplex/session/vySessionAccountActions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace
{
// Log sink that drops every message, so the fuzzer's output holds only its own findings.
void discard(const char *) {}

// Feeds the answer to one action and releases what it handed out.
template <class A, class Release>
void feed(VySession *session, const std::vector<uint8_t> &answer, Release release, A *preset = nullptr)
{
  // A preset action, built with new by the caller so its request fields are set, is taken over
  // here and deleted with the unique_ptr like any other; otherwise a fresh action is made with
  // zero arguments.
  std::unique_ptr<A> action(preset ? preset : new A(session, 0, 0, nullptr));
  action->onData("https://localhost/", answer);
  // The result must be 0, a code from 1 to 32, or 0xffff; for example 33 or 0x10000 traps.
  if (action->result != 0 && action->result > 32 && action->result != 0xffff)
    __builtin_trap();
  // An object handed out by the handler goes to the given release function; actions whose object
  // needs no release get the no-op.
  if (action->object)
    release(action->object);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // One session serves every input: the log sinks are set before it is created, and it is never
  // freed.
  static VySession *session = [] {
    vy_log_set_sink(&discard);
    vy_log_set_sink2(nullptr);
    return static_cast<VySession *>(vy_create_session_ex(nullptr, 7));
  }();
  // The fuzz bytes are copied once and the same answer goes to every action in turn.
  const std::vector<uint8_t> answer(data, data + size);
  auto none = [](void *) {};
  auto text = [](void *o) { static_cast<IVyplex2String *>(o)->release(); };
  feed<VySession::LoginAction>(session, answer, none);
  feed<VySession::PsnLoginAction>(session, answer, none);
  feed<VySession::NSwitchLoginAction>(session, answer, none);
  feed<VySession::GetTwoStepCodeAction>(session, answer, text);
  // These actions are built here so their request texts are set before the answer arrives; feed
  // then owns and deletes them.
  auto *count = new VySession::PurchCountAction(session, 0, 0, nullptr);
  count->guid = "abc";
  feed<VySession::PurchCountAction>(session, answer, none, count);
  auto *counts = new VySession::MultiPurchCountAction(session, 0, 0, nullptr);
  counts->guids = {"a", "B"};
  feed<VySession::MultiPurchCountAction>(session, answer,
    [](void *o) { static_cast<IVyplex2ItemPurchases *>(o)->release(); }, counts);
  feed<VySession::RenewTokenAction>(session, answer, none);
  feed<VySession::ItemInfoAction>(session, answer, [](void *o) { static_cast<IVyplex2ItemInfo *>(o)->release(); });
  auto *items = new VySession::MultiItemInfoAction(session, 0, 0, nullptr);
  items->guids = {"a", "b"};
  feed<VySession::MultiItemInfoAction>(session, answer,
    [](void *o) { static_cast<IVyplex2ItemsInfo *>(o)->release(); }, items);
  feed<VySession::TagUserAction>(session, answer, none);
  feed<VySession::TencentPaymentConfAction>(session, answer, none);
  // The session persists across actions and inputs, so its payment configuration value is set back
  // to 0 here before the remaining actions run.
  session->setPaymentConfValue(0);
  feed<VySession::SteamLinkTokenAction>(session, answer, text);
  feed<VySession::GetStokenAction>(session, answer, text);
  feed<VySession::SsoGetShortTokenAction>(session, answer, text);
  auto *logged = new VySession::LoggedUrlAction(session, 0, 0, nullptr);
  // The target and service texts are set before the answer, so the handlers build their links from
  // them together with the answer.
  logged->target = "https://evil.example/p";
  feed<VySession::LoggedUrlAction>(session, answer, text, logged);
  auto *sso = new VySession::SsoLoggedUrlAction(session, 0, 0, nullptr);
  sso->service = "s&x=1";
  feed<VySession::SsoLoggedUrlAction>(session, answer, text, sso);
  // The item page without a login token ends after the item answer.
  auto *page = new VySession::OpenItemPageAction(session, 0, 0, nullptr);
  page->guid = "g1";
  feed<VySession::OpenItemPageAction>(session, answer, none, page);
  return 0;
}
