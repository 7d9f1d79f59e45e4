// Template lines through HttpConnection::SubstituteLine, with the IRC state
// of this process standing in for a running chat server.
#include "web/page_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "irc/irc_server.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/server_registry.h"
#include "runtime/thread_context.h"
#include "support/ports.h"
#include "support/registry_fixture.h"
#include "support/server_run.h"
#include "tests/irc/irc_state_fixture.h"
#include "web/http_connection.h"
#include "web/http_server.h"

namespace {

// Runs text through the line substitution as the file delivery does: in a
// buffer of 1036 bytes, or a larger one for lines longer than a delivery
// would ever hand over.
std::string Substitute(HttpConnection& connection, const std::string& text) {
  std::vector<char> buffer(std::max<std::size_t>(1036, text.size() + 1), '\x7f');
  std::copy(text.begin(), text.end(), buffer.begin());
  buffer[text.size()] = '\0';
  EXPECT_EQ(connection.SubstituteLine(buffer.data()), 0);
  return std::string(buffer.data());
}

struct LineCase {
  const char* what;
  std::string text;
  std::string expected;
};

class PageTemplateTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    web = std::make_unique<HttpServer>();
    web->GetDefaultPort();  // the default room "lobby", as at start-up
    tlsCurrentServer = web.get();
    connection = std::make_unique<HttpConnection>();
    SetIrcRunning(true);
  }
  void TearDown() override {
    ServerRegistry::Set(ServerRegistry::kIrc, nullptr);
    connection.reset();
    tlsCurrentServer = server.get();
    web.reset();
    IrcStateTest::TearDown();
  }
  void SetIrcRunning(bool running) { ServerRegistry::Set(ServerRegistry::kIrc, running ? server.get() : nullptr); }
  std::string Line(const std::string& text) { return Substitute(*connection, text); }
  void Field(const std::string& name, const std::string& value) { connection->formFields[name] = value; }
  void ExpectLines(const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) EXPECT_EQ(Line(c.text), c.expected) << c.what << ": " << c.text;
  }

  std::unique_ptr<HttpServer> web;
  std::unique_ptr<HttpConnection> connection;
};

TEST_F(PageTemplateTest, CountsAndTheirPlural) {
  server->localUsers = 1;
  ExpectLines({
                         {"one user", "%users% user%s% online", "1 user online"},
                         {"text between", "%users% user %s%", "1 user "},
                         {"another macro between", "%users%%nick% %s%", "1Guest s"},
                         {"a lone % between", "%users% 5% %s%", "1 5% s"},
                         {"control words keep it", "%users% user%if%x%then%%s%", "1 user"},
                         {"other case", "%USERS% user%S%", "1 user"},
                     });
  server->localUsers = 3;
  server->operatorCount = 3;
  server->serviceAgentCount = 1;
  ExpectLines({
                         {"three users", "%users% user%s% online", "3 users online"},
                         {"agents are no operators", "%opers% operator%s%", "2 operators"},
                         {"a plural alone", "%s%", "s"},
                     });
  SetIrcRunning(false);
  ExpectLines({
                         {"no IRC server", "%users% user%s% online", "0 users online"},
                         {"empty counts are plural", "%rooms% room%s%, %opers% op%s%", " rooms,  ops"},
                     });
}

TEST_F(PageTemplateTest, ConditionsCompareTheirOperands) {
  ExpectLines({
                         {"other request", "%if%%isadmin%%==%true%then%[admin]%else%guest%end%", "guest"},
                         {"0 is empty", "%if%0%then%A%else%B%end%", "B"},
                         {"FALSE is empty", "%if% false %then%A%else%B%end%", "B"},
                         {"text is true", "%if%x%then%A%else%B%end%", "A"},
                         {"two empty operands", "%if%%==%%then%A%end%", "A"},
                         {"blanks are trimmed", "%if% a %==%A%then%same%end%", "same"},
                         {"!= on equal", "%if%a%!=%a%then%A%else%B%end%", "B"},
                         {"text before %if% stays", "before %if%0%then%A%end% after", "before  after"},
                         {"no nick field", "Welcome %if%%nick%%!=%Guest%then%back, %nick%%end%!", "Welcome !"},
                         {"operands are escaped", "%if%%name%%==%a&lt;b%then%yes%else%no%end%", "no"},
                     });
  connection->administrator = true;
  Field("nick", "Ann");
  Field("name", "a<b");
  ExpectLines({
                         {"administrator", "%if%%isadmin%%==%true%then%[admin]%else%guest%end%", "[admin]"},
                         {"nick field", "Welcome %if%%nick%%!=%Guest%then%back, %nick%%end%!", "Welcome back, Ann!"},
                         {"escaped operand", "%if%%name%%==%a&lt;b%then%yes%else%no%end%", "yes"},
                     });
}

TEST_F(PageTemplateTest, SkipStateCarriesAcrossLines) {
  EXPECT_EQ(Line("open %if%%isadmin%%==%TRUE%then%"), "open ");
  EXPECT_TRUE(connection->templateSkip);
  EXPECT_EQ(Line("<b>only for administrators</b> %users% 100%"), "");
  EXPECT_EQ(Line("<p>plain markup</p>"), "");
  // Skipped text makes no operand, so a condition met while skipping
  // compares empty operands.
  EXPECT_EQ(Line("%if%x%then%still hidden"), "");
  EXPECT_TRUE(connection->templateSkip);
  EXPECT_EQ(Line("%end%visible %if%x%then%"), "visible ");
  EXPECT_FALSE(connection->templateSkip);
  EXPECT_EQ(Line("shown %if%0%then%"), "shown ");
  EXPECT_EQ(Line("hidden %else% shown again"), " shown again");
  EXPECT_EQ(Line("%if%0%then%x"), "");
  EXPECT_EQ(Line("y %end% z"), " z");
  EXPECT_FALSE(connection->templateSkip);
}

TEST_F(PageTemplateTest, WordsFieldsAndTheirEscaping) {
  IrcConfig& config = theIrcConfig();
  config.serverName = "irc.test";
  config.description = "Chat <b>here</b> & \"there\"";
  config.contact = "Ann";
  config.email = "ann@example.org";
  config.motd = "Hello\nworld";
  connection->localName = "web.example";
  ExpectLines({
                         {"identity", "%product% %version% %build%", "Loquorium 1.4 10"},
                         {"configuration", "%servername%: %description%",
                          "irc.test: Chat &lt;b&gt;here&lt;/b&gt; &amp; &quot;there&quot;"},
                         {"contact", "%contact% <%contactemail%>", "Ann <ann@example.org>"},
                         {"motd", "%motd%", "Hello\nworld"},
                         {"web side", "%httpname% %httpport%", "web.example 0"},
                         {"default room", "%channel% %room%", "lobby lobby"},
                         {"defaults", "%nick%[%name%%pass%%lite%%topic%]", "Guest[]"},
                         {"markers", "[%channels%%ifchannels%]", "[]"},
                         {"no macro", "100% and %nosuch%", "100% and %nosuch%"},
                         {"percent", "%%", "%"},
                         {"unbalanced", "%%%users", "%%users"},
                         {"control bytes", "%us\x01" "ers% %\x7f%", "%us\x01" "ers% %\x7f%"},
                     });
  Field("name", "a<b");
  Field("nick", "%users%<script>alert(1)</script>");
  Field("NICK", "never");
  Field("users", "7");
  Field("isadmin", "TRUE");
  Field("regkey:ChatServer\\ChatServerName", "mine");
  Field("tail", "end");
  ExpectLines({
                         {"field", "%name%", "a&lt;b"},
                         {"field with % and HTML is not rescanned", "%nick%",
                          "%users%&lt;script&gt;alert(1)&lt;/script&gt;"},
                         {"field names keep their case", "%NICK%", "never"},
                         {"word in other case, field absent", "%Nick%", "Guest"},
                         {"field overrides a count", "%users%", "7"},
                         {"field cannot override the early words", "%isadmin%", "FALSE"},
                         {"field overrides a registry word", "%regkey:ChatServer\\ChatServerName%", "mine"},
                         {"field to the end of the line", "x %tail", "x end"},
                     });
}

TEST_F(PageTemplateTest, DefaultRoomLosesItsHash) {
  ASSERT_TRUE(registry->SetString(TempRegistry::ConfigPath("HTTP"), "Channel", "#Main<1>"));
  web->ReadConfig();
  EXPECT_EQ(Line("%channel% %room%"), "#Main&lt;1&gt; Main&lt;1&gt;");
}

TEST_F(PageTemplateTest, TimesAreFormattedInLocalTime) {
  const std::time_t now = Clock::Now();
  const std::string year = FormatTemplateTime("%Y", now);
  ASSERT_EQ(year.size(), 4u);
  // The line's words share one "now"; a test running over midnight of a new
  // year would be the only way to see two years here.
  const std::string line = Line("%date% %time%:in %Y");
  EXPECT_EQ(line, FormatTemplateTime("%x", now) + " in " + year) << line;
  EXPECT_EQ(Line("%time%:%Y%"), year + "%");
  EXPECT_EQ(Line("%time%:%%users%% user%%s%%"), "0 users");  // the result is scanned again
  EXPECT_EQ(Line("%time%:" + std::string(64, 'x') + "%c%c%c"), "");  // more than 127 characters
  EXPECT_EQ(Line("[%time%:]"), "[]");
  EXPECT_EQ(Line("[%time%:"), "[");
  EXPECT_EQ(Line("%timestamp%").size(), 24u);  // "Fri Dec 18 19:17:58 2026"
  EXPECT_EQ(FormatTemplateTime("%a %b", 0).size(), 7u);
}

TEST_F(PageTemplateTest, RegistryWordReadsOnlyBelowTheRootAndNoPasswords) {
  TempRegistry& reg = *registry;
  ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", "X<1>"));
  ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatServer"), "ChatPort", 6667));
  ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatServer"), "ChatNeg", DWORD(-5)));
  ASSERT_TRUE(reg.SetBinary(TempRegistry::ConfigPath("ChatServer"), "ChatBlob", {1, 2}));
  ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath(), "Path", "/srv/chat"));
  ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("ChatOper\\boss"), "ChatPasswd", "secret"));
  ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("HTTP"), "Password", "secret"));
  ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("ChatServers\\hub"), "ChatLinkPASS", "secret"));
  ASSERT_TRUE(reg.SetString("Software\\Elsewhere", "Value", "secret"));
  ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("", "Other"), "Path", "secret"));
  ExpectLines({
                         {"text value", "%regkey:ChatServer\\ChatServerName%", "X&lt;1&gt;"},
                         {"any case", "%REGKEY:chatserver\\chatservername%", "X&lt;1&gt;"},
                         {"number", "%regkey:ChatServer\\ChatPort%", "6667"},
                         {"signed number", "%regkey:ChatServer\\ChatNeg%", "-5"},
                         {"other type", "%regkey:ChatServer\\ChatBlob%", "#ERROR# Invalid type"},
                         {"root value", "%regkey:Path%", "/srv/chat"},
                         {"to the end of the line", "[%regkey:Path", "[/srv/chat"},
                         {"no key", "%regkey:NoSuchKey\\V%", "#ERROR# key not found: NoSuchKey"},
                         {"no value", "%regkey:ChatServer\\NoSuchValue%", "#ERROR# value not found: NoSuchValue"},
                         {"no name", "[%regkey:%]", "[#ERROR# value not found: ]"},
                         {"operator password", "[%regkey:ChatOper\\boss\\ChatPasswd%]", "[]"},
                         {"account password", "[%regkey:HTTP\\Password%]", "[]"},
                         {"link password", "[%regkey:ChatServers\\hub\\ChatLinkPASS%]", "[]"},
                         {"parent keys", "%regkey:..\\..\\..\\Elsewhere\\Value%",
                          "#ERROR# key not found: ..\\..\\..\\Elsewhere"},
                         {"another instance", "%regkey:..\\..\\Other\\1.3\\Path%",
                          "#ERROR# key not found: ..\\..\\Other\\1.3"},
                         {"leading separator", "%regkey:\\Software\\Elsewhere\\Value%",
                          "#ERROR# key not found: \\Software\\Elsewhere"},
                         {"empty key name", "%regkey:ChatServer\\\\ChatServerName%",
                          "#ERROR# key not found: ChatServer\\"},
                         {"slash is no separator", "%regkey:ChatServer/x\\ChatServerName%",
                          "#ERROR# key not found: ChatServer/x"},
                     });
}

TEST_F(PageTemplateTest, FallbacksWithoutTheIrcServer) {
  SetIrcRunning(false);
  connection->localName = "web.example";
  EXPECT_EQ(Line("%port%|%hostname%|%hostaddr%|%users%|%opers%|%rooms%"), "6667|web.example||0||");
  EXPECT_EQ(Line("%isadmin%"), "FALSE");
  theIrcConfig().serverName = "still.read";
  EXPECT_EQ(Line("%servername%"), "still.read");
  const std::string stats = Line("%stats%");
  EXPECT_EQ(stats.rfind("HTTP server stats:\n\tConnections\n\t\tCurrent: 0\tTotal: 0\n\tThreads\n", 0), 0u) << stats;
  EXPECT_EQ(stats.find("IRC server stats"), std::string::npos);
}

TEST_F(PageTemplateTest, StatsOfBothServersUnescaped) {
  const std::string stats = Line("<pre>%stats%</pre>");
  EXPECT_EQ(stats.rfind("<pre>HTTP server stats:\n\tConnections\n", 0), 0u) << stats;
  EXPECT_NE(stats.find("\nIRC server stats:\n\tConnections\n\t\tCurrent: "), std::string::npos) << stats;
  EXPECT_NE(stats.find("\t\tRunning: "), std::string::npos);
  EXPECT_EQ(stats.substr(stats.size() - 7), "\n</pre>");
}

TEST_F(PageTemplateTest, LongResultsAreCutAt1024Bytes) {
  EXPECT_EQ(Line(std::string(1033, 'p')), std::string(1024, 'p'));
  Field("long", std::string(1500, 'a'));
  EXPECT_EQ(Line("%long%"), std::string(1024, 'a'));
  // A character that the cut would split is left out whole.
  Field("long", std::string(1023, 'a') + "\xC3\xA9" + "b");
  EXPECT_EQ(Line("%long%"), std::string(1023, 'a'));
  Field("long", std::string(1022, 'a') + "\xC3\xA9" + "b");
  EXPECT_EQ(Line("%long%"), std::string(1022, 'a') + "\xC3\xA9");
  // Escaping happens before the cut.
  Field("long", std::string(400, '<'));
  EXPECT_EQ(Line("%long%").size(), 1024u);
}

TEST(HtmlEscape, OnlyTheFourCharactersOnBytes) {
  EXPECT_EQ(HtmlEscape("a\"b&c<d>e'f"), "a&quot;b&amp;c&lt;d&gt;e'f");
  EXPECT_EQ(HtmlEscape("\xE2\x80\x9C<\xE2\x80\x9D"), "\xE2\x80\x9C&lt;\xE2\x80\x9D");
  EXPECT_EQ(HtmlEscape(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(MatchMacro, MatchesThePrefixWithoutCase) {
  std::string rest = "%NICK%tail";
  std::string out = "x";
  EXPECT_FALSE(MatchMacro("%name%", rest, "v", out));
  EXPECT_EQ(rest, "%NICK%tail");
  EXPECT_TRUE(MatchMacro("%nick%", rest, "<v>", out));
  EXPECT_EQ(out, "x&lt;v&gt;");
  EXPECT_EQ(rest, "tail");
  rest = "%ni";
  EXPECT_FALSE(MatchMacro("%nick%", rest, "v", out));
}

// The values of a running IRC server: its port and socket, and the users a
// real client makes.
TEST(PageTemplateWithIrcServer, ShowsTheRunningServer) {
  TempRegistry registry;
  const int port = FreePort();
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath(), "Hostname", "127.0.0.1"));
  ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath(), "DNS", 0));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("IRC"), "Ports", Format("%d", port)));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", "irc.test"));
  ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatNoSpoof", 0));
  const std::string everyone = TempRegistry::ConfigPath("ChatClient\\Everyone");
  ASSERT_TRUE(registry.SetString(everyone, "ChatUid", "*"));
  ASSERT_TRUE(registry.SetString(everyone, "ChatPasswd", "*"));
  ASSERT_TRUE(registry.SetString(everyone, "ChatHostName", "*"));
  // The stop sequence's pauses, shortened.
  Clock::SetScale(20);
  auto* irc = new IrcServer("IRC");
  ServerRun run(irc);
  ASSERT_TRUE(run.WaitStarted());
  ServerRegistry::Set(ServerRegistry::kIrc, irc);
  {
    HttpConnection connection;
    connection.localName = "web.example";
    EXPECT_EQ(Substitute(connection, "%port% %hostaddr% %users% %opers% %rooms%"), Format("%d 0.0.0.0 0 0 0", port));
    const std::string host = Substitute(connection, "%hostname%");
    EXPECT_FALSE(host.empty());
    EXPECT_NE(host, "web.example");

    LineClient client(port);
    ASSERT_TRUE(client.Connected());
    client.SendLine("NICK ann");
    client.SendLine("USER uann x y :Ann");
    ASSERT_TRUE(client.WaitFor(" 001 ann ", nullptr, 20000));
    client.SendLine("JOIN #lobby");
    ASSERT_TRUE(client.WaitFor(" 366 ann ", nullptr, 20000));
    EXPECT_EQ(Substitute(connection, "%users% user%s% in %rooms% room%s%"), "1 user in 1 room");
    client.SendLine("MODE #lobby +s");
    ASSERT_TRUE(client.WaitFor("MODE #lobby +s", nullptr, 20000));
    EXPECT_EQ(Substitute(connection, "%rooms% room%s%"), "0 rooms");
  }
  ServerRegistry::Set(ServerRegistry::kIrc, nullptr);
  EXPECT_TRUE(run.Stop());
  Clock::SetScale(1);
}

}  // namespace
