#pragma once
// Helpers shared by the stream tests: checking the exception a stream operation throws.
#include <gtest/gtest.h>
#include <utility>

namespace streamtest
{
// Runs fn and expects it to throw Exc with this description and stream position; `more` then
// checks anything else the caller wants of the caught exception.
template <typename Exc, typename Fn, typename More>
void expect_throw_then(Fn &&fn, const char *msg, int pos, More &&more)
{
  try
  {
    fn();
    ADD_FAILURE() << "expected an exception: " << msg;
  }
  catch (const Exc &e)
  {
    EXPECT_STREQ(e.excDesc, msg);
    EXPECT_EQ(e.filePos, pos);
    more(e);
  }
}

template <typename Exc, typename Fn>
void expect_throw(Fn &&fn, const char *msg, int pos)
{
  expect_throw_then<Exc>(std::forward<Fn>(fn), msg, pos, [](const Exc &) {});
}
} // namespace streamtest
