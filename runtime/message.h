// Messages and send queues. Every line any protocol sends leaves as a
// Message: reference-counted text stored once however many connections it
// is queued to. A message remembers the ids of the connections it was
// queued to with AddUnique, so that code reaching one connection along
// several paths (a member of several rooms, a link behind which many users
// sit) sends it there once. Each connection's ConnQueue holds one reference
// per entry; the connection's worker writes the entries in order.
//
// Messages are counted on the server of the thread that creates them
// (messagesAlive, messagesCreated) and uncounted on the server of the
// thread that destroys them; a thread that belongs to no server counts
// nothing.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/locked_collections.h"

class Connection;
class ServerThread;

// The recipient set of a message: the ids of every connection it was queued
// to with AddUnique. Most messages go to one connection and a room message
// to hundreds, so a few ids live inline and more go to an open-addressed
// table; one short lock makes marking an id a single step.
class MsgMap {
 public:
  MsgMap() = default;
  ~MsgMap();
  MsgMap(const MsgMap&) = delete;
  MsgMap& operator=(const MsgMap&) = delete;

  // True when id was recorded already; otherwise records it and returns false.
  bool Mark(int id);
  int GetCount();

 private:
  static constexpr int kInline = 4;
  static constexpr int kEmpty = INT32_MIN;
  bool FindOrInsert(int id, bool insert);
  void Grow();

  std::mutex lock;
  int inlineIds[kInline] = {};   // GUARDED_BY(lock): the first kInline ids
  int inlineUsed = 0;            // GUARDED_BY(lock)
  int* table = nullptr;          // GUARDED_BY(lock): the rest, kEmpty where free
  std::uint32_t capacity = 0;    // GUARDED_BY(lock): a power of two, or 0
  int tableUsed = 0;             // GUARDED_BY(lock)
  bool hasEmptyId = false;       // GUARDED_BY(lock): INT32_MIN itself was marked
};

class Message {
 public:
  // refCount 1, the text, no recipients; counted on the current server.
  // Subclasses are counted by this constructor and must not count again.
  Message(const char* data, int length);
  explicit Message(const std::string& text);
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Takes a reference.
  void AddRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
  // Drops a reference; at the last one the message is destroyed (on the
  // calling thread, uncounted on its server) and true is returned.
  bool Release();
  std::int32_t GetRefCount() const { return refCount.load(std::memory_order_relaxed); }

  // The text to send to `to` (without a line end); by default the text.
  virtual const std::string* GetText(Connection* to);
  // out = GetText(to) + CR LF. With the trace switch on, first writes the
  // send trace line of it to the log.
  virtual void Format(Connection* to, std::string& out);
  // Format(to), then the recipient's Send; 1 when all of it went, else 0.
  virtual int Deliver(Connection* to);

  // True when connectionId was recorded already; otherwise records it and
  // returns false. Of two threads marking the same id, exactly one gets
  // false. The record lasts the message's lifetime.
  bool MarkRecipient(int connectionId);
  // Takes a reference and appends the message to c's send queue (no
  // recipient record, no wake).
  void QueueTo(Connection* c);
  // Puts the message at the head of c's send queue, taking over the
  // caller's reference (no recipient record, no wake).
  void QueueFirstTo(Connection* c);

  // Whether the connection may write this message together with others in
  // one send (Format is all it needs); a message that streams its own
  // output through Deliver says no.
  virtual bool CanBatch() const { return true; }

  // The text as built (GetText may choose another per recipient).
  const std::string& GetBaseText() const { return text; }
  MsgMap& GetRecipients() { return recipients; }

  // messagesAlive +1 and messagesCreated +1 on the current thread's server.
  static void CountNewMessage();

 protected:
  // For subclasses that build their text themselves; counted like the rest.
  Message();
  // Only Release destroys a message. messagesAlive -1 on the current
  // thread's server.
  virtual ~Message();

  std::atomic<std::int32_t> refCount{1};
  std::string text;
  MsgMap recipients;
};

// A message whose text is sent exactly as it is: no line end is added and
// no trace written. It carries bytes that are already complete: the
// unwritten rest of a partial send and the traffic of direct links.
class RawMessage : public Message {
 public:
  RawMessage(const char* data, int length) : Message(data, length) {}
  explicit RawMessage(const std::string& text) : Message(text) {}

  void Format(Connection* to, std::string& out) override;
};

// One reference to a message, released when the handle goes: a copy takes
// a reference of its own and a move hands this one on. Code that only reads
// or queues the message passes get(); an API that adopts a reference (a
// queue entry) is given Detach().
template <class T = Message>
class MessageRef {
 public:
  MessageRef() = default;
  MessageRef(std::nullptr_t) {}
  // Takes over a reference the caller already holds.
  static MessageRef Adopt(T* message) {
    MessageRef ref;
    ref.message = message;
    return ref;
  }

  MessageRef(const MessageRef& other) : MessageRef(other.get(), true) {}
  MessageRef(MessageRef&& other) noexcept : message(other.Detach()) {}
  template <class U>
    requires std::convertible_to<U*, T*>
  MessageRef(const MessageRef<U>& other) : MessageRef(other.get(), true) {}
  template <class U>
    requires std::convertible_to<U*, T*>
  MessageRef(MessageRef<U>&& other) noexcept : message(other.Detach()) {}
  // By value, so that copy, move and conversion share one path and a
  // self-assignment releases nothing early.
  MessageRef& operator=(MessageRef other) noexcept {
    std::swap(message, other.message);
    return *this;
  }
  ~MessageRef() {
    if (message != nullptr) message->Release();
  }

  T* get() const { return message; }
  T* operator->() const { return message; }
  T& operator*() const { return *message; }
  explicit operator bool() const { return message != nullptr; }
  // Gives the reference to the caller and leaves the handle empty.
  T* Detach() { return std::exchange(message, nullptr); }

 private:
  MessageRef(T* shared, bool) : message(shared) {
    if (message != nullptr) message->AddRef();
  }

  T* message = nullptr;
};

// A new message (refCount 1, counted like any other) owned by the handle.
template <class T, class... Args>
MessageRef<T> MakeMessage(Args&&... args) {
  return MessageRef<T>::Adopt(new T(std::forward<Args>(args)...));
}

// The send queue of one connection: Message* entries, each holding one
// reference. AddTail, AddHead and RemoveHead change no reference; the queue
// releases what is left when it is destroyed. Entries sit in a ring that is
// allocated on first use; a ring grown past a few entries is given back once
// it empties, so that a burst does not stay on an idle connection.
class ConnQueue {
 public:
  explicit ConnQueue(int connectionId = 0) : connectionId(connectionId) {}
  ~ConnQueue();
  ConnQueue(const ConnQueue&) = delete;
  ConnQueue& operator=(const ConnQueue&) = delete;

  void SetConnectionId(int id) { connectionId.store(id, std::memory_order_relaxed); }
  int GetConnectionId() const { return connectionId.load(std::memory_order_relaxed); }

  // In one step: false when the message was already queued to this
  // connection once (MarkRecipient); otherwise appends it, takes a
  // reference and returns true.
  bool AddUnique(Message* message);

  void AddTail(Message* message);
  void AddHead(Message* message);
  Message* RemoveHead();
  Message* GetHead();
  // Moves up to max entries from the head into out, in order; how many.
  int RemoveBatch(Message** out, int max);
  // Puts count entries back at the head, in their order.
  void ReturnBatch(Message* const* entries, int count);

  int GetCount();
  bool IsEmpty() { return GetCount() == 0; }
  // Takes every entry off and releases it; returns how many there were.
  int ReleaseAll();

  std::int32_t GetStatsCount() const { return stats.count.load(std::memory_order_relaxed); }
  std::int32_t GetTotal() const { return stats.total.load(std::memory_order_relaxed); }
  std::int32_t GetPeak() const { return stats.peak.load(std::memory_order_relaxed); }

 private:
  void PushTail(Message* message);  // lock held
  void PushHead(Message* message);  // lock held
  Message* PopHead();               // lock held
  void Reserve(std::uint32_t more); // lock held

  std::mutex lock;
  Message** ring = nullptr;    // GUARDED_BY(lock)
  std::uint32_t capacity = 0;  // GUARDED_BY(lock): a power of two, or 0
  std::uint32_t head = 0;      // GUARDED_BY(lock)
  std::uint32_t size = 0;      // GUARDED_BY(lock)
  QueueStats stats;
  std::atomic<int> connectionId;
};

// A direct link's inbound queue: each entry holds one reference.
using InQueue = LockedList<RawMessage*>;

// The send trace line for text sent to connectionId at `when` (local
// time): "12:00:05#7:SEND -> PING", secrets masked.
std::string FormatSendTrace(std::time_t when, int connectionId, const std::string& text);

// A copy of an outgoing or incoming protocol line fit for a trace: the
// password words of PASS, OPER, CHALLENGE and of an IDENTIFY (also inside a
// PRIVMSG or NOTICE text) become "*". Everything else stays as it is.
std::string MaskTraceSecrets(const std::string& line);
