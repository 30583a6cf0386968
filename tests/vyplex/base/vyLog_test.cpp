/*
 * Exercises the vy_log family through LogCapture, which records each sink call as one line. Its
 * flag decides whether a separate "\n" call follows each line. The tests cover swapping sinks, the
 * secondary sink, the thread prefix, logging from inside a sink, and the nolock form while another
 * thread holds the lock. They also cover vy_log_text's blanking and its 1024-byte limit, and
 * vy_log_json's masking of listed keys.
 */
#include "vyplex/base/vyLog.h"

#include "logCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

namespace
{
// The list is global, so the test that installs the secondary sink clears it first.
std::vector<std::string> secondary_calls;
void secondary_sink(const char *text) { secondary_calls.push_back(text); }

// This sink logs again while it handles "outer", so the inner vy_log runs inside the outer call's
// hold on the mutex.
void log_nested(const char *text)
{
  LogCapture::sink(text);
  if (std::string(text) == "outer")
    vy_log("inner"); // the log mutex is recursive: a sink may log
}
} // namespace

// An empty text, an empty formatted result and a null format all produce no call, not even the
// newline.
TEST(VyLog, EmptyLinesReachNoSink)
{
  LogCapture cap(true);
  const char *empty = "";
  vy_log(empty, 0);
  vy_log("%s", "");
  vy_log(nullptr);
  EXPECT_TRUE(cap.lines().empty());
}

TEST(VyLog, NewlineFlagsGiveSeparateNewlineCalls)
{
  LogCapture cap(true);
  vy_log("abc %d", 5);
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"abc 5", "\n"}));

  LogCapture bare(false);
  vy_log("x=%s", "y");
  vy_log_nolock("%u seconds", 31u);
  EXPECT_EQ(bare.lines(), (std::vector<std::string>{"x=y", "31 seconds"}));
}

// The primary sink gets no newline while sink2 gets one, because each has its own flag. sink2 is
// removed again so that later tests reach only the primary sink.
TEST(VyLog, SecondarySinkHasItsOwnNewlineFlag)
{
  LogCapture cap(false);
  secondary_calls.clear();
  vy_log_set_sink2(&secondary_sink);
  vy_log_sink2_newline = true;
  vy_log("line");
  vy_log_set_sink2(nullptr);
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"line"}));
  EXPECT_EQ(secondary_calls, (std::vector<std::string>{"line", "\n"}));
}

// vy_log_set_sink returns the sink it replaces, here LogCapture::sink. While null is installed,
// lines are dropped.
TEST(VyLog, SetSinkReturnsPreviousAndNullSilences)
{
  LogCapture cap(false);
  VyLogSink previous = vy_log_set_sink(nullptr);
  EXPECT_EQ(previous, &LogCapture::sink);
  vy_log("lost");
  EXPECT_EQ(vy_log_set_sink(previous), nullptr);
  vy_log("kept");
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"kept"}));
}

TEST(VyLog, ThreadPrefixCarriesTheThreadHandle)
{
  LogCapture cap(false);
  vy_log_thread_prefix = true;
  vy_log("hello");
  vy_log_thread_prefix = false;
  char expected[64];
  // The prefix shows the low 32 bits of pthread_self() in lower-case hex. The flag is cleared
  // right after the call so that other tests log without it.
  snprintf(expected, sizeof(expected), "[Thread %x] hello", unsigned(uint32_t(uintptr_t(pthread_self()))));
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{expected}));
}

// A result of 5002 characters must arrive as one call, neither cut nor split.
TEST(VyLog, LongLinesAreFormattedWhole)
{
  LogCapture cap(false);
  std::string big(5000, 'q');
  vy_log("<%s>", big.c_str());
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0], "<" + big + ">");
}

TEST(VyLog, SinkMayLogRecursively)
{
  LogCapture cap(false);
  vy_log_set_sink(&log_nested);
  vy_log("outer");
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"outer", "inner"}));
}

// The main thread holds vy_log_mutex while another thread logs through vy_log_nolock. The join
// comes before the unlock, so that call finished without ever taking the lock.
TEST(VyLog, NolockFormWorksWhileAnotherThreadHoldsTheLock)
{
  LogCapture cap(false);
  vy_log_mutex.lock();
  std::thread t([] { vy_log_nolock("from %s", "watchdog"); });
  t.join();
  vy_log_mutex.unlock();
  EXPECT_TRUE(cap.contains("from watchdog"));
}

// Byte 9 and byte 200 both become blanks, so 'a', tab, 200, 'b' reads "a  b". Here the newline is
// joined to the text in the same call.
TEST(VyLogText, ControlAndHighBytesBecomeBlanks)
{
  LogCapture cap(true);
  const unsigned char bytes[] = {97, 9, 200, 98};
  vy_log_text(bytes, 4);
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"a  b\n"}));

  LogCapture bare(false);
  vy_log_text(nullptr, 4);
  vy_log_text(bytes, 0);
  EXPECT_TRUE(bare.lines().empty());
}

// Of 1500 bytes only the first 1024 are logged, and the newline then arrives as a call of its own.
TEST(VyLogText, LogsOnly1024BytesInChunks)
{
  LogCapture cap(true);
  std::string text(1500, 'z');
  vy_log_text(text.data(), uint32_t(text.size()));
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{std::string(1024, 'z'), "\n"}));

  LogCapture bare(false);
  std::string shorter(1000, 'y');
  vy_log_text(shorter.data(), uint32_t(shorter.size()));
  EXPECT_EQ(bare.lines(), (std::vector<std::string>{shorter}));
}

namespace
{
// All calls of one vy_log_json run are joined with no newline, so each case compares a single
// string.
std::string masked(const std::string &json, const VyLogMaskKey *keys, uint32_t count)
{
  LogCapture cap(false);
  vy_log_json(json.data(), uint32_t(json.size()), keys, count);
  std::string out;
  for (auto &l : cap.lines())
    out += l;
  return out;
}

// The key table of the HTTP body dumps before credential keys were all hidden whole.
const VyLogMaskKey partial_keys[] = {{"jwt", 0}, {"login", 0}, {"token", 2}};
} // namespace

// The number with each key is a divisor. With 0 the value is replaced by its raw byte count, so
// "se\"cret" counts 8 bytes. With 2 the first half, rounded up, is kept and the rest becomes
// stars: abcde keeps 3 of 5 as abc**, and ab keeps 1 as a*. Keys match regardless of case, but a
// longer key or a matching word used as a value does not match.
TEST(VyLogJson, MaskingCases)
{
  struct Case
  {
    const char *name;
    std::string in;
    std::string out;
  } cases[] = {
    {"jwt replaced", R"({"jwt":"abc"})", R"({"jwt":[3 bytes]})"},
    {"login replaced, rest kept", R"({"login":"someone","x":1})", R"({"login":[7 bytes],"x":1})"},
    {"unterminated value to the end", R"({"login":"abcd)", R"({"login":[4 bytes])"},
    {"token six chars", R"({"token":"abcdef"})", R"({"token":"abc***"})"},
    {"token five chars", R"({"token":"abcde"})", R"({"token":"abc**"})"},
    {"token one char", R"({"token":"a"})", R"({"token":"a"})"},
    {"token two chars", R"({"token":"ab"})", R"({"token":"a*"})"},
    {"blank around the colon still masked", R"({"jwt" : "secret"})", R"({"jwt":[6 bytes]})"},
    {"escaped quote inside the value", R"({"jwt":"se\"cret","a":2})", R"({"jwt":[8 bytes],"a":2})"},
    {"numeric value", R"({"login":123456, "b":true})", R"({"login":[6 bytes], "b":true})"},
    {"key case ignored", R"({"JWT":"xyz"})", R"({"jwt":[3 bytes]})"},
    {"longer key not matched", R"({"jwtx":"v"})", R"({"jwtx":"v"})"},
    {"key as a value is not a key", R"({"a":"jwt"})", R"({"a":"jwt"})"},
    {"control chars blanked", "{\"x\":\"a\tb\"}", "{\"x\":\"a b\"}"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(masked(c.in, partial_keys, 3), c.out) << c.name;
}

TEST(VyLogJson, CredentialKeysAreHiddenWhole)
{
  const std::string in =
    R"({"login":"me@x","password":"hunter2","token":"abcdef","jwt":"a.b.c","stoken":"st","short_token":"sh",)"
    R"("refresh_token":"rt1","refreshToken":"rt2","code":123456,"2step":"654321","name":"visible"})";
  // With the credential key list, token's value is replaced by its length instead of being partly
  // shown, and the absence of "abc" checks that no prefix leaks. name is not masked and stays
  // visible.
  const std::string out = masked(in, vy_log_credential_keys, vy_log_credential_key_count);
  for (const char *secret : {"me@x", "hunter2", "abcdef", "abc", "a.b.c", "\"st\"", "\"sh\"", "rt1", "rt2", "123456", "654321"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " leaked in " << out;
  EXPECT_NE(out.find(R"("password":[7 bytes])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("token":[6 bytes])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("name":"visible")"), std::string::npos) << out;
}

TEST(VyLogJson, CredentialValuesOfEveryKindAndEscapedKeysAreHidden)
{
  struct Case
  {
    const char *name;
    std::string in;
    std::string out;
  } cases[] = {
    {"object value", R"({"token":{"v":"s3cr3t"},"x":1})", R"({"token":[14 bytes],"x":1})"},
    {"array value", R"({"token":["s3cr3t"],"x":1})", R"({"token":[10 bytes],"x":1})"},
    {"nested with brackets in strings", R"({"jwt":[{"a":"]}"},"s3cr3t"],"x":1})", R"({"jwt":[21 bytes],"x":1})"},
    {"unclosed object to the end", R"({"jwt":{"a":"s3cr3t")", R"({"jwt":[13 bytes])"},
    {"escaped key", R"({"\u0074oken":"s3cr3t","x":1})", R"({"token":[6 bytes],"x":1})"},
    {"escaped key, upper-case hex", R"({"\u004A\u0057T":"s3cr3t"})", R"({"jwt":[6 bytes]})"},
    {"escaped key with object value", R"({"pass\u0077ord":{"p":"s3cr3t"}})", R"({"password":[14 bytes]})"},
    {"solidus escape in key", R"({"\/token":"visible"})", R"({"\/token":"visible"})"},
    {"key in a nested object", R"({"user":{"token":"s3cr3t"}})", R"({"user":{"token":[6 bytes]}})"},
    {"escape that makes another name", R"({"to\u006ben":"s3cr3t"})", R"({"token":[6 bytes]})"},
  };
  for (const Case &c : cases)
  {
    const std::string out = masked(c.in, vy_log_credential_keys, vy_log_credential_key_count);
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << c.name;
  }
  // A partly shown key (divisor 2) never shows part of an object or array.
  EXPECT_EQ(masked(R"({"token":{"v":"abcdef"}})", partial_keys, 3), R"({"token":[14 bytes]})");
  EXPECT_EQ(masked(R"({"\u0074oken":"abcdef"})", partial_keys, 3), R"({"\u0074oken":"abc***"})");
}

// A null key table or a zero count falls back to plain text with the newline joined on. Null text
// or zero length logs nothing. Null and empty key entries are passed over while jwt still matches.
TEST(VyLogJson, FallsBackToTextWithoutKeysAndIgnoresEmptyInput)
{
  LogCapture cap(true);
  const std::string in = R"({"jwt":"abc"})";
  vy_log_json(in.data(), uint32_t(in.size()), nullptr, 3);
  vy_log_json(in.data(), uint32_t(in.size()), partial_keys, 0);
  vy_log_json(nullptr, 5, partial_keys, 3);
  vy_log_json(in.data(), 0, partial_keys, 3);
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{in + "\n", in + "\n"}));

  const VyLogMaskKey odd[] = {{nullptr, 0}, {"", 0}, {"jwt", 0}};
  EXPECT_EQ(masked(in, odd, 3), R"({"jwt":[3 bytes]})");
}

TEST(VyLogJson, ReplacementStartsANewChunkAndOutputStopsAt1024)
{
  // The key starts at byte 1020. The 1020 bytes before it go out as one call, and the masked pair
  // starts the next. None of the r padding after it appears.
  std::string in(1020, 'p');
  in += R"("jwt":"abc")";
  in += std::string(2000 - in.size(), 'r');
  LogCapture cap(true);
  vy_log_json(in.data(), uint32_t(in.size()), partial_keys, 3);
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{std::string(1020, 'p'), "\"jwt\":[3 bytes]\n"}));
}
