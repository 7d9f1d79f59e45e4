// The web server through the real executable: exact status lines, headers
// and pages over a real socket.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "tests/web/web_fixture.h"
#include "web/page_template.h"

namespace {

// Builds the login header by hand. Three bytes make 24 bits, which are written as four characters
// of 6 bits; missing bytes at the end become "=". "Boss:Pw" has seven bytes, so its last group
// holds only the "w" and ends in "==".
std::string Basic(const std::string& credentials) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < credentials.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(credentials[i]) << 16;
    if (i + 1 < credentials.size()) v |= static_cast<unsigned char>(credentials[i + 1]) << 8;
    if (i + 2 < credentials.size()) v |= static_cast<unsigned char>(credentials[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < credentials.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < credentials.size() ? alphabet[v & 63] : '=';
  }
  return "Authorization: Basic " + out + "\r\n";
}

// One file for each way of delivery: pages that pass through the template code, files that go out
// byte for byte, and the two start pages.
class WebPages : public WebTest {
 protected:
  void SetUp() override {
    Put("index.htm", "<html>hi</html>\n");
    // "/" alone leads to the login page; once the request carries a nickname it leads to the
    // default page.
    Put("LOGIN.HTM", "login page");
    Put("DEFAULT.HTM", "default page");
    // The length is given because the data contains a NUL, at which a plain literal would end.
    Put("images/logo.gif", std::string("GIF89a\0\1\2\3", 10));
    Put("DOCS.OLD/README", "plain readme");
    Put("notes.txt", "line one\r\nline two\n");
    // Read as pieces of 1033 and 467 characters. The first is cut to 1024, so nine characters are
    // missing from the page.
    Put("long.htm", std::string(1500, 'x') + "\n");
    StartServer();
  }
};

TEST_F(WebPages, StatusLinesHeadersAndBodies) {
  const std::string index = "<html>hi</html>\r\n\r\n";  // the last line feed gives one more empty line
  // A request line without a version gets the body alone, and HEAD the headers alone. The order of
  // checks shows in the errors: a path with ".." is not found even for PUT, while PUT or DELETE on
  // an ordinary path is unsupported whether the file exists or not. In a POST the "url" field, not
  // the request line, names the page.
  struct Case {
    std::string request, response;
  } cases[] = {
      {"GET /index.htm HTTP/1.0\r\n\r\n", HtmlHeaders() + index},
      {"GET /INDEX.HTM HTTP/1.0\r\nUser-Agent: test\r\n\r\n", HtmlHeaders() + index},
      {"HEAD /index.htm HTTP/1.0\r\n\r\n", HtmlHeaders()},
      {"GET /index.htm\r\n", index},
      {"HEAD /index.htm\r\n", ""},
      {"GET / HTTP/1.0\r\n\r\n", HtmlHeaders() + "login page\r\n"},
      {"GET /?nick=Guest HTTP/1.0\r\n\r\n", HtmlHeaders() + "default page\r\n"},
      {"GET /images/logo.gif HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nServer: Loquorium/1.4\r\nContent-type: image/gif\r\nDate: <date>\r\nLast-Modified: "
       "<date>\r\n\r\n" + std::string("GIF89a\0\1\2\3", 10)},
      {"GET /notes.txt HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nServer: Loquorium/1.4\r\nContent-type: text/plain\r\nDate: <date>\r\nLast-Modified: "
       "<date>\r\n\r\nline one\r\nline two\n"},
      {"GET /DOCS.OLD/README HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nServer: Loquorium/1.4\r\nContent-type: application/octet-stream\r\nDate: "
       "<date>\r\nLast-Modified: <date>\r\n\r\nplain readme"},
      // Read in pieces of 1033 characters; each piece, as a template line,
      // is cut to the 1024 that a substituted line may hold.
      {"GET /long.htm\r\n", std::string(1024, 'x') + "\r\n" + std::string(467, 'x') + "\r\n\r\n"},
      {"GET /missing.htm HTTP/1.0\r\n\r\n", kNotFound},
      {"GET /missing.htm\r\n", kNotFound},
      {"GET /README HTTP/1.0\r\n\r\n", kNotFound},
      {"GET /images HTTP/1.0\r\n\r\n", kNotFound},
      {"GET /a/../index.htm HTTP/1.0\r\n\r\n", kNotFound},
      {"PUT /a/../index.htm HTTP/1.0\r\n\r\n", kNotFound},
      {"PUT /index.htm HTTP/1.0\r\n\r\n", ErrorPage("501 UNSUPPORTED", "Unsupported method")},
      {"DELETE /missing.htm\r\n", ErrorPage("501 UNSUPPORTED", "Unsupported method")},
      {"GET\r\n", ErrorPage("400 NO REQUEST", "No request")},
      {"POST / HTTP/1.0\r\nContent-Length: 21\r\n\r\nurl=/index.htm&nick=x", HtmlHeaders() + index},
      {"POST /x.htm HTTP/1.0\r\nContent-Length: 18\r\n\r\nurl=%2Fnotes%2etxt",
       "HTTP/1.0 200 OK\r\nServer: Loquorium/1.4\r\nContent-type: text/plain\r\nDate: <date>\r\nLast-Modified: "
       "<date>\r\n\r\nline one\r\nline two\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.request), c.response) << c.request;
}

TEST_F(WebPages, CurlAsANewUserWould) {
  const std::string out = server.dir.File("curl.out");
  // "-0" makes curl speak HTTP/1.0 and "-i" puts the headers into the output. The time limit turns
  // a server that doesn't answer into a failure instead of a hang.
  const std::string command = Format("timeout 20 curl -si -0 http://127.0.0.1:%d/INDEX.HTM > %s 2>&1", server.httpPort, out.c_str());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = ReadFile(out);
  // This text comes straight from curl with a real date in it, so the comparison stops in front of
  // the value.
  EXPECT_EQ(text.rfind("HTTP/1.0 200 OK\r\nServer: Loquorium/1.4\r\nContent-type: text/html\r\nDate: ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n\r\n<html>hi</html>\r\n"), std::string::npos) << text;
  // curl ends with 0 for an error status too, as long as it got a response, so the status has to
  // be read from the output.
  ASSERT_EQ(std::system(Format("timeout 20 curl -si -0 -X PUT http://127.0.0.1:%d/x > %s 2>&1", server.httpPort, out.c_str()).c_str()), 0);
  EXPECT_EQ(ReadFile(out), ErrorPage("501 UNSUPPORTED", "Unsupported method"));
}

// A data directory with two protected folders, a secret outside it, and links that lead to both.
// The links matter because a check of the spelled path alone would let them through.
class WebAccess : public WebTest {
 protected:
  void SetUp() override {
    Put("index.htm", "public");
    Put("ADMIN/X.HTM", "admin page");
    Put("ADMIN/DEFAULT.HTM", "admin default");
    Put("desk/x.htm", "desk page");
    WriteFile(server.logFolder() + "/secret.txt", "SECRET BESIDE");
    // The first two links lead to administrator pages within the data directory under harmless
    // names; the other two lead out of it, one to a folder and one to a single file.
    ASSERT_EQ(symlink((Data() + "/ADMIN").c_str(), (Data() + "/LINK").c_str()), 0);
    ASSERT_EQ(symlink((Data() + "/ADMIN/X.HTM").c_str(), (Data() + "/inlink.htm").c_str()), 0);
    ASSERT_EQ(symlink(server.logFolder().c_str(), (Data() + "/OUT").c_str()), 0);
    ASSERT_EQ(symlink((server.logFolder() + "/secret.txt").c_str(), (Data() + "/leak.txt").c_str()), 0);
    // The single account: registered nicknames off.
    ASSERT_TRUE(server.registry.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 0));
    ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatNicks\\RN00000001"), "ChatUid", "Boss"));
    ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatNicks\\RN00000001"), "ChatPasswd", "Pw"));
    StartServer();
  }
};

TEST_F(WebAccess, AdministratorFoldersHoweverSpelled) {
  // The same pages reached by doubled slashes, "." segments, backslashes, an escaped slash, other
  // case, a "url" field, even one whose name is escaped ("%75rl" is "url"), and links.
  // "/LINK/MISSING.HTM" must be challenged as well, so the answer doesn't tell a stranger which
  // pages exist.
  const char* paths[] = {
      "/ADMIN/X.HTM", "//ADMIN/X.HTM", "/./ADMIN/X.HTM", "/x.htm?url=/admin/x.htm", "/ADMIN", "/ADMIN/",
      "/aDmIn/x.htm", "/DESK/X.HTM", "/desk", "/LINK/X.HTM", "/LINK/MISSING.HTM", "/INLINK.HTM",
      "\\ADMIN\\X.HTM", "/ADMIN%2FX.HTM", "/.//ADMIN//./X.HTM", "/x.htm?%75rl=admin/x.htm",
  };
  for (const char* path : paths) {
    EXPECT_EQ(Get(Format("GET %s HTTP/1.0\r\n\r\n", path)), kChallenge) << path;
    // A wrong password gets the same answer as no login at all.
    EXPECT_EQ(Get(Format("GET %s HTTP/1.0\r\n%s\r\n", path, Basic("Boss:wrong").c_str())), kChallenge) << path;
  }
  // The account, its name in any case, gets them.
  EXPECT_EQ(Get("GET //ADMIN/X.HTM HTTP/1.0\r\n" + Basic("boss:Pw") + "\r\n"), HtmlHeaders() + "admin page\r\n");
  EXPECT_EQ(Get("GET /LINK/ HTTP/1.0\r\n" + Basic("Boss:Pw") + "\r\n"), HtmlHeaders() + "admin default\r\n");
  // Besides the Authorization header, the nickname and password may come as fields of the request
  // or, in the next line, as a cookie.
  EXPECT_EQ(Get("GET /desk/X.htm?nick=Boss&pass=Pw HTTP/1.0\r\n\r\n"), HtmlHeaders() + "desk page\r\n");
  EXPECT_EQ(Get("GET /ADMIN/X.HTM HTTP/1.0\r\nCookie: nick=Boss; pass=Pw\r\n\r\n"), HtmlHeaders() + "admin page\r\n");
  // A password differing in case is no login.
  EXPECT_EQ(Get("GET /ADMIN/X.HTM HTTP/1.0\r\n" + Basic("Boss:pw") + "\r\n"), kChallenge);
}

TEST_F(WebAccess, NothingOutsideTheDataDirectory) {
  const std::string overlong = "/" + std::string(3000, 'A') + ".htm";
  // 900 levels of "/a" make 1800 characters: many short parts, where the path above is a single
  // part of 3000.
  const std::string deep = [] {
    std::string p;
    for (int i = 0; i < 900; ++i) p += "/a";
    return p + ".htm";
  }();
  // Steps upwards are written plainly, escaped in full or in part, with backslashes, behind an
  // escaped NUL and in the "url" field. The links and the two very long paths have to end in the
  // same way.
  const std::string paths[] = {
      "/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt", "/..%5csecret.txt", "\\..\\secret.txt",
      "/%00/../secret.txt", "/x.htm?url=../secret.txt", "/x.htm?url=/OUT/secret.txt", "/OUT/secret.txt",
      "/leak.txt", "/%2e%2e%00/secret.txt", "/.%2e/secret.txt", overlong, deep, "/secret.txt%00.htm",
  };
  for (const std::string& path : paths) {
    const std::string response = Get("GET " + path + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(response.find("SECRET"), std::string::npos) << path;
    // The full comparison also rules out an answer that differs from that for an ordinary missing
    // page and so hints that something is there.
    EXPECT_EQ(response, kNotFound) << path;
  }
  // Nothing was lost on the way: the public page is still there.
  EXPECT_EQ(Get("GET /INDEX.HTM HTTP/1.0\r\n\r\n"), HtmlHeaders() + "public\r\n");
}

// With a login required, even the start page is challenged. Nicknames match in any case, passwords
// only exactly, and the administrator folder needs the ChatAdmin value of the record on top of a
// valid login.
TEST_F(WebTest, RegisteredNicknamesAndRequiredLogin) {
  const std::string nicks = TempRegistry::ConfigPath("ChatNicks");
  ASSERT_TRUE(server.registry.SetDword(nicks, "ChatUseRegNicks", 1));
  ASSERT_TRUE(server.registry.SetDword(nicks, "ChatRegNickRequired", 1));
  ASSERT_TRUE(server.registry.SetString(nicks + "\\RN1", "ChatUid", "Ann"));
  ASSERT_TRUE(server.registry.SetString(nicks + "\\RN1", "ChatPasswd", "Secret"));
  ASSERT_TRUE(server.registry.SetDword(nicks + "\\RN1", "ChatAdmin", 1));
  ASSERT_TRUE(server.registry.SetString(nicks + "\\RN2", "ChatUid", "Bob"));
  ASSERT_TRUE(server.registry.SetString(nicks + "\\RN2", "ChatPasswd", "BobPw"));
  Put("DEFAULT.HTM", "welcome");
  Put("ADMIN/DEFAULT.HTM", "admin default");
  StartServer();

  EXPECT_EQ(Get("GET / HTTP/1.0\r\n\r\n"), kChallenge);
  EXPECT_EQ(Get("GET / HTTP/1.0\r\n" + Basic("Ann:secret") + "\r\n"), kChallenge);
  EXPECT_EQ(Get("GET / HTTP/1.0\r\n" + Basic("Nobody:Pw") + "\r\n"), kChallenge);
  EXPECT_EQ(Get("GET / HTTP/1.0\r\n" + Basic("ann:Secret") + "\r\n"), HtmlHeaders() + "welcome\r\n");
  EXPECT_EQ(Get("GET /admin HTTP/1.0\r\n" + Basic("Ann:Secret") + "\r\n"), HtmlHeaders() + "admin default\r\n");
  // Bob is registered but no administrator.
  EXPECT_EQ(Get("GET / HTTP/1.0\r\n" + Basic("Bob:BobPw") + "\r\n"), HtmlHeaders() + "welcome\r\n");
  // A valid login without the right is challenged again, so the browser can ask for another
  // account.
  EXPECT_EQ(Get("GET /admin HTTP/1.0\r\n" + Basic("Bob:BobPw") + "\r\n"), kChallenge);
}

TEST_F(WebTest, AdministratorMessageShownOnce) {
  ASSERT_TRUE(server.registry.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 0));
  ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatNicks\\RN00000001"), "ChatUid", "Boss"));
  ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatNicks\\RN00000001"), "ChatPasswd", "Pw"));
  Put("ADMIN/DEFAULT.HTM", "admin default");
  // A file in Messages/New takes the place of the next administrator page. Showing it moves it to
  // Messages, which is why it appears only once.
  Put("Messages/New/admin.htm", "A message for you; on to %tourl%\n");
  StartServer();
  const std::string login = Basic("Boss:Pw");

  // Not for anyone else: the message stays new.
  EXPECT_EQ(Get("GET /ADMIN/ HTTP/1.0\r\n\r\n"), kChallenge);
  EXPECT_TRUE(FileExists(Data() + "/Messages/New/admin.htm"));

  // The page asked for is kept in "tourl" for the message page to lead on
  // to.
  EXPECT_EQ(Get("GET /ADMIN/ HTTP/1.0\r\n" + login + "\r\n"),
            HtmlHeaders() + "A message for you; on to /ADMIN//DEFAULT.HTM\r\n\r\n");
  EXPECT_FALSE(FileExists(Data() + "/Messages/New/admin.htm"));
  // The stored text keeps its "%tourl%": the word is replaced in the response and not in the file.
  EXPECT_EQ(ReadFile(Data() + "/Messages/admin.htm"), "A message for you; on to %tourl%\n");
  EXPECT_EQ(Get("GET /ADMIN/ HTTP/1.0\r\n" + login + "\r\n"), HtmlHeaders() + "admin default\r\n");

  // A later message replaces the page; a url field in any case reaches it.
  // The directory's text is shown as text, not run as markup.
  Put("Messages/New/admin.htm", "<b>Second</b>");
  EXPECT_EQ(Get("GET /x.htm?url=/admin/ HTTP/1.0\r\n" + login + "\r\n"),
            HtmlHeaders() + "&lt;b&gt;Second&lt;/b&gt;\r\n");
  EXPECT_EQ(ReadFile(Data() + "/Messages/admin.htm"), "<b>Second</b>");
}

int Count(const std::string& text, const std::string& needle) { return LoquoriumInstance::Count(text, needle); }

TEST_F(WebTest, ListPagesShowTheLiveRoomsAndUsers) {
  // The clients below send NICK and USER and then simply wait for 001; they would not answer a
  // question that the server asked in between.
  ASSERT_TRUE(server.registry.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatNoSpoof", 0));
  // A line that starts with "%channels%" is repeated for each room and one with "%regusers%" for
  // each user, while "%ifchannels%" shows its line once if there are rooms.
  Put("rooms.htm", "<ul>\n%channels%<li>room</li>\n</ul>\n%ifchannels%<p>some</p>\n<ol>\n%regusers%<li>user</li>\n</ol>\n");
  StartServer();
  std::vector<std::unique_ptr<LineClient>> clients;
  for (const char* nick : {"alice", "bob"}) {
    auto client = std::make_unique<LineClient>(server.ircPort);
    ASSERT_TRUE(client->Connected());
    client->SendLine(std::string("NICK ") + nick);
    client->SendLine(std::string("USER u x y :Real ") + nick);
    ASSERT_TRUE(client->WaitFor(" 001 "));
    client->SendLine("JOIN #a,#b,#c");
    // 366 ends the list of names for a room. Waiting for the one of "#c", the last room joined,
    // makes sure that all three exist before the page is fetched.
    ASSERT_TRUE(client->WaitFor(" 366 " + std::string(nick) + " #c "));
    // Keeps the connection open; a client destroyed at the end of the loop would take its user off
    // the list.
    clients.push_back(std::move(client));
  }
  const std::string page = Get("GET /rooms.htm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(page.rfind(HtmlHeaders() + "<ul>\r\n", 0), 0u) << page;
  EXPECT_EQ(Count(page, "<li>room</li>\r\n"), 3) << page;
  EXPECT_EQ(Count(page, "<p>some</p>\r\n"), 1) << page;
  EXPECT_EQ(Count(page, "<li>user</li>\r\n"), 2) << page;
  // The rows stand in their place, and the page goes on after them.
  EXPECT_LT(page.rfind("<li>room</li>"), page.find("</ul>"));
  // The last row has to come before the closing tag, so the rows can't have been appended at the
  // end of the page.
  EXPECT_LT(page.rfind("<li>user</li>"), page.find("</ol>"));
  EXPECT_NE(page.find("</ol>\r\n"), std::string::npos);
}

TEST_F(WebTest, TraceLineHidesThePassword) {
  Put("index.htm", "x");
  mkdir(Data().c_str(), 0755);
  // Started directly because of the additional argument, so the test has to wait for the port
  // itself.
  ASSERT_TRUE(server.Start({"-log"}));
  ASSERT_TRUE(server.WaitForPort(server.httpPort));
  EXPECT_EQ(Get("GET /index.htm?nick=Ann&pass=Secret HTTP/1.0\r\n\r\n"), HtmlHeaders() + "x\r\n");
  // The logged path is in capitals, but the fields behind "?" keep their case, and the password is
  // replaced by "*".
  EXPECT_TRUE(server.WaitForLog("HTTP/1.0: GET /INDEX.HTM?nick=Ann&pass=* ()"));
  EXPECT_EQ(server.Log().find("Secret"), std::string::npos);
}

TEST_F(WebTest, ConnectionLimit) {
  // With a limit of one, a single open connection is enough to make the next one fail.
  ASSERT_TRUE(server.registry.SetDword(TempRegistry::ConfigPath("HTTP"), "Limit", 1));
  Put("index.htm", "x");
  StartServer();
  // The first holds its place with a request that is not finished yet.
  LineClient first(server.httpPort);
  ASSERT_TRUE(first.Connected());
  // The empty line that ends the headers is held back, so the server goes on waiting and the place
  // stays taken.
  ASSERT_TRUE(first.SendRaw("GET /index.htm HTTP/1.0\r\n"));
  // Gives the server time to take the first connection; otherwise the second might get the only
  // place.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Get("GET /index.htm HTTP/1.0\r\n\r\n"), ErrorPage("400 CONNECTION LIMIT", "Connection limit exceeded"));
  // Completes the held request, which shows that refusing the second connection did not disturb
  // the first.
  ASSERT_TRUE(first.SendRaw("\r\n"));
  EXPECT_TRUE(first.WaitFor("x"));
}

TEST_F(WebTest, BadInputIsClosedOrAnswered) {
  Put("index.htm", "fine");
  StartServer();
  const int port = server.httpPort;
  struct Case {
    std::string name, request;
    bool answered;  // a response (of any status) before the close
  } cases[] = {
      {"long request line", "GET /" + std::string(10000, 'a') + " HTTP/1.0\r\n\r\n", false},
      {"long header", "GET / HTTP/1.0\r\nX: " + std::string(10000, 'b') + "\r\n\r\n", false},
      {"headers without colons", "GET /index.htm HTTP/1.0\r\nno colon\r\n:\r\n\r\n", true},
      {"negative length", "POST /index.htm HTTP/1.0\r\nContent-Length: -1\r\n\r\nx", false},
      {"huge length", "POST /index.htm HTTP/1.0\r\nContent-Length: 1099511627776\r\n\r\nx", false},
      {"base64 garbage", "GET /index.htm HTTP/1.0\r\nAuthorization: Basic %%%%\xff\xfe\r\n\r\n", true},
      {"binary garbage", std::string("\x00\x01\xff\xfe\r\n\x80\x81\r\n\r\n", 10), true},
      {"bare line feeds", "GET /index.htm HTTP/1.0\n\n", true},
  };
  for (const Case& c : cases) {
    // Each case must end in a close. Whether bytes came before it separates a request that was
    // answered from one that was dropped, such as a line of 10000 characters or a negative length.
    RawResponse r = FetchRaw(port, c.request);
    EXPECT_TRUE(r.closed) << c.name;
    EXPECT_EQ(!r.bytes.empty(), c.answered) << c.name << ": " << r.bytes.substr(0, 200);
  }
  // A body shorter than its length, or one that never comes: the request
  // has its time, then the connection is closed unanswered (scaled clock).
  for (const std::string request : {"POST /index.htm HTTP/1.0\r\nContent-Length: 100\r\n\r\nshort",
                                    "POST /index.htm HTTP/1.0\r\nContent-Length: 10\r\n\r\n", "GET /index.htm HTTP/1.0\r\n"}) {
    // The server lets the full time for a request pass before it closes, so the client has to wait
    // longer than it usually would.
    RawResponse r = FetchRaw(port, request, 30000);
    EXPECT_TRUE(r.closed) << request;
    EXPECT_EQ(r.bytes, "") << request;
  }
  // Random bytes, many connections at once.
  std::mt19937 random(7);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Sizes run from 2000 to 6900 bytes. What comes back is ignored; only the state of the server
    // afterwards counts.
    std::string junk(2000 + t * 700, '\0');
    for (char& ch : junk) ch = static_cast<char>(random());
    threads.emplace_back([port, junk] { FetchRaw(port, junk, 30000); });
  }
  for (auto& t : threads) t.join();
  // After all this the server must still serve a page, be running and end with code 0 when asked
  // to stop.
  EXPECT_EQ(Get("GET /index.htm HTTP/1.0\r\n\r\n"), HtmlHeaders() + "fine\r\n");
  EXPECT_TRUE(server.process.Running());
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

class WebLoad : public WebTest {
 protected:
  void SetUp() override {
    // 50 MB of pseudo-random data from a fixed seed, so a block that is lost, repeated or out of
    // place shows in the comparison, which a file of equal bytes would hide.
    bigFile = Data() + "/big.bin";
    mkdir(Data().c_str(), 0755);
    std::ofstream out(bigFile, std::ios::binary);
    std::mt19937_64 random(42);
    std::string block(1 << 20, '\0');
    for (int mb = 0; mb < 50; ++mb) {
      // The block is 1048576 bytes, a multiple of eight, so the last copy ends exactly at its end.
      for (std::size_t i = 0; i < block.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(&block[i], &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Closed before the server starts, so that no part of the file is still in the stream's buffer
    // when it is read.
    out.close();
    Put("index.htm", "<p>page</p>");
    StartServer();
  }
  std::string bigFile;
};

TEST_F(WebLoad, LargeFileToASlowReaderAndAStalledOne) {
  const int port = server.httpPort;
  // The stalled reader asks first and then takes nothing at all.
  const int stalled = ConnectSmallWindow(port, 4096);
  ASSERT_GE(stalled, 0);
  const std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
  // Without MSG_NOSIGNAL a connection that the server has closed would raise SIGPIPE and end the
  // whole test program instead of failing this check.
  ASSERT_EQ(send(stalled, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

  // The slow reader takes a little at a time with pauses, then the rest.
  const int slow = ConnectSmallWindow(port, 4096);
  ASSERT_GE(slow, 0);
  ASSERT_EQ(send(slow, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string got;
  char buffer[65536];
  // 200 reads of at most 1024 bytes with a pause of 5 ms take at least a second and only about 200
  // KB, so most of the file is still waiting in the server.
  for (int i = 0; i < 200; ++i) {
    const ssize_t n = recv(slow, buffer, 1024, 0);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Meanwhile other browsers are served.
    if (i % 50 == 0) {
      // Fetched at rounds 0, 50, 100 and 150, while one reader is stalled and the other slow; a
      // server that blocked on either would not answer.
      EXPECT_EQ(Get("GET /index.htm HTTP/1.0\r\n\r\n"), HtmlHeaders() + "<p>page</p>\r\n");
    }
  }
  for (;;) {
    pollfd p{slow, POLLIN, 0};
    // Each wait is bounded, so a transfer that stops midway fails instead of hanging.
    ASSERT_GT(poll(&p, 1, 30000), 0);
    const ssize_t n = recv(slow, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(slow);
  const std::size_t headerEnd = got.find("\r\n\r\n");
  ASSERT_NE(headerEnd, std::string::npos);
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.0 200 OK");
  EXPECT_NE(got.find("Content-type: application/octet-stream\r\n"), std::string::npos);
  const std::string body = got.substr(headerEnd + 4);
  ASSERT_EQ(body.size(), 50u << 20);
  // Compared inside EXPECT_TRUE so that a difference doesn't print both texts of 50 MB.
  EXPECT_TRUE(body == ReadFile(bigFile)) << "the body differs from the file";

  // The stalled one is given up after the send time-out (120 s, scaled 20
  // times here, plus the 15-second check): what it can still read ends in
  // a close, long before the whole file.
  std::this_thread::sleep_for(std::chrono::seconds(9));
  std::size_t stalledBytes = 0;
  bool closed = false;
  for (;;) {
    pollfd p{stalled, POLLIN, 0};
    // Five seconds without data or a close end the loop with closed still false, so a connection
    // that the server kept open fails below.
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = recv(stalled, buffer, sizeof buffer, 0);
    // An orderly end gives 0 and a reset gives -1; both mean that the server has given up the
    // connection.
    if (n <= 0) {
      closed = true;
      break;
    }
    stalledBytes += static_cast<std::size_t>(n);
  }
  close(stalled);
  EXPECT_TRUE(closed);
  EXPECT_LT(stalledBytes, 50u << 20);
  EXPECT_TRUE(server.process.Running());
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

TEST_F(WebLoad, ThousandConcurrentClients) {
  constexpr int kClients = 1000;
  const int port = server.httpPort;
  // A default soft limit of 1024 descriptors would not hold them all.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // A process may raise its soft limit up to the hard one without special rights. If the hard
  // limit is below 4096 nothing is changed, and a connection that finds no descriptor fails the
  // assertion in the loop below.
  if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
    files.rlim_cur = 4096;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::vector<int> fds;
  // All connections are opened before the first request is sent, so the server really holds a
  // thousand at once.
  for (int i = 0; i < kClients; ++i) {
    const int fd = ConnectLoopback(port, 10000);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  const std::string request = "GET /index.htm HTTP/1.0\r\n\r\n";
  for (int fd : fds) ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::vector<std::string> responses(kClients);
  std::vector<bool> done(kClients, false);
  int left = kClients;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> polls;
    // polls only has the unfinished clients, so its positions shift from round to round; which
    // leads from a position back to the client.
    std::vector<int> which;
    for (int i = 0; i < kClients; ++i) {
      if (done[i]) continue;
      polls.push_back({fds[i], POLLIN, 0});
      which.push_back(i);
    }
    // The wait ends after a second at the latest, so the deadline is looked at even when nothing
    // arrives.
    if (poll(polls.data(), polls.size(), 1000) <= 0) continue;
    for (std::size_t k = 0; k < polls.size(); ++k) {
      // Any event counts, also a hang-up or an error, because recv then reports the end and the
      // client is finished.
      if (polls[k].revents == 0) continue;
      const int i = which[k];
      const ssize_t n = recv(fds[i], buffer, sizeof buffer, 0);
      if (n > 0) {
        responses[i].append(buffer, static_cast<std::size_t>(n));
      } else {
        // A finished client is left out of the next round, so left goes down exactly once for
        // each.
        done[i] = true;
        --left;
      }
    }
  }
  for (int fd : fds) close(fd);
  EXPECT_EQ(left, 0);
  int complete = 0;
  for (const std::string& r : responses) {
    // The page with its line end has 13 characters. The check of the size comes first because
    // size() - 13 would wrap around for a shorter response. Both ends are compared, so a cut
    // response doesn't count.
    if (r.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && r.size() > 13 && r.compare(r.size() - 13, 13, "<p>page</p>\r\n") == 0) ++complete;
  }
  EXPECT_EQ(complete, kClients);
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

}  // namespace
