// The version and manifest actions of the session.
#include "vyplex/base/vyBencode.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/session/vySessionActions.h"
#include "vyplex/session/vySessionResults.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <cstring>
#include <string_view>
#include <unistd.h>

namespace
{
// This is set while startFetch is inside getFile. A callback that finds its own action here was
// delivered synchronously during start and is ignored.
thread_local const void *t_fetch_starting = nullptr;

// Words match as prefixes and the first matching row wins, so "DONE." or "WRONG password" also
// match.
const struct
{
  const char *word;
  uint32_t code;
} kPlainWords[] = {
  {"DONE", 0},     {"ERROR", 0xffff}, {"LOGINERROR", 3}, {"WRONG", 2},  {"EMPTY", 5},
  {"ALREADY", 6},  {"FORBIDDEN", 8},  {"FROZEN", 11},    {"NOITEM", 5},
};

const char *const kVersionPath = "/vyitem/get_version.php";

// This is a view without a copy and is valid only while data lives.
std::string_view answer_view(const std::vector<uint8_t> &data)
{
  return std::string_view(reinterpret_cast<const char *>(data.data()), data.size());
}

// Sends a version action's request with its fields in place; false, with the event set,
// when it could not run.
template <class A>
bool issue_version_request(A &a)
{
  // Path and first URL are set on the action before the request is issued, so they are already in
  // place if callbacks arrive.
  a.path = kVersionPath;
  a.firstUrl = a.session->url(VySession::GameVersionUrl);
  if (!a.issue(VyHttp::instance()->newRequest(a.firstUrl, VyHttp::GET, a.fields, {}, &a)))
  {
    // On failure the event is set, so a waiter is not left blocked on a request that never runs.
    a.event.set();
    return false;
  }
  return true;
}
} // namespace

uint32_t vy_plain_answer_code(const std::vector<uint8_t> &answer)
{
  const std::string_view range(reinterpret_cast<const char *>(answer.data()), answer.size());
  for (const auto &row : kPlainWords)
    if (vy_starts_with(range, row.word))
      return row.code;
  // No row matched; this includes an empty answer.
  return VY_PLAIN_NO_WORD;
}

uint32_t vy_plain_answer_text(const std::vector<uint8_t> &answer, std::string &text)
{
  text.clear();
  const uint32_t code = vy_plain_answer_code(answer);
  if (code != VY_PLAIN_NO_WORD)
    return code;
  // Only an answer without a status word is copied as text.
  text.assign(answer.begin(), answer.end());
  return 0;
}

std::string vy_read_vyp_version(const VyPath &path)
{
  std::vector<uint8_t> bytes;
  // A missing or unreadable file, unparseable bencode, or a version of any other type each give an
  // empty string.
  if (!vy_read_file(path, bytes))
    return std::string();
  VyBencode reader;
  if (!reader.parse(bytes, nullptr))
    return std::string();
  const VyParserVal &version = reader.root["vyp"]["version"];
  // An integer version is returned as its text.
  if (version.isString() || version.isInt())
    return version.toString();
  return std::string();
}

// --- game version and version check -------------------------------------------------

VySession::GetVersionAction::GetVersionAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  FailbackAction(s, slot_, kind_, cb, s->useUpdateFailback(), true)
{
  // Version requests go out as GET.
  usePost = false;
}

bool VySession::GetVersionAction::start(const std::string &project, const std::string &tag)
{
  event.reset();
  fields.clear();
  fields["proj"] = project;
  // The tag is sent only when it is non-empty, whereas CheckVersionAction always sends it, even
  // when empty.
  if (!tag.empty())
    fields["tag"] = tag;
  return issue_version_request(*this);
}

void VySession::GetVersionAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  failbackRunning = false;
  const uint32_t word = vy_plain_answer_code(data);
  if (word != VY_PLAIN_NO_WORD)
  {
    // "DONE" is code 0 with an empty text.
    complete(word, word == 0 ? static_cast<IVyplex2String *>(new VySessionString(std::string())) : nullptr);
    return;
  }
  // Line ends and blanks around a version are not part of it; the one copy made is the
  // result's.
  complete(0, static_cast<IVyplex2String *>(new VySessionString(vy_trim_bytes(answer_view(data)))));
}

VySession::CheckVersionAction::CheckVersionAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  FailbackAction(s, slot_, kind_, cb, s->useUpdateFailback(), true)
{
  usePost = false;
}

bool VySession::CheckVersionAction::start(const VyPath &manifest_, const std::string &project,
  const std::string &tag)
{
  event.reset();
  manifest = manifest_;
  fields.clear();
  fields["proj"] = project;
  fields["tag"] = tag;
  return issue_version_request(*this);
}

void VySession::CheckVersionAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  failbackRunning = false;
  const uint32_t word = vy_plain_answer_code(data);
  if (word != VY_PLAIN_NO_WORD)
  {
    // A status word is never a version: its code, and no verdict on the versions.
    complete(word, nullptr);
    return;
  }
  // Both sides are trimmed, so a server answer of "1.2\n" equals an installed "1.2". A missing
  // manifest reads as empty, so any non-empty answer differs.
  const std::string installed = vy_trim(vy_read_vyp_version(manifest));
  differs = vy_trim_bytes(answer_view(data)) != installed;
  // The result points at the member differs and is not a new object. It is null when the versions
  // match.
  complete(0, differs ? &differs : nullptr);
}

// --- manifests through the update-service fetch ---------------------------------------

bool VySession::VypmasterAction::startFetch(const std::string &url, const VyHttp::Fields &fields)
{
  {
    VyMutexLock lock(requestLock_);
    // There is at most one fetch per action. fetchStarted_ is never cleared here, so a second call
    // fails even after the first fetch has ended.
    if (fetch_ || fetchStarted_)
      return false;
  }
  // The fetch is created outside the lock and published only afterwards.
  VypmasterGetFile *fetch =
    session->useUpdateFailback() ? new VypmasterGetFile(5, session->updateFailbackAddress()) : new VypmasterGetFile(5);
  {
    VyMutexLock lock(requestLock_);
    fetch_ = fetch;
    fetchStarted_ = true;
  }
  VyHttp::Handle h;
  {
    // A fetch that ends before getFile returns has reported on this thread: that is not
    // the action's outcome, the start failed.
    struct Scope
    {
      const void *saved;
      // The previous marker is saved and restored on exit, so a nested start on the same thread
      // keeps its own marker.
      explicit Scope(const void *what) : saved(t_fetch_starting) { t_fetch_starting = what; }
      ~Scope() { t_fetch_starting = saved; }
    } scope(this);
    h = fetch->getFile(url, fields, this);
  }
  if (!h)
  {
    {
      VyMutexLock lock(requestLock_);
      // The object is deleted after leaving the lock, and fetchStarted_ stays set.
      fetch_ = nullptr;
    }
    delete fetch;
    return false;
  }
  // If stop ran before fetch_ was published, it found nothing to cancel; this cancels the fetch
  // now that it exists.
  if (stopped_)
  {
    VyMutexLock lock(requestLock_);
    if (fetch_)
      fetch_->cancel();
  }
  return true;
}

void VySession::VypmasterAction::stop()
{
  // This is set first, so a startFetch still inside getFile cancels its fetch once it returns.
  stopped_ = true;
  VyMutexLock lock(requestLock_);
  // The fetch lives at least until this action's finish, which clears the reference
  // under the same lock.
  if (fetch_)
    fetch_->cancel();
  else if (request)
    VyHttp::instance()->cancelRequest(request);
}

void VySession::VypmasterAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  if (t_fetch_starting == this)
    return;
  const uint32_t word = vy_plain_answer_code(data);
  if (word != VY_PLAIN_NO_WORD)
    complete(word, nullptr);
  else if (data.empty())
    complete(VY_RESULT_FAILED, nullptr);
  else
    complete(0, static_cast<IVyplex2Binary *>(new VyBinary(data.data(), data.size())));
}

void VySession::VypmasterAction::onError(const std::string &url, int code)
{
  if (t_fetch_starting == this)
    return;
  AsyncHttpAction::onError(url, code);
}

void VySession::VypmasterAction::onFinish(const std::string &)
{
  if (t_fetch_starting == this)
    return;
  {
    VyMutexLock lock(requestLock_);
    // Clearing under the lock means that a later stop never cancels a finished fetch.
    fetch_ = nullptr;
  }
  event.set();
}

bool VySession::GetVypAction::start(const std::string &project, const std::string &tag)
{
  event.reset();
  VyHttp::Fields fields{{"consist", "1"}, {"proj", project}, {"tag", tag}};
  if (!startFetch(session->url(VypDownloadUrl), fields))
  {
    event.set();
    return false;
  }
  return true;
}

bool VySession::CheckNewerVypAction::start(const VyPath &manifest, const std::string &project,
  const std::string &tag)
{
  event.reset();
  std::string version;
  // A manifest that is absent or unreadable sends an empty "ver".
  if (access(manifest.str().c_str(), F_OK) == 0)
    version = vy_read_vyp_version(manifest);
  VyHttp::Fields fields{{"proj", project}, {"tag", tag}, {"ver", version}};
  if (!startFetch(session->url(VypVersionCheckUrl), fields))
  {
    event.set();
    return false;
  }
  return true;
}

bool VySession::GetVypVersionAction::start(const VyPath &manifest)
{
  event.reset();
  const std::string version = vy_read_vyp_version(manifest);
  // No request is made: it completes synchronously and always returns true.
  if (version.empty())
    complete(VY_RESULT_NO_MANIFEST, nullptr);
  else
    complete(0, static_cast<IVyplex2Binary *>(new VyBinary(version.data(), version.size())));
  event.set();
  return true;
}
