#include "launcher/shell/secretArguments.h"

#include <gtest/gtest.h>

using Args = std::vector<std::string>;

TEST(SecretArguments, CredentialValuesAreMaskedInEveryArgumentForm)
{
  const struct
  {
    Args in, out;
  } cases[] = {
    // The switch forms of the engine's command line.
    {{"/app/launcher", "-token", "abc123"}, {"/app/launcher", "-token", "***"}},
    {{"--password=hunter2", "-jwt:eyJ.x.y", "/stoken=zz"}, {"--password=***", "-jwt:***", "/stoken=***"}},
    {{"-Access_Token", "t", "-refreshToken", "r"}, {"-Access_Token", "***", "-refreshToken", "***"}},
    // A credential switch followed by another switch has no value to hide.
    {{"-login", "-data", "skin"}, {"-login", "-data", "skin"}},
    {{"-pass"}, {"-pass"}},
    {{"-token="}, {"-token="}},
    // key=value, and query members of a URL.
    {{"code=4242", "2step=1"}, {"code=***", "2step=***"}},
    {{"velkrin://start?user=x&token=abc&lang=en"}, {"velkrin://start?user=x&token=***&lang=en"}},
    {{"https://h/p?shortToken=s"}, {"https://h/p?shortToken=***"}},
    // Names that only contain a key, and ordinary arguments, stay.
    {{"-tokens", "x", "-data", "my skin", "-mytoken=1", "passport=2", "/tmp/token"},
      {"-tokens", "x", "-data", "my skin", "-mytoken=1", "passport=2", "/tmp/token"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(mask_secret_arguments(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(SecretArguments, OneArgumentOnItsOwn)
{
  EXPECT_EQ(mask_secret_argument("-password=x"), "-password=***");
  EXPECT_EQ(mask_secret_argument("-password"), "-password");
  EXPECT_EQ(mask_secret_argument("a?refresh_token=1&b=2"), "a?refresh_token=***&b=2");
  EXPECT_TRUE(is_secret_key("TOKEN"));
  EXPECT_FALSE(is_secret_key("tok"));
}
