// The body of a file response: an item of the connection's send queue that
// streams one file of the data directory to the socket through a buffer of
// 1036 bytes, so that no file is held in memory whole and a slow browser
// never holds a worker. Binary and text files go out in blocks; page
// templates line by line through the page-template language, with the room
// and user lists repeated once per row.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "runtime/message.h"

class HttpConnection;

class HttpFile : public Message {
 public:
  enum Kind { kTemplate, kText, kBinary };

  static constexpr int kBufferSize = 1036;
  static constexpr int kBlockSize = 1034;
  static constexpr int kLineSize = 1033;
  // How long a send may make no progress before delivery is given up.
  static constexpr std::time_t kStallSeconds = 120;

  // fileName names the file as requested (its extension decides its kind);
  // openPath is where it really lies, or empty when it was not found. The
  // file is opened for reading only; IsOpen says whether that worked.
  HttpFile(const std::string& fileName, const std::string& openPath);

  bool IsOpen() const { return file != nullptr; }
  Kind GetKind() const { return kind; }
  bool IsTemplate() const { return kind == kTemplate; }
  const std::string& GetExtension() const { return extension; }
  // The modification time of the opened file; false when it cannot be read.
  bool GetModifiedTime(std::time_t* when) const;
  // Every template line is HTML-escaped before it is substituted, so that
  // a page written by someone else shows as text (the directory's message).
  void SetEscapeLines(bool on) { escapeLines = on; }

  // Sends as much as the socket takes: 1 when the file is done, or a list
  // was expanded and the item queued itself again behind its rows; 0 when
  // the socket took less (the item is at the head of the queue again) or
  // delivery was given up.
  int Deliver(Connection* to) override;
  // A queued item that writes the socket itself.
  bool CanBatch() const override { return false; }

  // The extension of a file name: the text after its last "." (when that
  // "." is not its first character), lower-cased.
  static std::string ExtensionOf(const std::string& fileName);
  static Kind KindOf(const std::string& extension);
  // The content type of an extension, "application/octet-stream" when
  // unknown.
  static const char* ContentTypeOf(const std::string& extension);

 protected:
  ~HttpFile() override;

 private:
  // Fills the buffer with the next block or line; false at the end.
  // Returns 1 with pending set, 0 at the end, 2 after a list line.
  int ReadNext(HttpConnection* to);
  void ExpandRooms(HttpConnection* to, const std::string& rowTemplate, const std::string& filter);
  void ExpandUsers(HttpConnection* to, const std::string& rowTemplate, const std::string& filter);
  void QueueRow(HttpConnection* to, const std::string& row);

  std::FILE* file = nullptr;
  Kind kind = kBinary;
  std::string extension;
  bool atEnd = false;
  bool escapeLines = false;
  char buffer[kBufferSize] = {};
  int pending = 0;
  int offset = 0;
};
