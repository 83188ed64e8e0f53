// orrery-host request, with the transport that is built beside it, against servers on 127.0.0.1.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/HostProgram.hpp"
#include "tests/support/Certificates.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ScriptedProxy.hpp"
#include "tests/support/ScriptedServer.hpp"

namespace host_tests {
namespace {

using test_support::base64;
using test_support::CertificateAuthority;
using test_support::ChildProcess;
using test_support::RecordedRequest;
using test_support::ScriptedProxy;
using test_support::ScriptedServer;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

std::string urlOf(const ScriptedServer& server, const std::string& target,
                  const std::string& scheme = "http") {
  return scheme + "://127.0.0.1:" + std::to_string(server.port()) + target;
}

// What came of one call.
struct Outcome {
  int status;
  std::string output;
  std::string errors;
};

Outcome request(std::vector<std::string> arguments, const std::string& input = {}) {
  arguments.insert(arguments.begin(), "request");
  HostProgram program(std::move(arguments));
  if (!input.empty()) program.write(input);
  const int status = program.finish();
  return {status, program.output(), program.errors()};
}

TEST(Request, PrintsTheBodyByteForByte) {
  const std::string body("a\0b\r\n\xff", 6);
  ScriptedServer server;
  server.answer("/a%2Fb", {200, {{"Content-Type", "text/plain"}}, body});
  const Outcome outcome = request({"GET", urlOf(server, "/a%2Fb?x=%20")});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output, body);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(server.request(0).target, "/a%2Fb?x=%20");
}

TEST(Request, PrintsStatusLineAndHeadersBeforeTheBodyWhereAsked) {
  ScriptedServer server;
  server.answer("/x", {201, {{"X-B", "2"}, {"X-A", "1"}, {"Content-Type", "text/plain"}}, "body"});
  const Outcome outcome = request({"-i", "PUT", urlOf(server, "/x")});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output,
            "HTTP/1.1 201 Created\r\ncontent-length: 4\r\ncontent-type: text/plain\r\n"
            "x-a: 1\r\nx-b: 2\r\n\r\nbody");
}

// What the same call shows on a terminal, which script(1) makes for it.
std::string onTerminal(const std::vector<std::string>& arguments) {
  std::string command = std::string(HOST_PROGRAM) + " request";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  ChildProcess terminal(
      {"/usr/bin/script", "--quiet", "--return", "--command", command, "/dev/null"});
  terminal.closeInput();
  EXPECT_EQ(terminal.wait(), 0);
  return terminal.output();
}

TEST(Request, EscapesOnATerminalWhatAServerSent) {
  ScriptedServer server;
  server.answer("/x", {200,
                       {{"X-Title",
                         "\x1b]0;owned\x07\x9b"
                         "31m"},
                        {"Content-Type", "text/plain"}},
                       "\x1b[2Jcaf\u00e9\t\u009b31m\xff\r\nend\n"});
  // The terminal itself begins a line where a line ends.
  EXPECT_EQ(onTerminal({"--include", "GET", urlOf(server, "/x")}),
            "HTTP/1.1 200 OK\r\ncontent-length: 22\r\ncontent-type: text/plain\r\n"
            "x-title: \\x1b]0;owned\\x07\\u009b31m\r\n\r\n"
            "\\x1b[2Jcaf\u00e9\t\\u009b31m\\xff\r\nend\r\n");
}

TEST(Request, PrintsTheWholeMessageWhereAsked) {
  ScriptedServer server;
  server.answer("/x", {200, {{"Content-Type", "text/plain"}}, "body"});
  const Outcome outcome = request({"--json", "GET", urlOf(server, "/x")});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.output, StartsWith(R"({"metadata":{"charset":"utf-8","contentType":)"));
  EXPECT_THAT(outcome.output, HasSubstr(R"("requestId":1,"requestSentTime":null},)"
                                        "\"payload\":\"body\"}\n"));
}

TEST(Request, AStatusBeyond399PrintsItsBodyAndExitsWith22) {
  ScriptedServer server;
  server.answer("/gone", {410, {{"Content-Type", "text/plain"}}, "sorry"});
  server.answer("/unchanged", {304, {}, ""});
  const Outcome gone = request({"GET", urlOf(server, "/gone")});
  EXPECT_EQ(gone.status, 22);
  EXPECT_EQ(gone.output, "sorry");
  EXPECT_EQ(gone.errors, "");
  EXPECT_EQ(request({"GET", urlOf(server, "/unchanged")}).status, 0);
}

TEST(Request, WithoutAResponseSaysWhyOnStandardErrorAndExitsWith22) {
  const std::string address = "127.0.0.1:" + std::to_string(test_support::unusedPort());
  const Outcome outcome = request({"GET", "http://" + address + "/"});
  EXPECT_EQ(outcome.status, 22);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(lastLine(outcome.errors), "orrery-host: Connection refused: " + address);
  const Outcome json = request({"GET", "http://" + address + "/", "--json"});
  EXPECT_EQ(json.status, 22);
  EXPECT_THAT(json.output, HasSubstr("\"payload\":\"Connection refused: " + address + "\"}\n"));
}

TEST(Request, WritesOutControlCharactersOfAServersTextOnStandardError) {
  ScriptedServer server([](test_support::Connection& connection) {
    connection.readRequest();
    connection.send("HTTP/1.1 20 \x1B[2J\x9B\r\n\r\n");
  });
  const Outcome outcome = request({"GET", urlOf(server, "/x")});
  EXPECT_EQ(outcome.status, 22);
  const std::string line = "Malformed status line in the response: HTTP/1.1 20 \\x1b[2J\\u009b";
  EXPECT_THAT(outcome.errors, HasSubstr("Malformed message (" + line + ")\n"));  // the log's
  EXPECT_THAT(outcome.errors, HasSubstr("orrery-host: Malformed message: " + line + "\n"));
}

TEST(Request, SendsHeadersAndDataInTheOrderGiven) {
  ScriptedServer server;
  server.answer("/x", {200, {{"Content-Type", "text/plain"}}, ""});
  const test_support::TemporaryDirectory directory;
  const std::string file = directory.write("data", "b=2\r\n");
  const Outcome outcome =
      request({"POST", urlOf(server, "/x"), "-H", "X-A: 1", "-d", "[a]", "--data-binary",
               "@" + file, "-d", "@-", "-d", "", "-H", "X-B: 2"},
              "c=3\n");
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  const RecordedRequest sent = server.request(0);
  EXPECT_EQ(sent.body, "[a]&b=2\r\n&c=3&");
  EXPECT_EQ(sent.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.header("x-a"), "1");
  EXPECT_EQ(sent.header("x-b"), "2");
}

TEST(Request, SendsAFormWithAFile) {
  ScriptedServer server;
  server.answer("/x", {200, {{"Content-Type", "text/plain"}}, ""});
  const test_support::TemporaryDirectory directory;
  const std::string file = directory.write("a.bin", std::string("\0\n", 2));
  const Outcome outcome = request({"POST", urlOf(server, "/x"), "-F", "title=Report", "-F",
                                   "file=@" + file + ";type=a/b;filename=c.bin"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "");
  const RecordedRequest sent = server.request(0);
  EXPECT_THAT(*sent.header("content-type"), StartsWith("multipart/form-data; boundary="));
  EXPECT_THAT(sent.body, HasSubstr("name=\"title\"\r\n\r\nReport\r\n"));
  EXPECT_THAT(sent.body, HasSubstr("name=\"file\"; filename=\"c.bin\"\r\n"
                                   "Content-Type: a/b\r\n\r\n" +
                                   std::string("\0\n", 2) + "\r\n"));
}

TEST(Request, SendsCredentialsOfTheUrlAndOfTheOption) {
  ScriptedServer server;
  server.answer("/", {200, {{"Content-Type", "text/plain"}}, ""});
  const std::string address = "me:p%40ss@127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(request({"GET", "http://" + address}).status, 0);
  EXPECT_EQ(server.request(0).header("authorization"), "Basic " + base64("me:p@ss"));
  EXPECT_EQ(request({"GET", "http://" + address, "-u", "you:x:y"}).status, 0);
  EXPECT_EQ(server.request(1).header("authorization"), "Basic " + base64("you:x:y"));
}

TEST(Request, GoesThroughAProxyWithItsCredentials) {
  ScriptedServer server;
  server.answer("/x", {200, {{"Content-Type", "text/plain"}}, "through"});
  ScriptedProxy proxy({server.port(), "me:secret", {}});
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  const Outcome allowed =
      request({"GET", "http://far.test/x", "-x", "http://me:secret@" + address});
  EXPECT_EQ(allowed.status, 0);
  EXPECT_EQ(allowed.output, "through");
  EXPECT_EQ(proxy.request(0).target, "http://far.test:80/x");
  EXPECT_EQ(request({"GET", "http://far.test/x", "-x", address}).status, 22);
}

TEST(Request, VerifiesCertificatesUnlessToldOtherwise) {
  CertificateAuthority authority;
  ScriptedServer server(test_support::TlsOptions{authority.issue()});
  server.answer("/x", {200, {{"Content-Type", "text/plain"}}, "safe"});
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/x";
  const Outcome refused = request({"GET", url});
  EXPECT_EQ(refused.status, 22);
  EXPECT_THAT(lastLine(refused.errors), HasSubstr("certificate verify failed"));
  for (const auto& arguments :
       {std::vector<std::string>{"GET", url, "--cacert", authority.caFile()},
        std::vector<std::string>{"GET", url, "-k"}}) {
    const Outcome outcome = request(arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.output, "safe");
  }
}

TEST(Request, HandsAnySettingToTheTransport) {
  ScriptedServer server;
  server.answer("/base/x", {302, {{"Location", "/y"}}, ""});
  const Outcome outcome = request({"-i", "GET", urlOf(server, "/x"), "--set", "basePath=/base",
                                   "--set", "followRedirects=false", "--set", "timeoutSecs=20"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.output, StartsWith("HTTP/1.1 302 Found\r\n"));
  EXPECT_EQ(server.requestCount(), 1U);
}

TEST(Request, ASettingThatTheTransportRefusesExitsWith1AndItsText) {
  const Outcome outcome = request({"GET", "http://127.0.0.1/", "--set", "timeoutSec=1"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.errors, HasSubstr("Unknown configuration element timeoutSec"));
}

TEST(Request, LogsMoreWhereAsked) {
  ScriptedServer server;
  server.answer("/x", {200, {{"Content-Type", "text/plain"}}, ""});
  EXPECT_THAT(request({"GET", urlOf(server, "/x"), "--log-level", "info"}).errors,
              HasSubstr("Connecting to http://127.0.0.1"));
}

TEST(Request, NeverShowsAPassword) {
  const std::string port = std::to_string(test_support::unusedPort());
  const Outcome outcome = request({"GET", "http://u:topsecret@127.0.0.1:" + port + "/", "-x",
                                   "v:topsecret@127.0.0.1:" + port, "--log-level", "trace"});
  EXPECT_EQ(outcome.status, 22);
  EXPECT_THAT(outcome.errors, Not(HasSubstr("topsecret")));
}

class WrongRequest
    : public testing::TestWithParam<std::pair<std::vector<std::string>, std::string>> {};

TEST_P(WrongRequest, ExitsWith2AndNamesTheItem) {
  const Outcome outcome = request(GetParam().first);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.output, "");
  EXPECT_THAT(outcome.errors, HasSubstr(GetParam().second));
}

INSTANTIATE_TEST_SUITE_P(
    Request, WrongRequest,
    testing::Values(
        std::pair(std::vector<std::string>{"GET"}, "URL is required"),
        std::pair(std::vector<std::string>{"GET", "localhost/x"}, "URL localhost/x: must begin"),
        std::pair(std::vector<std::string>{"get", "http://h/"}, "METHOD get: must be"),
        std::pair(std::vector<std::string>{"GET", "http://h/", "-H", "X"}, "-H X: must be"),
        std::pair(std::vector<std::string>{"GET", "http://h/", "-d", "@/no/file"}, "/no/file"),
        std::pair(std::vector<std::string>{"GET", "http://h/", "-F", "x"}, "-F x: must be"),
        std::pair(std::vector<std::string>{"GET", "http://h/", "-u", "x"}, "-u: must be"),
        std::pair(std::vector<std::string>{"GET", "http://h/", "-x", "h:x"}, "-x h:x: the port"),
        std::pair(std::vector<std::string>{"GET", "http://h/", "--set", "x"}, "--set x: must be"),
        std::pair(std::vector<std::string>{"GET", "http://h/", "-i", "--json"}, "excludes --json"),
        std::pair(std::vector<std::string>{"GET", "http://h/", "-L"}, "-L"),
        std::pair(std::vector<std::string>{"GET", "http://h/", "--log-level", "loud"}, "loud")));

}  // namespace
}  // namespace host_tests
