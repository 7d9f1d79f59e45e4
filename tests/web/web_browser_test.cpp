// The pages as a person sees them: Debian's chromium, headless, started by
// the test with a time limit and stopped by its id. The screenshots land in
// the build folder (web_screenshots/) to be looked at.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/process.h"
#include "tests/web/web_fixture.h"

namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

class WebBrowser : public WebTest {
 protected:
  void SetUp() override {
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    Put("index.htm",
        "<html><head><title>Loquorium</title></head>\n"
        "<body style=\"font-family: sans-serif; background: #f4f1ea\">\n"
        "<h1 id=\"title\">Welcome to the chat</h1>\n"
        "<p>Rooms and people, live.</p><img src=\"/images/dot.gif\" id=\"dot\" width=\"40\" height=\"40\">\n"
        "</body></html>\n");
    // A 1x1 GIF, which the page shows stretched.
    Put("images/dot.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x22\x66\xaa\xff\xff\xff\x2c\x00\x00\x00\x00"
                                      "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 35));
    Put("ADMIN/X.HTM", "<html><body><h1>Administration</h1></body></html>\n");
    ASSERT_TRUE(server.registry.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 0));
    ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatNicks\\RN00000001"), "ChatUid", "Boss"));
    ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatNicks\\RN00000001"), "ChatPasswd", "Pw"));
    StartServer();
    mkdir("web_screenshots", 0755);
  }

  // Runs chromium on url with the extra arguments; its standard output.
  std::string Chromium(const std::vector<std::string>& extra, const std::string& url, const std::string& name) {
    std::vector<std::string> args = {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                     "--user-data-dir=" + server.dir.File("chromium-" + name),
                                     "--window-size=800,500"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    const std::string out = server.dir.File("out-" + name);
    mkdir(out.c_str(), 0755);
    ChildProcess browser;
    EXPECT_TRUE(browser.Start(kChromium, args, {{"HOME", server.dir.path()}}, out));
    int code = -1;
    if (!browser.Wait(60000, &code)) browser.Stop(5000);
    EXPECT_EQ(code, 0) << browser.Stderr();
    return browser.Stdout();
  }
  std::string Url(const std::string& path, const std::string& login = "") {
    return Format("http://%s127.0.0.1:%d%s", login.c_str(), server.httpPort, path.c_str());
  }
};

TEST_F(WebBrowser, ShowsThePageItsPictureAndTheChallenge) {
  const std::string dom = Chromium({"--dump-dom"}, Url("/INDEX.HTM"), "dom");
  EXPECT_NE(dom.find("<h1 id=\"title\">Welcome to the chat</h1>"), std::string::npos) << dom;

  const std::string shot = std::filesystem::current_path().string() + "/web_screenshots/index.png";
  unlink(shot.c_str());
  Chromium({"--screenshot=" + shot}, Url("/INDEX.HTM"), "shot");
  struct stat st;
  ASSERT_EQ(stat(shot.c_str(), &st), 0) << shot;
  EXPECT_GT(st.st_size, 1000);

  // Without a login the browser gets the challenge and, having nobody to
  // ask, shows nothing of the page; with the account in the address it
  // answers the challenge.
  const std::string refused = Chromium({"--dump-dom"}, Url("/ADMIN/X.HTM"), "refused");
  EXPECT_EQ(refused.find("Administration"), std::string::npos) << refused;
  const std::string admin = Chromium({"--dump-dom"}, Url("/ADMIN/X.HTM", "Boss:Pw@"), "admin");
  EXPECT_NE(admin.find("<h1>Administration</h1>"), std::string::npos) << admin;
  const std::string adminShot = std::filesystem::current_path().string() + "/web_screenshots/admin.png";
  Chromium({"--screenshot=" + adminShot}, Url("/ADMIN/X.HTM", "Boss:Pw@"), "admin-shot");
  EXPECT_EQ(stat(adminShot.c_str(), &st), 0) << adminShot;
}

}  // namespace
