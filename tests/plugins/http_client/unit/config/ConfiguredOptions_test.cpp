// The transport's options: defaults, ranges, what follows from them, what is refused.
#include "plugins/http_client/config/ConfiguredOptions.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Messages.hpp"

namespace connectivity::plugins {
namespace {

using test_support::Config;

Config withHost() {
  Config config;
  config.host("server");
  return config;
}

ConfiguredOptions parse(const Config& config) { return ConfiguredOptions::parse(config.map()); }

std::string errorOf(const Config& config) {
  try {
    parse(config);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(ConfiguredOptions, HaveDefaultsForEverythingButTheHost) {
  const auto options = parse(withHost());
  EXPECT_EQ(options.host, "server");
  EXPECT_EQ(options.port, 80);
  EXPECT_EQ(options.timeoutSecs, 120);
  EXPECT_FALSE(options.tls.enabled);
  EXPECT_EQ(options.tls.certificateAuthorityFile, "");
  EXPECT_FALSE(options.tls.acceptUnrecognizedCertificates);
  EXPECT_EQ(options.authentication.authenticationType, "none");
  EXPECT_EQ(options.authentication.username, "");
  EXPECT_EQ(options.authentication.password, "");
  EXPECT_EQ(options.basePath, "");
  EXPECT_EQ(options.proxy.host, "");
  EXPECT_EQ(options.proxy.authentication.authenticationType, "none");
  EXPECT_TRUE(options.followRedirects);
  EXPECT_TRUE(options.cookieJar);
  EXPECT_EQ(options.numClients, 1);
  EXPECT_EQ(options.maxResponseKB, -1);
  EXPECT_EQ(options.maxResponsePolicy, "REJECT");
  EXPECT_EQ(options.deadlineSecs, std::nullopt);
  EXPECT_EQ(options.tls.clientCertificateFile, "");
  EXPECT_EQ(options.tls.clientKeyFile, "");
  EXPECT_EQ(options.tls.clientKeyPassword, "");
  EXPECT_EQ(options.additionalMethods, std::vector<std::string>());
  EXPECT_FALSE(options.markFailures);
  EXPECT_FALSE(options.authentication.used());
  EXPECT_FALSE(options.proxy.authentication.used());
}

TEST(ConfiguredOptions, AreReadFromTheirKeys) {
  const auto options = parse(withHost()
                                 .port(8443)
                                 .timeoutSecs(5)
                                 .set("tls", "true")
                                 .set("tlsCertificateAuthorityFile", "/ca.pem")
                                 .set("tlsAcceptUnrecognizedCertificates", true)
                                 .set("authentication/authenticationType", "HTTP_BASIC")
                                 .set("authentication/username", "me")
                                 .set("authentication/password", 12345)
                                 .set("basePath", "/base")
                                 .set("proxy/host", "proxy")
                                 .set("proxy/port", "3128")
                                 .set("proxy/authentication/authenticationType", "HTTP_BASIC")
                                 .set("proxy/authentication/user", "them")
                                 .set("proxy/authentication/password", "secret")
                                 .set("followRedirects", false)
                                 .set("cookieJar", "false")
                                 .numClients(7)
                                 .set("maxResponseKB", 12)
                                 .set("maxResponsePolicy", "TRUNCATE_START")
                                 .set("deadlineSecs", "9")
                                 .set("tlsClientCertificateFile", "/client.pem")
                                 .set("tlsClientKeyFile", "/client.key")
                                 .set("tlsClientKeyPassword", 4711)
                                 .set("additionalMethods", "PATCH,OPTIONS")
                                 .set("markFailures", true));
  EXPECT_EQ(options.port, 8443);
  EXPECT_EQ(options.timeoutSecs, 5);
  EXPECT_TRUE(options.tls.enabled);
  EXPECT_EQ(options.tls.certificateAuthorityFile, "/ca.pem");
  EXPECT_TRUE(options.tls.acceptUnrecognizedCertificates);
  EXPECT_EQ(options.authentication.authenticationType, "http_basic");
  EXPECT_TRUE(options.authentication.used());
  EXPECT_EQ(options.authentication.username, "me");
  EXPECT_EQ(options.authentication.password, "12345");
  EXPECT_EQ(options.basePath, "/base");
  EXPECT_EQ(options.proxy.host, "proxy");
  EXPECT_EQ(options.proxy.port, 3128);
  EXPECT_EQ(options.proxy.authentication.authenticationType, "http_basic");
  EXPECT_EQ(options.proxy.authentication.username, "them");
  EXPECT_EQ(options.proxy.authentication.password, "secret");
  EXPECT_FALSE(options.followRedirects);
  EXPECT_FALSE(options.cookieJar);
  EXPECT_EQ(options.numClients, 7);
  EXPECT_EQ(options.maxResponseKB, 12);
  EXPECT_EQ(options.maxResponsePolicy, "TRUNCATE_START");
  EXPECT_EQ(options.deadlineSecs, 9);
  EXPECT_EQ(options.tls.clientCertificateFile, "/client.pem");
  EXPECT_EQ(options.tls.clientKeyFile, "/client.key");
  EXPECT_EQ(options.tls.clientKeyPassword, "4711");
  EXPECT_EQ(options.additionalMethods, (std::vector<std::string>{"PATCH", "OPTIONS"}));
  EXPECT_TRUE(options.markFailures);
}

TEST(ConfiguredOptions, NeedAHost) {
  EXPECT_EQ(errorOf(Config()), "HTTPClient configuration host must be given");
  EXPECT_EQ(errorOf(Config().host("")), "HTTPClient configuration host must be given");
}

TEST(ConfiguredOptions, UsePort443WithTlsUnlessOneIsGiven) {
  EXPECT_EQ(parse(withHost().tls()).port, 443);
  EXPECT_EQ(parse(withHost().tls().port(80)).port, 80);
}

TEST(ConfiguredOptions, RefuseAPortOutsideItsRange) {
  EXPECT_EQ(errorOf(withHost().port(0)),
            "HTTPClient configuration port \"0\" is not in the range between 1 and 65535");
  EXPECT_EQ(errorOf(withHost().port(65536)),
            "HTTPClient configuration port \"65536\" is not in the range between 1 and 65535");
  EXPECT_EQ(errorOf(withHost().port(-99999)),
            "HTTPClient configuration port \"-99999\" is not in the range between 1 and 65535");
  EXPECT_EQ(parse(withHost().port(1)).port, 1);
  EXPECT_EQ(parse(withHost().port(65535)).port, 65535);
}

TEST(ConfiguredOptions, NeedAPortForAProxy) {
  const std::string error = "HTTPClient configuration proxy/port must be between 1 and 65535";
  EXPECT_EQ(errorOf(withHost().set("proxy/host", "proxy")), error);
  EXPECT_EQ(errorOf(withHost().set("proxy/host", "proxy").set("proxy/port", 0)), error);
  EXPECT_EQ(errorOf(withHost().set("proxy/host", "proxy").set("proxy/port", 65536)), error);
  EXPECT_EQ(parse(withHost().set("proxy/host", "proxy").set("proxy/port", 1)).proxy.port, 1);
}

TEST(ConfiguredOptions, TakeAProxyWithoutAHostAsNone) {
  EXPECT_EQ(parse(withHost().set("proxy", data_t(map_t()))).proxy.host, "");
  EXPECT_EQ(parse(withHost().set("proxy/port", 0)).proxy.host, "");
  EXPECT_EQ(parse(withHost().set("proxy/host", "")).proxy.host, "");
}

TEST(ConfiguredOptions, RefuseATimeOutThatIsNotPositive) {
  const std::string error = "HTTPClient configuration timeoutSecs must be more than 0";
  EXPECT_EQ(errorOf(withHost().timeoutSecs(0)), error);
  EXPECT_EQ(errorOf(withHost().timeoutSecs(-1)), error);
}

TEST(ConfiguredOptions, KnowTheOlderSpellings) {
  const auto options = parse(withHost()
                                 .set("certificateAuthorityPath", "/old.pem")
                                 .set("acceptUnrecognizedCertificates", true)
                                 .set("authentication/user", "me"));
  EXPECT_EQ(options.tls.certificateAuthorityFile, "/old.pem");
  EXPECT_TRUE(options.tls.acceptUnrecognizedCertificates);
  EXPECT_EQ(options.authentication.username, "me");
}

TEST(ConfiguredOptions, RefuseBothSpellingsOfOneOption) {
  EXPECT_EQ(
      errorOf(
          withHost().set("tlsCertificateAuthorityFile", "a").set("certificateAuthorityPath", "b")),
      "You cannot specify both tlsCertificateAuthorityFile and certificateAuthorityPath");
  EXPECT_EQ(errorOf(withHost()
                        .set("tlsAcceptUnrecognizedCertificates", true)
                        .set("acceptUnrecognizedCertificates", true)),
            "You cannot specify both tlsAcceptUnrecognizedCertificates and "
            "acceptUnrecognizedCertificates");
  EXPECT_EQ(errorOf(withHost().set("authentication/user", "a").set("authentication/username", "a")),
            "You cannot specify both authentication/username and authentication/user");
}

TEST(ConfiguredOptions, MatchEnumerationsExactly) {
  EXPECT_EQ(errorOf(withHost().set("authentication/authenticationType", "http_basic")),
            "HTTPClient configuration authentication/authenticationType \"http_basic\" is not in "
            "the enumeration none or HTTP_BASIC");
  EXPECT_EQ(errorOf(withHost().set("maxResponsePolicy", "reject")),
            "HTTPClient configuration maxResponsePolicy \"reject\" is not in the enumeration "
            "REJECT, TRUNCATE_END or TRUNCATE_START");
}

TEST(ConfiguredOptions, RefuseAnUnknownElementWhereverItStands) {
  EXPECT_EQ(errorOf(withHost().set("hots", "x")), "Unknown configuration element hots");
  EXPECT_EQ(errorOf(withHost().set("authentication/pasword", "x")),
            "Unknown configuration element pasword in authentication");
  EXPECT_EQ(errorOf(withHost().set("proxy/tls", true)),
            "Unknown configuration element tls in proxy");
  EXPECT_EQ(errorOf(withHost().set("proxy/authentication/realm", "x")),
            "Unknown configuration element realm in proxy/authentication");
}

TEST(ConfiguredOptions, RefuseFewerThanOneWorker) {
  EXPECT_EQ(errorOf(withHost().numClients(0)),
            "HTTPClient configuration numClients \"0\" is not in the range at least 1");
}

TEST(ConfiguredOptions, RefuseMoreWorkersThanTheMachineCanBear) {
  const std::string error = "HTTPClient configuration numClients must not be more than 4096";
  EXPECT_EQ(parse(withHost().numClients(4096)).numClients, 4096);
  EXPECT_EQ(errorOf(withHost().numClients(4097)), error);
  EXPECT_EQ(errorOf(withHost().numClients(std::numeric_limits<std::int64_t>::max())), error);
}

TEST(ConfiguredOptions, RefuseALimitBelowMinusOne) {
  EXPECT_EQ(errorOf(withHost().set("maxResponseKB", -2)),
            "HTTPClient configuration maxResponseKB \"-2\" is not in the range at least -1");
  EXPECT_EQ(parse(withHost().set("maxResponseKB", -1)).maxResponseKB, -1);
}

// Every option is wrong; once the one that is reported is put right, the next one is.
TEST(ConfiguredOptions, AreReadInTheirOrder) {
  const std::vector<std::string> inOrder = {"host",
                                            "port",
                                            "timeoutSecs",
                                            "tls",
                                            "tlsCertificateAuthorityFile",
                                            "tlsAcceptUnrecognizedCertificates",
                                            "authentication/authenticationType",
                                            "authentication/username",
                                            "authentication/password",
                                            "basePath",
                                            "proxy/host",
                                            "proxy/port",
                                            "proxy/authentication/authenticationType",
                                            "proxy/authentication/username",
                                            "proxy/authentication/password",
                                            "followRedirects",
                                            "cookieJar",
                                            "numClients",
                                            "maxResponseKB",
                                            "maxResponsePolicy",
                                            "deadlineSecs",
                                            "tlsClientCertificateFile",
                                            "tlsClientKeyFile",
                                            "tlsClientKeyPassword",
                                            "additionalMethods",
                                            "markFailures"};
  for (std::size_t right = 0; right < inOrder.size(); ++right) {
    Config config;
    if (right > 0) config.host("server");
    for (std::size_t i = right; i < inOrder.size(); ++i) config.set(inOrder[i], data_t(list_t()));
    const std::string expected = "HTTPClient configuration " + inOrder[right] + " must be ";
    EXPECT_EQ(errorOf(config).substr(0, expected.size()), expected);
  }
}

TEST(ConfiguredOptions, AreCheckedTogetherOnlyWhereNoneIsUnknown) {
  EXPECT_EQ(errorOf(withHost().timeoutSecs(0).set("proxy/host", "proxy").set("hots", "x")),
            "Unknown configuration element hots");
  EXPECT_EQ(errorOf(withHost().timeoutSecs(0).set("proxy/host", "proxy")),
            "HTTPClient configuration proxy/port must be between 1 and 65535");
}

// --- hosts --------------------------------------------------------------------------------------

TEST(ConfiguredOptions, KeepAHostAsItIsGivenButForBrackets) {
  for (const auto& [given, kept] : std::vector<std::pair<std::string, std::string>>{
           {"Server.Test.", "Server.Test."}, {"[::1]", "::1"}, {"FE80::1", "FE80::1"}}) {
    EXPECT_EQ(parse(Config().host(given)).host, kept);
    EXPECT_EQ(parse(withHost().set("proxy/host", given).set("proxy/port", 1)).proxy.host, kept);
  }
}

TEST(ConfiguredOptions, RefuseAHostThatIsMoreThanAHost) {
  for (const auto& [given, fault] : std::vector<std::pair<std::string, std::string>>{
           {"http://server", "must not have a scheme"},
           {"server:80", "must not have a port, which is an option of its own"},
           {"ser ver", "must not hold blanks or control characters"},
           {"[server]", "must hold an IPv6 address between its brackets"}}) {
    EXPECT_EQ(errorOf(Config().host(given)), "HTTPClient configuration host " + fault);
    EXPECT_EQ(errorOf(withHost().set("proxy/host", given).set("proxy/port", 1)),
              "HTTPClient configuration proxy/host " + fault);
  }
}

// --- deadline, client certificate, methods ------------------------------------------------------

TEST(ConfiguredOptions, RefuseADeadlineOfLessThanASecond) {
  EXPECT_EQ(errorOf(withHost().set("deadlineSecs", 0)),
            "HTTPClient configuration deadlineSecs \"0\" is not in the range at least 1");
  EXPECT_EQ(parse(withHost().set("deadlineSecs", 1)).deadlineSecs, 1);
}

TEST(ConfiguredOptions, NeedAClientCertificateAndItsKeyTogether) {
  const std::string error =
      "HTTPClient configuration tlsClientCertificateFile and tlsClientKeyFile must be given "
      "together";
  EXPECT_EQ(errorOf(withHost().tls().set("tlsClientCertificateFile", "a")), error);
  EXPECT_EQ(errorOf(withHost().tls().set("tlsClientKeyFile", "a")), error);
}

TEST(ConfiguredOptions, RefuseAClientCertificateWithoutTls) {
  EXPECT_EQ(errorOf(withHost().set("tlsClientCertificateFile", "a").set("tlsClientKeyFile", "b")),
            "HTTPClient configuration tlsClientCertificateFile must not be given without tls");
}

TEST(ConfiguredOptions, SkipBlanksAroundTheCommasOfMethods) {
  const auto methodsOf = [](const char* text) {
    return parse(withHost().set("additionalMethods", text)).additionalMethods;
  };
  EXPECT_EQ(methodsOf(" PATCH ,\tM-SEARCH, GET "),
            (std::vector<std::string>{"PATCH", "M-SEARCH", "GET"}));
  EXPECT_EQ(methodsOf(""), std::vector<std::string>());
  EXPECT_EQ(methodsOf(" "), std::vector<std::string>());
}

TEST(ConfiguredOptions, RefuseAMethodThatIsNoTokenInUpperCase) {
  for (const auto& [methods, wrong] :
       std::vector<std::pair<const char*, std::string>>{{"patch", "patch"},
                                                        {"PATCH, Options", "Options"},
                                                        {"PATCH OPTIONS", "PATCH OPTIONS"},
                                                        {"PATCH,,OPTIONS", ""},
                                                        {"PATCH,", ""},
                                                        {",PATCH", ""},
                                                        {"PATCH;OPTIONS", "PATCH;OPTIONS"}}) {
    EXPECT_EQ(errorOf(withHost().set("additionalMethods", methods)),
              "HTTPClient configuration additionalMethods \"" + wrong +
                  "\" is not a method in upper case");
  }
}

TEST(ConfiguredOptions, RefuseConnectAsAMethod) {
  EXPECT_EQ(errorOf(withHost().set("additionalMethods", "PATCH,CONNECT")),
            "HTTPClient configuration additionalMethods must not name CONNECT");
}

// Every check fails; once the one that is reported is put right, the next one does.
TEST(ConfiguredOptions, AreCheckedInTheirOrder) {
  Config config;
  config.host("").set("proxy/host", "a:1").timeoutSecs(0).numClients(5000);
  config.set("tlsClientCertificateFile", "a").set("additionalMethods", "patch");
  const auto expectNext = [&config](const char* error) {
    EXPECT_EQ(errorOf(config), std::string("HTTPClient configuration ") + error);
  };
  expectNext("host must be given");
  config.host("b:1");
  expectNext("host must not have a port, which is an option of its own");
  config.host("b");
  expectNext("proxy/host must not have a port, which is an option of its own");
  config.set("proxy/host", "a");
  expectNext("proxy/port must be between 1 and 65535");
  config.set("proxy/port", 1);
  expectNext("timeoutSecs must be more than 0");
  config.timeoutSecs(1);
  expectNext("numClients must not be more than 4096");
  config.numClients(1);
  expectNext("tlsClientCertificateFile and tlsClientKeyFile must be given together");
  config.set("tlsClientKeyFile", "b");
  expectNext("tlsClientCertificateFile must not be given without tls");
  config.tls();
  expectNext("additionalMethods \"patch\" is not a method in upper case");
}

TEST(ConfiguredOptions, NeverShowAPasswordInAnError) {
  EXPECT_EQ(errorOf(Config().host("http://ada:s3cret@server")),
            "HTTPClient configuration host must not have a scheme");
  EXPECT_EQ(errorOf(withHost().set("authentication/password/nested", "s3cret")),
            "HTTPClient configuration authentication/password must be a string but it's actually "
            "map");
  EXPECT_EQ(errorOf(withHost().set("authentication/pass", "s3cret")),
            "Unknown configuration element pass in authentication");
}

TEST(LimitBytes, CountsKilobytesOfAThousandBytes) {
  EXPECT_EQ(limitBytes(0), 0);
  EXPECT_EQ(limitBytes(3), 3000);
}

TEST(LimitBytes, MeansNoLimitWhereItIsNegative) {
  EXPECT_EQ(limitBytes(-1), -1);
  EXPECT_EQ(limitBytes(-5), -1);
}

TEST(LimitBytes, SaturatesInsteadOfOverflowing) {
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(limitBytes(most / 1000), most / 1000 * 1000);
  EXPECT_EQ(limitBytes(most / 1000 + 1), most);
  EXPECT_EQ(limitBytes(most), most);
}

}  // namespace
}  // namespace connectivity::plugins
