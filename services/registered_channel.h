// The services agent's records of the registered rooms: one
// RegisteredChannel per room key below "ChatChans", each with its auto-op
// entries from the room's "ChatAutoOp" key. The agent owns them and only
// its own worker touches them; the registry is the truth, and the records
// are refreshed from it (ServiceAgent::LoadChannels).
#pragma once

#include <ctime>
#include <list>
#include <memory>
#include <string>

#include "irc/host_mask.h"

// An entry that ops (AOP, scope 0) or super-ops (SOP, any other scope) the
// users whose nick!user@host its mask matches.
class AutoOpEntry {
 public:
  virtual ~AutoOpEntry() = default;

  // Every empty part counts as "*"; the mask is "nick!user@host" of them.
  void UpdateMask();
  bool IsSop() const { return scope != 0; }
  // The entry names no host ("*", "*.*" or empty): the nick alone decides.
  bool NamesNoHost() const { return host.empty() || host == "*" || host == "*.*"; }

  std::string registryKey;
  std::string nick;
  std::string userId;
  std::string host;
  int scope = 0;
  bool present = false;
  HostMask mask;
};

class RegisteredChannel {
 public:
  virtual ~RegisteredChannel() = default;

  const std::string& GetName() const { return name; }
  std::time_t GetTimestamp() const { return timestamp; }
  std::time_t GetJoinTime() const { return joinTime; }

  std::string name;
  std::string topic;
  std::string greeting;
  std::string previousTopic;
  std::string modeString;
  std::string aopPassword;
  std::string sopPassword;
  std::string registryKey;
  std::string creator;
  std::time_t timestamp = -1;
  std::time_t joinTime = 0;
  bool present = false;
  bool modesToSend = false;
  bool topicToSend = false;
  bool agentInRoom = false;
  std::string conflictingAgent;
  std::string conflictingServer;
  std::time_t conflictingTimestamp = 0;
  std::string publishingToken;
  std::list<std::unique_ptr<AutoOpEntry>> autoOps;
};

// Completes a stored mode string: each of the letters b, k, l, o and v of
// its first word (any sign, every occurrence) gets a parameter, the missing
// ones being the placeholder "x"; trailing blanks go.
void CheckModeParameters(std::string& mode);

// The registry keeps times as 32-bit numbers; a value that no clock of
// ours could have written (negative, or more than a day ahead) is a broken
// entry, which the loaders treat as missing.
bool IsPlausibleStoredTime(std::int64_t stored, std::time_t now);
