// The request parser as the connection's line assembly drives it: request
// line, headers, body and the form fields they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/http_connection.h"

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Stops where the request would be answered, keeping what was parsed.
class ParsedRequest : public HttpConnection {
 public:
  bool OnRequest() override {
    ParseFormData(query);
    ++requests;
    return false;
  }
  void SendError(const std::string& status, const std::string&, const std::string&) override {
    errors.push_back(status);
  }
  // Feeds the lines; the result of the last one.
  bool Feed(const std::vector<std::string>& lines) {
    bool ok = true;
    for (const std::string& line : lines) {
      bytesReceived += line.size() + 2;
      ok = OnLine(kLineReceived, line.c_str());
      if (!ok) break;
    }
    return ok;
  }
  std::string Field(const std::string& name) const {
    const std::string* value = FormField(name);
    return value != nullptr ? *value : "<absent>";
  }
  int requests = 0;
  std::vector<std::string> errors;
};

TEST(HttpRequest, RequestLineAndHeaders) {
  ParsedRequest r;
  r.OnOpen(0);
  EXPECT_TRUE(r.Feed({"get /index.htm?Name=X HTTP/1.0", "Host: x"}));
  EXPECT_EQ(r.requests, 0);
  EXPECT_FALSE(r.Feed({""}));
  EXPECT_EQ(r.requests, 1);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/INDEX.HTM");
  EXPECT_EQ(r.query, "Name=X");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.Field("Name"), "X");
}

TEST(HttpRequest, NoVersionIsCompleteAtOnceAndDecodedBeforeCut) {
  ParsedRequest r;
  r.OnOpen(0);
  EXPECT_FALSE(r.Feed({"GET /a%3Fb?x=1"}));
  EXPECT_EQ(r.requests, 1);
  EXPECT_EQ(r.path, "/A");
  EXPECT_EQ(r.query, "b?x=1");
  EXPECT_EQ(r.version, "");

  ParsedRequest q;
  q.OnOpen(0);
  q.Feed({"GET ??x"});
  EXPECT_EQ(q.path, "X");
  EXPECT_EQ(q.query, "");
}

TEST(HttpRequest, MethodOnlyIsNoRequest) {
  for (const char* line : {"GET", "", "   \t "}) {
    ParsedRequest r;
    r.OnOpen(0);
    EXPECT_FALSE(r.Feed({line}));
    EXPECT_EQ(r.requests, 0);
    ASSERT_EQ(r.errors.size(), 1u) << line;
    EXPECT_EQ(r.errors[0], "400 NO REQUEST");
  }
}

TEST(HttpRequest, FormFields) {
  struct Case {
    std::string query;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"name=a+b&x", {{"name", "a b"}, {"x", ""}}},
      {"name=a%26b", {{"name", "a"}, {"b", ""}}},
      {"%23lobby.x=10&%23lobby.y=4", {{"room", "#lobby"}, {"#lobby.y", "<absent>"}}},
      {"room=#a&room=", {{"room", "#a"}}},
      {"ROOM=", {{"ROOM", "<absent>"}}},
      {"%20%09nick=Ann&a=1=2", {{"nick", "Ann"}, {"a", "1=2"}}},
      {"Nick=x", {{"Nick", "x"}, {"nick", "<absent>"}}},
  };
  for (const Case& c : cases) {
    ParsedRequest r;
    r.OnOpen(0);
    r.Feed({"GET /?" + c.query});
    for (const auto& [name, value] : c.fields) EXPECT_EQ(r.Field(name), value) << c.query << " " << name;
  }

  ParsedRequest button;
  button.OnOpen(0);
  button.Feed({"GET /x.htm?/CHAT.HTM.x=3"});
  EXPECT_EQ(button.Field("url"), "/CHAT.HTM");
  EXPECT_EQ(button.path, "/CHAT.HTM");

  // url is taken as it is, not upper-cased.
  ParsedRequest url;
  url.OnOpen(0);
  url.Feed({"GET /x.htm?url=/admin/x.htm"});
  EXPECT_EQ(url.path, "/admin/x.htm");
}

TEST(HttpRequest, SourcesInOrder) {
  // Query over body over cookies; an authorization after a cookie replaces
  // its nick and pass.
  ParsedRequest r;
  r.OnOpen(0);
  const std::string body = "room=&room=%23lobby&a=body&b=body";
  r.Feed({"POST /x.htm?room=&a=query HTTP/1.0", "Cookie: nick=c; pass=cp; b=cookie; c=cookie",
          "Authorization: Basic QW5uOlNlY3JldA==", "Content-Length: " + std::to_string(body.size()), ""});
  EXPECT_EQ(r.requests, 0);
  EXPECT_EQ(r.requestState, 2);
  r.bytesReceived += body.size();
  EXPECT_FALSE(r.OnLine(kLineReceived, body.c_str()));
  EXPECT_EQ(r.requests, 1);
  EXPECT_EQ(r.Field("room"), "#lobby");
  EXPECT_EQ(r.Field("a"), "query");
  EXPECT_EQ(r.Field("b"), "body");
  EXPECT_EQ(r.Field("c"), "cookie");
  EXPECT_EQ(r.Field("nick"), "Ann");
  EXPECT_EQ(r.Field("pass"), "Secret");
}

TEST(HttpRequest, Authorization) {
  struct Case {
    std::string header, nick, pass;
  } cases[] = {
      {"Authorization: basic QW5uOlNlY3JldA==", "Ann", "Secret"},
      {"authorization:   BASIC   QW5uOg==", "Ann", ""},
      {"Authorization: Basic QW5u", "Ann", ""},
      {"Authorization: Basic QW5uOnBhc3Mgd29yZA==", "Ann", "pass"},  // "Ann:pass word"
      {"Authorization: Basic", "<absent>", "<absent>"},
      {"Authorization: Digest QW5uOlNlY3JldA==", "<absent>", "<absent>"},
      {"Authorization: Basic !!!not base64!!!", "", ""},
      {"Authorization: Basic " + Repeat("QUFB", 150), std::string(197, 'A'), ""},
  };
  for (const Case& c : cases) {
    ParsedRequest r;
    r.OnOpen(0);
    r.Feed({"GET / HTTP/1.0", c.header, ""});
    EXPECT_EQ(r.Field("nick").substr(0, 200), c.nick) << c.header;
    EXPECT_EQ(r.Field("pass"), c.pass) << c.header;
  }
}

TEST(HttpRequest, ContentLength) {
  // The body is complete when the bytes received reach the total, also as
  // a last chunk without a line end.
  ParsedRequest r;
  r.OnOpen(0);
  r.Feed({"POST / HTTP/1.0", "Content-Length: 10", ""});
  EXPECT_EQ(r.requestState, 2);
  EXPECT_EQ(r.expectedLength, r.bytesReceived + 10);
  r.bytesReceived += 10;
  EXPECT_FALSE(r.OnLine(kLineReceived, "a=1234567"));
  EXPECT_EQ(r.requests, 1);
  EXPECT_EQ(r.Field("a"), "1234567");

  // Lengths that cannot be honoured close the connection unanswered.
  for (const char* value : {"-1", "1099511627776", "12abc", "", "99999999999999999999", "+5"}) {
    ParsedRequest bad;
    bad.OnOpen(0);
    EXPECT_FALSE(bad.Feed({"POST / HTTP/1.0", std::string("Content-Length: ") + value})) << value;
    EXPECT_EQ(bad.requests, 0);
    EXPECT_TRUE(bad.errors.empty());
  }
  ParsedRequest zero;
  zero.OnOpen(0);
  EXPECT_FALSE(zero.Feed({"POST / HTTP/1.0", "Content-Length: 0 ", ""}));
  EXPECT_EQ(zero.requests, 1);
}

TEST(HttpRequest, OddHeaders) {
  ParsedRequest r;
  r.OnOpen(0);
  EXPECT_TRUE(r.Feed({"GET / HTTP/1.0", "no colon at all", ":::", "::cookie: a=1", "Cookie:", "X: y: z"}));
  EXPECT_FALSE(r.Feed({""}));
  EXPECT_EQ(r.requests, 1);
  EXPECT_EQ(r.Field("a"), "1");
}

}  // namespace
