// One web client of the "HTTP" server thread: HTTP/1.0, one request per
// connection. It gathers the request line, the headers and the form body into
// one map of form fields, runs the request, and closes once the response has
// gone out.
#pragma once

#include <string>
#include <unordered_map>

#include "runtime/connection.h"

class HttpFile;
class IrcChannel;
class IrcUser;
class RegisteredNick;

class HttpConnection : public Connection {
 public:
  // The most a request may take from its first byte to its last, in
  // seconds: a request that never completes would otherwise hold its
  // connection (and a place under the connection limit) for good.
  static constexpr int kRequestSeconds = 60;
  // The largest form body accepted; a longer one closes the connection.
  static constexpr long long kMaxContentLength = 1 << 20;

  HttpConnection();
  ~HttpConnection() override;

  bool OnOpen(int outgoing) override;
  bool OnLimitExceeded() override;
  bool OnLine(int event, const char* text) override;
  // The request took too long: closed without an answer.
  bool OnIdleTimeout() override { return false; }

  // The status line and the headers of a file response, without the blank
  // line that ends them.
  virtual void SendFileHeaders(const std::string& status, const HttpFile& file);
  // "HTTP/1.0 " + status.
  virtual void SendStatus(const std::string& status);
  // A complete error response: status, headers (with extraHeader when not
  // empty) and the small HTML page naming text.
  virtual void SendError(const std::string& status, const std::string& text, const std::string& extraHeader = "");
  // Adds the fields of an urlencoded text to the form fields.
  virtual void ParseFormData(const std::string& data);
  virtual bool OnRequestLine(char* line);
  virtual bool OnHeaderLine(char* line);
  virtual bool OnBodyLine(char* line);
  // Runs the complete request; always false, so that the connection closes
  // once the response is out.
  virtual bool OnRequest();
  virtual void ClearRequest();

  // The web login with the fields "nick" and "pass": true when they name a
  // registered nickname with its password, or (registered nicknames off)
  // the single account; sets the administrator flag, never clears it.
  // Takes the user-table lock shared for its whole run.
  virtual bool CheckLogin(const char* nick, const char* password);

  // The page-template language: rewrites one template line in place. line
  // holds at most 1033 characters and receives at most 1024 and a NUL, so
  // the buffer must hold 1036 bytes.
  virtual int SubstituteLine(char* line);
  // The row substitutions of the room and user lists, filled from the
  // current room, user or registered nickname; called with the user-table
  // lock held shared.
  virtual int SubstituteChannelLine(char* line);
  virtual int SubstituteUserLine(char* line);
  virtual int SubstituteRegUserLine(char* line);

  // The form field's value, or nullptr when it was not submitted.
  const std::string* FormField(const std::string& name) const;
  // The value, empty when absent.
  std::string FieldValue(const std::string& name) const;

  // Rows being expanded; valid only while the list expansion holds the
  // user-table lock.
  IrcChannel* currentChannel = nullptr;
  RegisteredNick* currentRegNick = nullptr;
  IrcUser* currentUser = nullptr;
  bool administrator = false;
  // Names compared exactly: "Nick" and "nick" are two fields.
  std::unordered_map<std::string, std::string> formFields;
  int requestState = 0;  // 0 request line, 1 headers, 2 body, 3 complete
  std::string method;
  std::string path;
  std::string query;
  std::string version;
  long long contentLength = 0;
  // Kept across template lines: a condition may cover many lines.
  bool templateSkip = false;
  // The last CheckLogin named a known account with a wrong password.
  bool loginRefused = false;

 private:
  // The data directory of the owning web server ("" off one).
  std::string DataDirectory();
};

// A request path as the file system takes it: a backslash as "/", repeated "/"
// as one, "." segments left out; "/" for nothing at all. Case is kept.
std::string CleanRequestPath(const std::string& path);

// Whether a request path (as completed with its default document) lies in
// one of the administrator folders "/ADMIN/" and "/DESK/" of dataDir,
// however it is spelled: any case, repeated "/", "." segments, "\", and any
// path the file system resolves into those folders (links included).
bool IsAdministratorPath(const std::string& dataDir, const std::string& path);
