// One web client of the "HTTP" server thread: HTTP/1.0, one request per
// connection. It gathers the request line, the headers and the form body into
// one map of form fields, runs the request, and closes once the response has
// gone out.
#pragma once

#include <string>
#include <unordered_map>

#include "runtime/connection.h"

class IrcChannel;
class IrcUser;
class RegisteredNick;

class HttpConnection : public Connection {
 public:
  HttpConnection();
  ~HttpConnection() override;

  bool OnOpen(int outgoing) override;
  bool OnLimitExceeded() override;
  bool OnLine(int event, const char* text) override;
  bool OnIdleTimeout() override { return false; }

  virtual void SendFileHeaders(const std::string& fileName);
  virtual void SendStatus(const std::string& status);
  virtual void SendError(const std::string& status, const std::string& text);
  virtual void ParseFormData(const std::string& data);
  virtual bool OnRequestLine(char* line);
  virtual bool OnHeaderLine(char* line);
  virtual bool OnBodyLine(char* line);
  virtual bool OnRequest();
  virtual void ClearRequest();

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
};
