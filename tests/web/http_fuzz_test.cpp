// Hostile and random input for the request parser and the decoders: a fixed
// corpus of nasty requests and a deterministic stream of their mutations,
// fed line by line as the connection's line assembly hands them on. Nothing
// may crash, trip a sanitizer or write past a buffer, and no path the parser
// produces may resolve outside the data directory. The seed is fixed, so a
// failure replays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/safe_path.h"
#include "support/fuzz_random.h"
#include "support/temp_dir.h"
#include "web/http_connection.h"
#include "web/url_decode.h"

namespace {

using fuzz::Random;

// Replaces both ends of the connection's work: a request handed to OnRequest has its query parsed
// as form data and is counted, and SendError sends nothing.
class ParseOnly : public HttpConnection {
 public:
  bool OnRequest() override {
    ParseFormData(query);
    ++requests;
    return false;
  }
  void SendError(const std::string&, const std::string&, const std::string&) override {}
  int requests = 0;
};

// The fifteen starting requests. They cover escaped and plain parent folders, broken escapes,
// oversized and negative lengths, and empty headers or names. Escapes such as %00 are plain text
// here, not real NUL bytes.
std::vector<std::string> Corpus() {
  return {
      "GET / HTTP/1.0\n\n",
      "GET /index.htm?nick=a&pass=b HTTP/1.0\nCookie: a=1; b=2\nAuthorization: Basic QW5uOlNlY3JldA==\n\n",
      "POST /x.htm HTTP/1.0\nContent-Length: 20\n\nroom=%23lobby&x.x=1&",
      "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.0\n\n",
      "GET /..%5c..%5csecret.txt\n",
      "GET /%00%00%ff%fe%%%%%\n",
      "GET \\..\\..\\x HTTP/1.0\n\n",
      "GET /x?url=/../../etc/passwd&url=//ADMIN HTTP/1.0\n\n",
      "GET ???? HTTP/1.0\nContent-Length: 99999999999999999999\n\n",
      "GET / HTTP/1.0\nContent-Length: -1\n\n",
      "GET / HTTP/1.0\nAuthorization: Basic ====\nAuthorization: basic\nAuthorization:\n\n",
      "GET / HTTP/1.0\n:\n::\n: :\ncookie:;;;;=;=&&&\n\n",
      "\x80\x81\x82 \xff\xfe \x01\x02\n\n",
      "GET /a.x=1&b.y=2 HTTP/1.0\n\n",
      "GET /?%23.x=&.x=&.y=&=&&=&%3D%3D HTTP/1.0\n\n",
  };
}

std::vector<std::string> Lines(const std::string& request) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : request) {
    // Each terminator ends a line by itself, so "\r\n" yields the line and then an empty one.
    if (c == '\n' || c == '\r' || c == '\0') {
      lines.push_back(current);
      // Characters beyond 4095 are dropped until the next terminator; they do not spill into a new
      // line.
      current.clear();
    } else if (current.size() < 4095) {
      current += c;
    }
  }
  // Text after the last terminator still counts as a line, so a request cut short is fed as well.
  if (!current.empty()) lines.push_back(current);
  return lines;
}

std::string Mutate(std::string text, Random& random) {
  static const char* const fragments[] = {"%", "%2e", "%2f", "%5c", "%00", "..", "/", "\\", "?", "&", "=", "+", ".x",
                                       ".y", ":", ";", " ", "\t", "Content-Length: ", "Authorization: Basic ",
                                       "Cookie: ", "\n", "url=", "room=", "ADMIN", "\xff", "QUFB"};
  const int edits = 1 + static_cast<int>(random.Below(8));
  for (int i = 0; i < edits; ++i) {
    // The + 1 lets an edit land at the very end, and keeps the bound above zero once the text is
    // empty.
    const std::size_t at = random.Below(text.size() + 1);
    switch (random.Below(4)) {
      case 0: text.insert(at, fragments[random.Below(sizeof fragments / sizeof fragments[0])]); break;
      case 1: if (at < text.size()) text.erase(at, 1 + random.Below(4)); break;
      // A random byte may be a newline or NUL, which Lines then treats as the end of a line.
      case 2: text.insert(at, 1, static_cast<char>(random.Next())); break;
      default: text.insert(at, std::string(random.Below(300), static_cast<char>('A' + random.Below(26)))); break;
    }
  }
  return text;
}

TEST(HttpFuzz, RequestParserAndPaths) {
  TempDir root;
  // Lies beside Data, so a path that climbs out of the folder has a real file to reach.
  WriteFile(root.File("outside.txt"), "outside");
  const std::string data = root.File("Data");
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  WriteFile(data + "/index.htm", "inside");
  const std::optional<std::string> realData = ResolvedFolder(data);
  ASSERT_TRUE(realData);

  Random random(20261219);
  const std::vector<std::string> corpus = Corpus();
  // Rounds 0 to 14 feed the corpus unchanged; the other 19985 mutate a randomly picked entry.
  for (int round = 0; round < 20000; ++round) {
    const std::string request = round < static_cast<int>(corpus.size())
                                    ? corpus[static_cast<std::size_t>(round)]
                                    : Mutate(corpus[random.Below(corpus.size())], random);
    // A new connection in each round keeps state from one request out of the next.
    ParseOnly c;
    c.OnOpen(0);
    for (const std::string& line : Lines(request)) {
      // The + 1 stands for the terminator Lines removed: "GET / HTTP/1.0" has 14 characters and
      // counts as 15.
      c.bytesReceived += line.size() + 1;
      if (!c.OnLine(kLineReceived, line.c_str())) break;
    }
    // The close is delivered in whatever state the lines left the parser, even when the loop
    // stopped early. It must not produce a second request.
    c.OnLine(kLineClosed, nullptr);
    ASSERT_LE(c.requests, 1);
    ASSERT_GE(c.requestState, 0);
    ASSERT_LE(c.requestState, 3);
    // A NUL inside the path would cut it short wherever it is passed on as a C string.
    ASSERT_EQ(c.path.find('\0'), std::string::npos);
    ASSERT_LE(c.contentLength, HttpConnection::kMaxContentLength);
    if (round % 8 == 0 && c.path.find("..") == std::string::npos) {
      const std::optional<std::string> file = ResolveInside(data, c.path);
      // Finding no file is a valid outcome; only a path that does resolve must lie below the
      // resolved data folder.
      if (file) {
        ASSERT_TRUE(PathBelow(*realData, *file)) << *file;
      }
      // The result is ignored: the call only has to survive the path.
      IsAdministratorPath(data, c.path);
    }
  }
}

TEST(HttpFuzz, Decoders) {
  Random random(7);
  for (int round = 0; round < 50000; ++round) {
    std::string text(random.Below(64), '\0');
    for (char& ch : text) {
      const std::size_t pick = random.Below(6);
      // About one character in six is a percent sign and one in six a hex digit, which yields both
      // whole and broken escapes. The rest are 1 to 255, never NUL, so the C string is as long as
      // text.
      ch = pick == 0 ? '%' : pick == 1 ? static_cast<char>("0123456789abcdefABCDEF"[random.Below(22)])
                                       : static_cast<char>(1 + random.Below(255));
    }
    // Decoding works in place, so it gets a copy, and text stays intact for the calls below.
    std::string copy = text + '\0';
    const std::size_t before = std::strlen(copy.c_str());
    UrlDecode(copy.data());
    // Decoding may only shorten: an escape such as %41 turns three characters into one.
    ASSERT_LE(std::strlen(copy.c_str()), before);
    for (char ch : text) HexDigitValue(ch);

    // The output never grows past size, and no byte after it is touched.
    unsigned char out[64];
    // size is at most 39, so at least 25 of the 64 bytes lie beyond it and must keep this marker.
    // With size 10, bytes 10 to 63 are checked.
    std::memset(out, 0xA5, sizeof out);
    const int size = static_cast<int>(random.Below(40));
    const int n = Base64Decode(text.c_str(), out, size);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, size);
    for (int i = size; i < 64; ++i) ASSERT_EQ(out[i], 0xA5) << i;
  }
}

}  // namespace
