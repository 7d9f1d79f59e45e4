// One notice to the directory web service: an outgoing HTTP/1.0 connection
// that posts "up" (announce or refresh this server) or "down" (withdraw it)
// as a form, then reads the reply line by line. The status sets the
// publisher's listed state; three headers may change the directory host, the
// interval and the name of a message for the administrator, and the body of
// such a reply becomes that message under the web server's Messages/New.
//
// The directory is a peer on the open network: everything it answers is
// checked before it is used, the message is written only once it has arrived
// whole, and an answer that never comes is given up after a while.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/connection.h"

class AdminServer;

class AdminConnection : public Connection {
 public:
  // Response states.
  enum State : int {
    kNothingSent = 1,
    kUpStatus = 2,    // waiting for the status line of an "up"
    kDownStatus = 3,  // waiting for the status line of a "down"
    kHeaders = 4,
    kBody = 5,
  };

  // Seconds the directory has to answer a notice completely.
  static constexpr int kReplySeconds = 60;
  // Seconds a connect to the directory may take.
  static constexpr int kConnectSeconds = 10;
  // The largest message for the administrator that is kept; a longer body
  // is dropped whole.
  static constexpr std::size_t kMaxMessageBytes = 256 * 1024;

  static constexpr const char* kUpRequest = "POST /tolvane/up.asp HTTP/1.0";
  static constexpr const char* kDownRequest = "POST /tolvane/down.asp HTTP/1.0";
  static constexpr const char* kHostHeader = "x-loquorium-directory_host";
  static constexpr const char* kFileNameHeader = "x-loquorium-filename";
  static constexpr const char* kIntervalHeader = "x-loquorium-directory_interval";

  // context: AdminServer::kStopNotice for the stop's own "down".
  explicit AdminConnection(int context = 0);

  bool OnOpen(int outgoing) override;
  bool OnLine(int event, const char* text) override;
  bool OnIdleTimeout() override;
  int GetConnectTimeout() const override { return kConnectSeconds; }
  // Sends "HTTP/1.0 " and text as one line. Nothing in the program calls it.
  virtual bool SendStatus(const std::string& text);

  // The handlers of the response states.
  void OnUpStatus(const std::string& line);
  void OnDownStatus(const std::string& line);
  // False when the reply is not worth reading further.
  bool OnHeader(const std::string& line);
  bool OnBody(const std::string& line);

  int GetResponseState() const { return responseState; }

  // ---- the reply's rules, apart from any connection ----
  // The second word of a status line as a decimal number; 0 when absent or
  // not a number.
  static int StatusCode(std::string_view line);
  // A header line: name up to the first ":" (leading ":" skipped), value
  // from there to the next ":" or the end, blanks trimmed; no ":" gives an
  // empty value.
  static void SplitHeader(std::string_view line, std::string& name, std::string& value);
  // A decimal number with an optional sign, as far as it goes; saturates
  // instead of overflowing. false when there is no digit at all.
  static bool ReadNumber(std::string_view text, long long* value);
  // The directory's name for a message: one plain name, without ".", path
  // separators or control characters.
  static bool IsMessageName(std::string_view name);
  // A host name or dotted address as the directory may name its successor;
  // empty is allowed (publishing then waits for the next settings load).
  static bool IsHostName(std::string_view host);

 private:
  AdminServer* Server();
  void SendRequest(const char* requestLine, const std::string& body);
  // The reply has ended (the directory closed, or the declared length is
  // in): the message is written when it came whole.
  void FinishMessage(bool whole);
  void DropMessage(const char* why);

  // True for the empty line that is only the LF of a CR LF split across
  // two reads; it is no line of the reply.
  bool IsSplitLineEnd(const char* text);

  int responseState = kNothingSent;
  // How the lines so far ended, in bytes, for IsSplitLineEnd.
  std::uint64_t countedBytes = 0;
  std::uint64_t lastEndingBytes = 0;
  std::uint64_t linesSeen = 0;
  bool sawCrLf = false;
  std::string messageFileName;  // with ".htm"
  std::string message;
  bool messageStarted = false;  // a body line arrived
  bool messageDone = false;     // written or dropped
  bool timedOut = false;
  // The reply's own Content-Length (-1: none), and where its body began in
  // the connection's byte count.
  long long declaredLength = -1;
  std::uint64_t bodyStart = 0;
};
