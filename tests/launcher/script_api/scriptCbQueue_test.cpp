/*
 * Tests the queue that carries script callbacks from any thread to the main thread, where runNext
 * runs each item against its closure with its payload and then destroys it. Items that own a heap
 * PivonObject take it over, and the poster's pointer is nulled. Items that borrow a
 * ScriptClosureOwner's closure stay tied to that holder: a flagged post replaces the holder's
 * pending call, and reassigning, resetting or destroying the holder drops its pending calls. The
 * fixture's script functions append to the root array `calls`, and the tests read that array back
 * as texts to see what ran and in which order.
 */
#include "launcher/script_api/scriptCbQueue.h"

#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptClosureOwner.h"
#include "tests/launcher/script_api/scriptApiTestUtil.h"

#include <atomic>
#include <thread>

using namespace sapitest;

namespace
{
class CbQueueTest : public ScriptApiTest
{
protected:
  void SetUp() override
  {
    ScriptApiTest::SetUp();
    // rec records its first argument, or "-" when it gets none. tagA and tagB add a letter in
    // front. fails throws. makeSame returns a new unnamed closure on each call, and makeNamed
    // returns closures that share one declared name but differ in tag. ::t is a plain table, used
    // where a value other than a closure is needed.
    ASSERT_TRUE(pivontest::run(R"(
      ::calls <- []
      function rec(...) { ::calls.append(vargv.len() ? vargv[0] : "-") }
      function tagA(x) { ::calls.append("A" + x) }
      function tagB(x) { ::calls.append("B" + x) }
      function fails(x) { throw "boom" }
      ::makeSame <- function() { return function(x) { ::calls.append("S" + x) } }
      ::makeNamed <- function(tag) { function onProgress(x) { ::calls.append(tag + x) }; return onProgress }
      ::t <- {}
    )"));
  }
  // runNext returns whether items remain after the one it ran, so this loop stops right after the
  // last item runs rather than after an extra empty call.
  void runAll()
  {
    while (script_cb_queue().runNext())
      ;
  }
};

// An item that records where it was destroyed.
struct ProbeItem : ScriptCbOwner
{
  // The base class takes over the closure pointer, and invoke does nothing. Only the destruction
  // is observable: it is counted as on or off the main thread by is_main_thread.
  ProbeItem(PivonObject *&c, std::atomic<int> *onMain, std::atomic<int> *offMain) : ScriptCbOwner(c), onMain(onMain), offMain(offMain) {}
  ~ProbeItem() override { (is_main_thread() ? onMain : offMain)->fetch_add(1); }
  void invoke(const PivonObject &) override {}
  std::atomic<int> *onMain, *offMain;
};

TEST_F(CbQueueTest, RunsInPostOrderWithEachPayloadAndReportsWhatRemains)
{
  EXPECT_FALSE(script_cb_queue().runNext()); // empty: false, no log
  EXPECT_TRUE(log.texts().empty());

  PivonObject *c1 = heapSlot("rec"), *c2 = heapSlot("rec"), *c3 = heapSlot("rec"), *c4 = heapSlot("rec"),
              *c5 = heapSlot("rec");
  post_script_callback(new ScriptCbOwnerInt(c1, -5));
  post_script_callback(new ScriptCbOwnerBool(c2, true));
  // The string carries a zero byte at index 3, and the script receives "cut": the payload is cut
  // at the first zero byte.
  post_script_callback(new ScriptCbOwnerString(c3, std::string("cut\0here", 8)));
  // rec records only its first argument, so only "s" shows here. The next test checks the unsigned
  // value.
  post_script_callback(new ScriptCbOwnerStringUint(c4, "s", 0xFFFFFFFFu));
  post_script_callback(new ScriptCbOwnerVoid(c5));
  EXPECT_EQ(c1, nullptr); // taken over
  EXPECT_EQ(script_cb_queue().size(), 5u);
  // Five items are queued. The first four runs each report that items remain, and the fifth
  // reports that nothing does.
  for (int i = 0; i < 4; i++)
    EXPECT_TRUE(script_cb_queue().runNext());
  EXPECT_FALSE(script_cb_queue().runNext()); // ran the last one
  EXPECT_EQ(calls(), (std::vector<std::string>{"-5", "true", "cut", "s", "-"}));
}

TEST_F(CbQueueTest, ZeroExtendsTheUnsignedPayload)
{
  ASSERT_TRUE(pivontest::run("::two <- function(s, n) { ::calls.append(s + n) }"));
  PivonObject *c = heapSlot("two");
  // 0xFFFFFFFF must reach the script as 4294967295 rather than -1, because the payload is
  // zero-extended into the script's integer.
  post_script_callback(new ScriptCbOwnerStringUint(c, "n=", 0xFFFFFFFFu));
  runAll();
  EXPECT_EQ(calls(), (std::vector<std::string>{"n=4294967295"}));
}

TEST_F(CbQueueTest, FlaggedPostReplacesTheFirstCallOfItsHolderInPlaceAndErasesLaterOnes)
{
  ScriptClosureOwner a, other;
  a.assign(root().slotValue("tagA"));
  other.assign(root().slotValue("tagB"));
  post_script_callback(new ScriptCbCalleeInt(a.get(), true, 1));
  post_script_callback(new ScriptCbCalleeInt(other.get(), false, 9));
  post_script_callback(new ScriptCbCalleeInt(a.get(), false, 2)); // unflagged: appended
  EXPECT_EQ(script_cb_queue().size(), 3u);
  // The queue holds [A1 flagged, B9, A2]. The flagged A3 takes A1's place and erases A2, which
  // leaves [A3, B9]. Both displaced items are logged, so the count is 2.
  post_script_callback(new ScriptCbCalleeInt(a.get(), true, 3));
  EXPECT_EQ(log.count("Pivon CB duplicates eaten"), 2u);
  EXPECT_EQ(script_cb_queue().size(), 2u);
  runAll();
  EXPECT_EQ(calls(), (std::vector<std::string>{"A3", "B9"}));

  // A flagged post with nothing to replace goes to the tail; one whose holder holds null is
  // compared with nothing.
  ScriptClosureOwner empty;
  empty.assign(PivonObject());
  post_script_callback(new ScriptCbCalleeInt(other.get(), false, 1));
  // The empty holder's flagged posts match nothing, so both stay. Their null closures run
  // silently, which is why only B1 and A4 appear.
  post_script_callback(new ScriptCbCalleeInt(empty.get(), true, 5));
  post_script_callback(new ScriptCbCalleeInt(empty.get(), true, 6));
  post_script_callback(new ScriptCbCalleeInt(a.get(), true, 4));
  EXPECT_EQ(script_cb_queue().size(), 4u);
  runAll();
  EXPECT_EQ(calls(), (std::vector<std::string>{"A3", "B9", "B1", "A4"}));
}

TEST_F(CbQueueTest, HoldersOfFunctionsWithOneNameNeverDropEachOthersCalls)
{
  // Two projects whose scripts pass functions of the same declared name (and even the very
  // same closure): their queued calls stay apart.
  PivonObject p, q;
  ASSERT_TRUE(pivontest::run("return ::makeNamed(\"P\")", &p));
  ASSERT_TRUE(pivontest::run("return ::makeNamed(\"Q\")", &q));
  ScriptClosureOwner first, second, third;
  first.assign(p);
  second.assign(q);
  third.assign(p);
  // Matching goes by holder, not by closure or function name. first and third hold the same
  // closure p, yet P1 and P3 both stay. Only second's 4 replaces its 2, so the size is 3.
  post_script_callback(new ScriptCbCalleeInt(first.get(), true, 1));
  post_script_callback(new ScriptCbCalleeInt(second.get(), true, 2));
  post_script_callback(new ScriptCbCalleeInt(third.get(), true, 3));
  post_script_callback(new ScriptCbCalleeInt(second.get(), true, 4));
  EXPECT_EQ(script_cb_queue().size(), 3u);
  // Resetting drops second's one pending call (Q4), which is logged once.
  second.reset();
  EXPECT_EQ(log.count("Pivon CB removed from queue due to its owner reset"), 1u);
  runAll();
  EXPECT_EQ(calls(), (std::vector<std::string>{"P1", "P3"}));

  // Two closures from one unnamed expression on one line also stay apart.
  PivonObject s1, s2;
  ASSERT_TRUE(pivontest::run("return ::makeSame()", &s1));
  ASSERT_TRUE(pivontest::run("return ::makeSame()", &s2));
  ScriptClosureOwner h1, h2;
  h1.assign(s1);
  h2.assign(s2);
  post_script_callback(new ScriptCbCalleeInt(h1.get(), true, 1));
  post_script_callback(new ScriptCbCalleeInt(h2.get(), true, 2));
  runAll();
  EXPECT_EQ(calls(), (std::vector<std::string>{"P1", "P3", "S1", "S2"}));
}

TEST_F(CbQueueTest, HolderReassignOrResetDropsItsQueuedCallsFirst)
{
  ScriptClosureOwner a, b;
  a.assign(root().slotValue("tagA"));
  b.assign(root().slotValue("tagB"));
  post_script_callback(new ScriptCbCalleeInt(a.get(), false, 1));
  post_script_callback(new ScriptCbCalleeInt(b.get(), false, 2));
  post_script_callback(new ScriptCbCalleeInt(a.get(), false, 3));
  // Reassigning drops the holder's pending calls A1 and A3 even when the value is the same, and
  // each drop is logged.
  a.assign(root().slotValue("tagA")); // the very same closure: still drops the queued calls
  EXPECT_EQ(log.count("Pivon CB removed from queue due to its owner reset"), 2u);
  post_script_callback(new ScriptCbCalleeInt(a.get(), false, 4));
  {
    ScriptClosureOwner gone;
    gone.assign(root().slotValue("tagB"));
    post_script_callback(new ScriptCbCalleeInt(gone.get(), false, 5));
  } // destroyed: its item goes with it
  runAll();
  EXPECT_EQ(calls(), (std::vector<std::string>{"B2", "A4"}));

  // A holder of a value other than a script closure still takes its borrowers with it.
  ScriptClosureOwner table;
  table.assign(root().slotValue("t"));
  post_script_callback(new ScriptCbCalleeInt(table.get(), false, 1));
  // The reset leaves the queue empty, and the holder holds nothing afterwards.
  table.reset();
  EXPECT_EQ(script_cb_queue().size(), 0u);
  EXPECT_EQ(table.get(), nullptr);
}

TEST_F(CbQueueTest, UnflaggedPostsNeverRemoveAnything)
{
  ScriptClosureOwner a;
  a.assign(root().slotValue("tagA"));
  for (int i = 0; i < 70; i++) // across three blocks of the FIFO
    post_script_callback(new ScriptCbCalleeInt(a.get(), false, i));
  EXPECT_EQ(script_cb_queue().size(), 70u);
  EXPECT_FALSE(log.has("Pivon CB duplicates eaten"));
  runAll();
  EXPECT_EQ(calls().size(), 70u);
  EXPECT_EQ(calls().back(), "A69");
}

TEST_F(CbQueueTest, NullNativeAndFailingClosuresAreHandledOnTheMainThread)
{
  PivonObject *nul = new PivonObject();
  post_script_callback(new ScriptCbOwnerVoid(nul));
  // A null closure is taken out and destroyed without a call or a log line. runNext reports false
  // because nothing remains.
  EXPECT_FALSE(script_cb_queue().runNext());
  EXPECT_TRUE(log.texts().empty()); // silent

  PivonObject *native = new PivonObject(PivonVM::newNativeClosure([](HPIVONVM) -> PVInteger { return 0; }));
  post_script_callback(new ScriptCbOwnerVoid(native));
  script_cb_queue().runNext();
  EXPECT_TRUE(log.has("Attempt to call script callback of invalid type 0x08000200"));
  // A native closure is refused with an error-level line that shows its type code.
  EXPECT_EQ(log.levelOf("Attempt to call script callback of invalid type 0x08000200"), LOGLEVEL_ERR);

  PivonObject *f = heapSlot("fails");
  post_script_callback(new ScriptCbOwnerInt(f, 1));
  script_cb_queue().runNext();
  // A throwing closure is reported with the function's name.
  EXPECT_TRUE(log.has("Script callback fails call failed"));

  // Without a VM nothing runs.
  PivonObject *late = heapSlot("rec");
  post_script_callback(new ScriptCbOwnerVoid(late));
  // With the VM shut down, the queued item is not run and a warning is logged instead.
  PivonVM::shutdown();
  EXPECT_FALSE(script_cb_queue().runNext());
  EXPECT_TRUE(log.has("Warning: PivonVM is down"));
  // The VM is brought back with the same print hooks, because the fixture's tear-down and the log
  // capture depend on them.
  PivonVM::init(0); // for the fixture's tear-down
  pv_setprintfunc(PivonVM::vm(), &pivontest::capture, &pivontest::capture);
}

TEST_F(CbQueueTest, ScriptObjectsReleasedOffTheMainThreadAreReleasedByTheMainThread)
{
  PivonObject *closure = heapSlot("tagA");
  PivonObject *table = heapSlot("t");
  std::thread([&] {
    free_script_object(closure);
    free_script_object(table);
    PivonObject *none = nullptr;
    // Releasing a null pointer queues nothing, so only two items result from this thread.
    free_script_object(none);
  }).join();
  EXPECT_EQ(closure, nullptr);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(script_cb_queue().size(), 2u);
  runAll();
  EXPECT_TRUE(log.has("Unused script callback tagA released"));
  // The table goes through the same release path, but it is reported as a callback of invalid
  // type.
  EXPECT_TRUE(log.has("Attempt to call script callback of invalid type 0x0A000020"));

  // An owning item destroyed on a worker (a replacing post there) posts its closure too.
  PivonObject *c = heapSlot("rec");
  // An owning item deleted off the main thread passes its closure on as a release item rather than
  // freeing it there.
  std::thread([&] { delete new ScriptCbOwnerVoid(c); }).join();
  EXPECT_EQ(script_cb_queue().size(), 1u);
  runAll();
  EXPECT_TRUE(log.has("Unused script callback rec released"));
}

TEST_F(CbQueueTest, DisabledQueueRefusesItemsAndDestroysThemOnTheMainThread)
{
  std::atomic<int> onMain{0}, offMain{0};
  script_cb_queue().disable();
  PivonObject *c = heapSlot("rec");
  // On the main thread a refused item is destroyed immediately, as the onMain count shows.
  post_script_callback(new ProbeItem(c, &onMain, &offMain)); // on the main thread: at once
  EXPECT_EQ(onMain.load(), 1);
  EXPECT_TRUE(log.has("Attempt to post Pivon CB into inactive queue"));

  // A worker's refused item waits for the main thread; a poster waiting for its destruction
  // is woken then instead of hanging.
  VyEvent done;
  bool answer = false;
  std::atomic<bool> woke{false};
  PivonObject *c3 = heapSlot("rec");
  PivonObject *c4 = heapSlot("rec");
  std::thread worker([&] {
    post_script_callback(new ProbeItem(c3, &onMain, &offMain));
    post_script_callback(new BoolScriptCbOwnerVoidAsync(c4, &answer, &done));
    woke = done.wait(20000);
  });
  // The count of 3 is the earlier refusal plus the worker's two posts. The wait confirms that both
  // posts happened before the main thread runs.
  ASSERT_TRUE(wait_until([&] { return log.count("Attempt to post Pivon CB into inactive queue") == 3; }));
  EXPECT_EQ(script_cb_queue().size(), 0u);
  // Refused items are destroyed here even though size() reports 0. Destroying the async item sets
  // done, which is what wakes the worker.
  EXPECT_FALSE(script_cb_queue().runNext()); // runs nothing, destroys the refused items here
  worker.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(onMain.load(), 2);
  EXPECT_EQ(offMain.load(), 0);
  EXPECT_TRUE(calls().empty());

  // A disabled queue still runs what it holds; enable reopens it.
  script_cb_queue().enable();
  PivonObject *c5 = heapSlot("rec");
  post_script_callback(new ScriptCbOwnerInt(c5, 7));
  // Disabling the queue only refuses new posts, and the item already queued still runs.
  script_cb_queue().disable();
  runAll();
  EXPECT_EQ(calls(), (std::vector<std::string>{"7"}));
}

TEST_F(CbQueueTest, ClearDestroysWithoutRunning)
{
  std::atomic<int> onMain{0}, offMain{0};
  for (int i = 0; i < 40; i++)
  {
    PivonObject *c = heapSlot("rec");
    post_script_callback(new ProbeItem(c, &onMain, &offMain));
  }
  // clear destroys all 40 items on the main thread and calls none of them.
  script_cb_queue().clear();
  EXPECT_EQ(onMain.load(), 40);
  EXPECT_EQ(script_cb_queue().size(), 0u);
  EXPECT_FALSE(script_cb_queue().runNext());
  EXPECT_TRUE(calls().empty());
}

TEST_F(CbQueueTest, BoolResultIsStoredThroughThePostersPointer)
{
  ASSERT_TRUE(pivontest::run("::yes <- function() { return 1 }"));
  bool answer = false;
  VyEvent done;
  PivonObject *c = heapSlot("yes");
  post_script_callback(new BoolScriptCbOwnerVoidAsync(c, &answer, &done));
  // The event stays unset until the main thread runs the item. The script's return of 1 is then
  // stored as true.
  EXPECT_FALSE(done.isSet());
  runAll();
  EXPECT_TRUE(done.isSet());
  EXPECT_TRUE(answer);
}

// Several poster threads against the main thread's runs: nothing is lost or run twice, and each
// poster's items keep their order.
TEST_F(CbQueueTest, ConcurrentPostersKeepEachPostersOrder)
{
  // Each value encodes a thread t = v / 100000 and an index i = v % 100000. For example, 200005
  // gives t = 2 and i = 5. bad grows whenever a thread's index fails to rise.
  ASSERT_TRUE(pivontest::run("::seen <- {}\n::bad <- 0\n::n <- 0\n"
                             "::order <- function(v) { local t = v / 100000; local i = v % 100000; "
                             "if (t in ::seen && ::seen[t] >= i) ::bad++; ::seen[t] <- i; ::n++ }"));
  constexpr int THREADS = 4, PER = 2000;
  // Each post needs its own heap closure because the item takes the pointer over.
  std::vector<std::vector<PivonObject *>> closures(THREADS);
  for (auto &list : closures)
    for (int i = 0; i < PER; i++)
      list.push_back(heapSlot("order"));
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < THREADS; t++)
    posters.emplace_back([&, t] {
      while (!go.load())
        std::this_thread::yield();
      for (int i = 0; i < PER; i++)
        post_script_callback(new ScriptCbOwnerInt(closures[t][i], t * 100000 + i));
    });
  go = true;
  // The main thread runs items while the posters are still posting. runAll after the joins drains
  // anything left.
  EXPECT_TRUE(pump_until([&] { return root().slotValue("n").asInteger() == THREADS * PER; }));
  for (auto &p : posters)
    p.join();
  runAll();
  EXPECT_EQ(root().slotValue("n").asInteger(), THREADS * PER);
  EXPECT_EQ(root().slotValue("bad").asInteger(), 0);
}

// Flagged posts from several threads against one holder: at most one call of it waits, and the
// last one posted is the one that runs last.
TEST_F(CbQueueTest, ConcurrentFlaggedPostersKeepOnePendingCallPerHolder)
{
  constexpr int THREADS = 4, PER = 500;
  std::vector<ScriptClosureOwner> holders(THREADS);
  for (auto &h : holders)
    h.assign(root().slotValue("rec"));
  std::vector<std::thread> posters;
  for (int t = 0; t < THREADS; t++)
    posters.emplace_back([&, t] {
      for (int i = 0; i < PER; i++)
        post_script_callback(new ScriptCbCalleeInt(holders[t].get(), true, t * 1000 + i));
    });
  for (auto &p : posters)
    p.join();
  EXPECT_EQ(script_cb_queue().size(), size_t(THREADS));
  runAll();
  std::vector<std::string> c = calls();
  std::sort(c.begin(), c.end());
  // The sort is on strings, so "499" comes after "3499".
  EXPECT_EQ(c, (std::vector<std::string>{"1499", "2499", "3499", "499"}));
}

TEST_F(CbQueueTest, RunExecutesAnItemAtOnceAgainstItsOwnClosure)
{
  ScriptClosureOwner a;
  a.assign(root().slotValue("tagA"));
  ScriptCbCalleeInt item(a.get(), false, 8);
  // run calls the closure directly, without going through the queue.
  item.run();
  EXPECT_EQ(calls(), (std::vector<std::string>{"A8"}));
}
} // namespace
