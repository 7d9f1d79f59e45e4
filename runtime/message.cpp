#include <cstring>
#include "runtime/message.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/local_time.h"
#include "runtime/connection.h"
#include "runtime/log.h"
#include "runtime/process_settings.h"
#include "runtime/server_thread.h"
#include "runtime/socket_util.h"

// ---------------------------------------------------------------- Message

void Message::CountNewMessage() {
  if (ServerThread* server = GetCurrentServer()) {
    server->messagesAlive.Increment();
    server->messagesCreated.Increment();
  }
}

Message::Message() { CountNewMessage(); }

Message::Message(const char* data, int length) : text(data ? data : "", data && length > 0 ? length : 0) {
  CountNewMessage();
}

Message::Message(const std::string& text) : text(text) { CountNewMessage(); }

Message::~Message() {
  if (ServerThread* server = GetCurrentServer()) server->messagesAlive.Decrement();
}

bool Message::Release() {
  // acq_rel: the thread that destroys the message must see every write the
  // other holders made before they let go.
  if (refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  delete this;
  return true;
}

const std::string* Message::GetText(Connection*) { return &text; }

void Message::Format(Connection* to, std::string& out) {
  const std::string* line = GetText(to);
  if (Settings().traceLog.load(std::memory_order_relaxed)) {
    int id = to ? to->GetConnectionId() : 0;
    WriteTraceLine(FormatSendTrace(std::time(nullptr), id, *line));
  }
  out.reserve(line->size() + 2);
  out.assign(*line);
  out.append("\r\n");
}

int Message::Deliver(Connection* to) {
  std::string data;
  Format(to, data);
  return to->Send(data) > 0 ? 1 : 0;
}

bool Message::MarkRecipient(int connectionId) { return recipients.Mark(connectionId); }

void Message::QueueTo(Connection* c) {
  AddRef();
  c->sendQueue.AddTail(this);
}

void Message::QueueFirstTo(Connection* c) { c->sendQueue.AddHead(this); }

void RawMessage::Format(Connection*, std::string& out) { out = text; }

// ---------------------------------------------------------------- MsgMap

MsgMap::~MsgMap() { delete[] table; }

namespace {
std::uint32_t Slot(int id, std::uint32_t capacity) {
  // Connection ids are consecutive; a multiplicative hash spreads them.
  return (static_cast<std::uint32_t>(id) * 2654435761u) & (capacity - 1);
}
}  // namespace

bool MsgMap::FindOrInsert(int id, bool insert) {
  if (id == kEmpty) {
    const bool had = hasEmptyId;
    if (insert) hasEmptyId = true;
    return had;
  }
  for (int i = 0; i < inlineUsed; ++i)
    if (inlineIds[i] == id) return true;
  if (capacity != 0) {
    for (std::uint32_t slot = Slot(id, capacity);; slot = (slot + 1) & (capacity - 1)) {
      if (table[slot] == id) return true;
      if (table[slot] == kEmpty) break;
    }
  }
  if (!insert) return false;
  if (inlineUsed < kInline) {
    inlineIds[inlineUsed++] = id;
    return false;
  }
  // At most half full, so that probes stay short.
  if (static_cast<std::uint32_t>(tableUsed + 1) * 2 > capacity) Grow();
  std::uint32_t slot = Slot(id, capacity);
  while (table[slot] != kEmpty) slot = (slot + 1) & (capacity - 1);
  table[slot] = id;
  ++tableUsed;
  return false;
}

void MsgMap::Grow() {
  const std::uint32_t bigger = capacity == 0 ? 16 : capacity * 2;
  int* grown = new int[bigger];
  std::fill(grown, grown + bigger, kEmpty);
  for (std::uint32_t i = 0; i < capacity; ++i) {
    if (table[i] == kEmpty) continue;
    std::uint32_t slot = Slot(table[i], bigger);
    while (grown[slot] != kEmpty) slot = (slot + 1) & (bigger - 1);
    grown[slot] = table[i];
  }
  delete[] table;
  table = grown;
  capacity = bigger;
}

bool MsgMap::Mark(int id) {
  std::lock_guard<std::mutex> guard(lock);
  return FindOrInsert(id, true);
}

int MsgMap::GetCount() {
  std::lock_guard<std::mutex> guard(lock);
  return inlineUsed + tableUsed + (hasEmptyId ? 1 : 0);
}

// ---------------------------------------------------------------- ConnQueue

namespace {
// A ring this large is kept when it empties; a larger one is given back, so
// that a burst does not pin its memory on an idle connection.
constexpr std::uint32_t kKeptRing = 16;
}  // namespace

ConnQueue::~ConnQueue() {
  ReleaseAll();
  delete[] ring;
}

void ConnQueue::Reserve(std::uint32_t more) {
  if (size + more <= capacity) return;
  std::uint32_t bigger = capacity == 0 ? 4 : capacity;
  while (bigger < size + more) bigger *= 2;
  auto** grown = new Message*[bigger];
  for (std::uint32_t i = 0; i < size; ++i) grown[i] = ring[(head + i) & (capacity - 1)];
  delete[] ring;
  ring = grown;
  capacity = bigger;
  head = 0;
}

void ConnQueue::PushTail(Message* message) {
  Reserve(1);
  ring[(head + size) & (capacity - 1)] = message;
  ++size;
  stats.Added();
}

void ConnQueue::PushHead(Message* message) {
  Reserve(1);
  head = (head - 1) & (capacity - 1);
  ring[head] = message;
  ++size;
  stats.Added();
}

Message* ConnQueue::PopHead() {
  if (size == 0) return nullptr;
  Message* message = ring[head];
  head = (head + 1) & (capacity - 1);
  --size;
  stats.Removed();
  if (size == 0 && capacity > kKeptRing) {
    delete[] ring;
    ring = nullptr;
    capacity = 0;
    head = 0;
  }
  return message;
}

bool ConnQueue::AddUnique(Message* message) {
  std::lock_guard<std::mutex> guard(lock);
  if (message->MarkRecipient(GetConnectionId())) return false;
  message->AddRef();
  PushTail(message);
  return true;
}

void ConnQueue::AddTail(Message* message) {
  std::lock_guard<std::mutex> guard(lock);
  PushTail(message);
}

void ConnQueue::AddHead(Message* message) {
  std::lock_guard<std::mutex> guard(lock);
  PushHead(message);
}

Message* ConnQueue::RemoveHead() {
  std::lock_guard<std::mutex> guard(lock);
  return PopHead();
}

Message* ConnQueue::GetHead() {
  std::lock_guard<std::mutex> guard(lock);
  return size != 0 ? ring[head] : nullptr;
}

int ConnQueue::RemoveBatch(Message** out, int max) {
  std::lock_guard<std::mutex> guard(lock);
  int taken = 0;
  while (taken < max && size != 0) out[taken++] = PopHead();
  return taken;
}

void ConnQueue::ReturnBatch(Message* const* entries, int count) {
  std::lock_guard<std::mutex> guard(lock);
  for (int i = count - 1; i >= 0; --i) PushHead(entries[i]);
}

int ConnQueue::GetCount() {
  std::lock_guard<std::mutex> guard(lock);
  return static_cast<int>(size);
}

int ConnQueue::ReleaseAll() {
  int released = 0;
  while (Message* m = RemoveHead()) {
    m->Release();
    ++released;
  }
  return released;
}

// ---------------------------------------------------------------- trace

std::string FormatSendTrace(std::time_t when, int connectionId, const std::string& text) {
  const std::string time = platform::FormatLocalTime(when, "%X");
  return ::Format("%s#%d:SEND -> ", time.c_str(), connectionId) + MaskTraceSecrets(text);
}

namespace {

struct Word {
  std::size_t begin;
  std::size_t end;
};

// The blank-separated words of line from pos on, stopping before a word
// that starts with ':' (the trailing parameter), whose start goes to
// trailing (npos when there is none).
std::vector<Word> SplitWords(const std::string& line, std::size_t pos, std::size_t* trailing) {
  std::vector<Word> words;
  *trailing = std::string::npos;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) break;
    if (line[pos] == ':') {
      *trailing = pos + 1;
      break;
    }
    std::size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    words.push_back({pos, end});
    pos = end;
  }
  return words;
}

// Words of a plain text (a trailing parameter), split at blanks.
std::vector<Word> SplitText(const std::string& line, std::size_t pos) {
  std::vector<Word> words;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) break;
    std::size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    words.push_back({pos, end});
    pos = end;
  }
  return words;
}

bool WordIs(const std::string& line, const Word& w, std::string_view name) {
  return EqualsNoCase(std::string_view(line).substr(w.begin, w.end - w.begin), name);
}

// The parameter at index (0 = first after the command), counting a trailing
// parameter as the last one: [begin, end) in line, or false.
bool Param(const std::string& line, const std::vector<Word>& words, std::size_t trailing,
           std::size_t index, Word* out) {
  std::size_t first = 1;  // words[0] is the command
  if (first + index < words.size()) {
    *out = words[first + index];
    return true;
  }
  if (trailing != std::string::npos && first + index == words.size()) {
    *out = {trailing, line.size()};
    return out->begin < out->end;
  }
  return false;
}

// The passwords in a message to the services agent (text is its words).
// A password may hold blanks where the command reads to the end of the
// line, so those are masked to the end.
void FindServicesSecrets(const std::string& line, const std::vector<Word>& text, std::vector<Word>& secrets) {
  if (text.empty()) return;
  const Word& word = text[0];
  auto toEnd = [&](std::size_t from) {
    if (from < text.size()) secrets.push_back({text[from].begin, line.size()});
  };
  if (WordIs(line, word, "IDENTIFY")) {
    // "IDENTIFY password" (through nickserv) or "IDENTIFY name password".
    toEnd(text.size() >= 3 ? 2 : 1);
  } else if (WordIs(line, word, "CHALLENGE")) {
    if (text.size() >= 3) secrets.push_back(text[2]);
  } else if (WordIs(line, word, "REGISTER")) {
    // Both passwords of a room; a nickname's password and its mask.
    for (std::size_t i = 2; i < 4 && i < text.size(); ++i) secrets.push_back(text[i]);
  } else if (WordIs(line, word, "GHOST") || WordIs(line, word, "RESET")) {
    if (text.size() >= 3) secrets.push_back(text[2]);
  } else if (WordIs(line, word, "SET") && text.size() >= 4) {
    if (WordIs(line, text[2], "PASS") || WordIs(line, text[2], "AOPPASS") || WordIs(line, text[2], "SOPPASS")) toEnd(3);
  }
  // The agent's answers show passwords back to their owners: after a word
  // ending in "password:" or "passwd:", or glued to it ("Passwd:secret"),
  // and in the IDENTIFY line it proposes.
  for (std::size_t i = 1; i < text.size(); ++i) {
    const std::string w = ToLower(std::string_view(line).substr(text[i].begin, text[i].end - text[i].begin));
    for (const char* label : {"password:", "passwd:"}) {
      const std::size_t at = w.find(label);
      if (at == std::string::npos) continue;
      const std::size_t after = at + std::strlen(label);
      if (after < w.size())
        secrets.push_back({text[i].begin + after, text[i].end});
      else if (i + 1 < text.size())
        secrets.push_back(text[i + 1]);
    }
    if (w == "identify" && i + 2 < text.size()) secrets.push_back({text[i + 2].begin, line.size()});
  }
}

// The secret words of line when its command word starts at pos. The
// command word ends at a blank or a comma and may carry a ':' in front, as
// the line parser reads it.
void FindSecrets(const std::string& line, std::size_t pos, std::vector<Word>& secrets) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == ',')) ++pos;
  if (pos < line.size() && line[pos] == ':') ++pos;
  if (pos >= line.size()) return;
  std::size_t commandEnd = line.find_first_of(" ,", pos);
  if (commandEnd == std::string::npos) commandEnd = line.size();
  std::size_t trailing;
  std::vector<Word> words = SplitWords(line, std::min(line.size(), commandEnd + 1), &trailing);
  words.insert(words.begin(), Word{pos, commandEnd});

  Word w{};
  if (WordIs(line, words[0], "PASS") || WordIs(line, words[0], "PASSWORD")) {
    if (Param(line, words, trailing, 0, &w)) secrets.push_back(w);
  } else if (WordIs(line, words[0], "OPER")) {
    // OPER reads its arguments as a name, a blank and the password (the
    // whole rest of the line, blanks and all), each with an optional ':' in
    // front - so "OPER :name pass word" logs in too and must be masked.
    std::size_t at = line.find_first_not_of(' ', std::min(line.size(), commandEnd + 1));
    if (at != std::string::npos) at = line.find(' ', at);
    if (at != std::string::npos) at = line.find_first_not_of(' ', at);
    if (at != std::string::npos && line[at] == ':') ++at;
    if (at != std::string::npos && at < line.size()) secrets.push_back({at, line.size()});
  } else if (WordIs(line, words[0], "CHALLENGE")) {
    if (Param(line, words, trailing, 1, &w)) secrets.push_back(w);
  } else if (WordIs(line, words[0], "IDENTIFY")) {
    // IDENTIFY [nick] password: the password is the last parameter.
    std::size_t count = words.size() - 1 + (trailing != std::string::npos ? 1 : 0);
    if (count > 0 && Param(line, words, trailing, count > 1 ? 1 : 0, &w)) secrets.push_back(w);
  } else if ((WordIs(line, words[0], "PRIVMSG") || WordIs(line, words[0], "NOTICE")) &&
             trailing != std::string::npos) {
    FindServicesSecrets(line, SplitText(line, trailing), secrets);
  } else if (WordIs(line, words[0], "224") || WordIs(line, words[0], "225")) {
    // The numerics that carry a room's AOP and SOP passwords.
    if (trailing != std::string::npos && trailing < line.size()) secrets.push_back({trailing, line.size()});
  } else if (WordIs(line, words[0], "228") && trailing != std::string::npos) {
    // ":Password: <password>".
    const std::vector<Word> text = SplitText(line, trailing);
    if (text.size() >= 2) secrets.push_back({text[1].begin, line.size()});
  } else if (WordIs(line, words[0], "DELIVERREPLY") && words.size() >= 2) {
    // A numeric line for the user, carried whole after the nick.
    std::size_t inner = words[1].end;
    while (inner < line.size() && line[inner] == ' ') ++inner;
    if (inner < line.size() && line[inner] == ':') {
      const std::size_t prefixEnd = line.find(' ', inner);
      if (prefixEnd != std::string::npos) FindSecrets(line, prefixEnd + 1, secrets);
    } else {
      FindSecrets(line, inner, secrets);
    }
  } else if (WordIs(line, words[0], "SERVICES")) {
    std::size_t start = std::min(line.size(), commandEnd + 1);
    while (start < line.size() && line[start] == ' ') ++start;
    if (start < line.size() && line[start] == ':') ++start;
    FindServicesSecrets(line, SplitText(line, start), secrets);
  }
}

}  // namespace

std::string MaskTraceSecrets(const std::string& line) {
  // A client's line has no source: a leading ':' word is its command word
  // to the parser. A linked server's line (and every line we send) starts
  // with its source. The trace does not know which it holds, so it masks
  // what either reading would treat as a secret.
  std::vector<Word> secrets;
  FindSecrets(line, 0, secrets);
  if (!line.empty() && line[0] == ':') {
    std::size_t prefixEnd = line.find_first_of(": ,", 1);
    if (prefixEnd != std::string::npos) FindSecrets(line, prefixEnd + 1, secrets);
  }
  std::sort(secrets.begin(), secrets.end(), [](const Word& a, const Word& b) { return a.begin < b.begin; });
  if (secrets.empty()) return line;

  std::string masked;
  std::size_t copied = 0;
  for (const Word& s : secrets) {
    if (s.begin < copied) continue;
    masked.append(line, copied, s.begin - copied);
    masked.push_back('*');
    copied = s.end;
  }
  masked.append(line, copied, std::string::npos);
  return masked;
}
