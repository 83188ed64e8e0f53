#include <string>

#include <gtest/gtest.h>

#include "host/program/UsageError.hpp"
#include "host/request/RequestUrl.hpp"

namespace host {
namespace {

template <typename Parse>
std::string errorOf(Parse&& parse) {
  try {
    parse();
    return {};
  } catch (const UsageError& error) {
    return error.what();
  }
}

std::string urlError(const std::string& text) {
  return errorOf([&] { parseRequestUrl(text); });
}

std::string proxyError(const std::string& text) {
  return errorOf([&] { parseProxyAddress(text); });
}

TEST(RequestUrl, IsTakenApart) {
  const RequestUrl url = parseRequestUrl("http://example.test:8080/a/b?x=1&y=2");
  EXPECT_FALSE(url.tls);
  EXPECT_EQ(url.host, "example.test");
  EXPECT_EQ(url.port, 8080);
  EXPECT_EQ(url.target, "/a/b?x=1&y=2");
  EXPECT_FALSE(url.credentials);
}

TEST(RequestUrl, LeavesThePortToTheTransportWhereItNamesNone) {
  EXPECT_FALSE(parseRequestUrl("http://h/").port);
  EXPECT_FALSE(parseRequestUrl("http://h:/").port);
  EXPECT_TRUE(parseRequestUrl("HTTPS://h").tls);
}

TEST(RequestUrl, KeepsPathAndQueryAsTheyWereGiven) {
  EXPECT_EQ(parseRequestUrl("http://h/a%2Fb%20c?q=%26").target, "/a%2Fb%20c?q=%26");
  EXPECT_EQ(parseRequestUrl("http://h//x/../y").target, "//x/../y");
  EXPECT_EQ(parseRequestUrl("http://h/x?to=http://u:p@other/").target, "/x?to=http://u:p@other/");
}

TEST(RequestUrl, AlwaysHasAPathAndNeverAFragment) {
  EXPECT_EQ(parseRequestUrl("http://h").target, "/");
  EXPECT_EQ(parseRequestUrl("http://h?x").target, "/?x");
  EXPECT_EQ(parseRequestUrl("http://h/a#b?c").target, "/a");
  EXPECT_EQ(parseRequestUrl("http://h#b").target, "/");
}

TEST(RequestUrl, DecodesUserAndPassword) {
  const RequestUrl url = parseRequestUrl("http://a%40b:p:%2F@c@h/");
  EXPECT_EQ(url.credentials->user, "a@b");
  EXPECT_EQ(url.credentials->password, "p:/@c");
  EXPECT_EQ(url.host, "h");
  EXPECT_EQ(parseRequestUrl("http://me@h/").credentials->password, "");
}

TEST(RequestUrl, TakesTheBracketsFromAnIPv6Address) {
  const RequestUrl url = parseRequestUrl("http://[2001:db8::1]:81/x");
  EXPECT_EQ(url.host, "2001:db8::1");
  EXPECT_EQ(url.port, 81);
}

TEST(RequestUrl, NamesWhatIsWrong) {
  EXPECT_EQ(urlError("localhost:80/x"),
            "URL localhost:80/x: must begin with http:// or https:// (did you mean "
            "http://localhost:80/x?)");
  EXPECT_EQ(urlError("ftp://h/"), "URL ftp://h/: must begin with http:// or https://");
  EXPECT_EQ(urlError("http:///x"), "URL http:///x: the host is missing");
  EXPECT_EQ(urlError("http://:80/"), "URL http://:80/: the host is missing");
  EXPECT_EQ(urlError("http://a b/"), "URL http://a b/: the host must not hold  ");
  EXPECT_EQ(urlError("http://[::1/"),
            "URL http://[::1/: the bracket behind the address is missing");
  EXPECT_EQ(urlError("http://[x]/"), "URL http://[x]/: x is not an IPv6 address");
  EXPECT_EQ(urlError("http://h/a\nb"), "URL http://h/a\nb: must not hold control characters");
  EXPECT_EQ(urlError("http://h/%zz?"),
            "URL http://h/%zz?: %zz is not a percent-encoded byte (% is %25)");
  EXPECT_EQ(urlError("http://h/?5%"),
            "URL http://h/?5%: % is not a percent-encoded byte (% is %25)");
  for (const char* port : {"0", "65536", "8o", "-1", "99999999999999"}) {
    const std::string text = std::string("http://h:") + port + "/";
    EXPECT_EQ(urlError(text), "URL " + text + ": the port must be a number between 1 and 65535");
  }
}

TEST(RequestUrl, NeverShowsCredentialsInAnError) {
  EXPECT_EQ(urlError("http://u:secret@h:0/x"),
            "URL http://h:0/x: the port must be a number between 1 and 65535");
  EXPECT_EQ(urlError("u:secret@h/x"),
            "URL h/x: must begin with http:// or https:// (did you mean http://h/x?)");
  EXPECT_EQ(proxyError("u:se%00cret@h"), "-x h: user and password hold a broken escape");
}

TEST(ProxyAddress, IsTakenApart) {
  const ProxyAddress whole = parseProxyAddress("http://me:p%40@proxy.test:3128/");
  EXPECT_EQ(whole.host, "proxy.test");
  EXPECT_EQ(whole.port, 3128);
  EXPECT_EQ(whole.credentials->user, "me");
  EXPECT_EQ(whole.credentials->password, "p@");
  const ProxyAddress bare = parseProxyAddress("proxy.test");
  EXPECT_EQ(bare.port, 1080);
  EXPECT_FALSE(bare.credentials);
}

TEST(ProxyAddress, NamesWhatIsWrong) {
  EXPECT_EQ(proxyError("socks5://h:1"), "-x socks5://h:1: must be an http proxy");
  EXPECT_EQ(proxyError("h:1/x"), "-x h:1/x: must not have a path");
  EXPECT_EQ(proxyError("h:x"), "-x h:x: the port must be a number between 1 and 65535");
  EXPECT_EQ(proxyError(""), "-x : the host is missing");
}

TEST(Credentials, AreDividedAtTheFirstColonAndNeverShown) {
  EXPECT_EQ(parseCredentials("-u", "me:a:b").user, "me");
  EXPECT_EQ(parseCredentials("-u", "me:a:b").password, "a:b");
  EXPECT_EQ(parseCredentials("-u", ":").user, "");
  EXPECT_EQ(errorOf([] { parseCredentials("-u", "secret"); }), "-u: must be USER:PASSWORD");
}

}  // namespace
}  // namespace host
