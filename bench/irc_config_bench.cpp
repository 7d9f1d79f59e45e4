// Figures for the IRC configuration: how long a load from the registry takes
// with 10,000 registered nicknames and 1,000 kill lines, how long the reloads
// that follow take, and how many host-mask matches a second one thread does.
// Runs against a throw-away registry file of its own.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "irc/host_mask.h"
#include "irc/irc_config.h"
#include "platform/format.h"
#include "platform/registry_store.h"
#include "runtime/reg_key.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool SetText(RegKey& key, const char* name, const std::string& value) { return key.SetString(name, value); }

// Fills the store that main then loads. The time stamps written here are the starting point for
// the later reloads: 1000 on the root, 1 on the nickname list and 5 on each record.
void Seed(int nicks, int kills) {
  std::unique_ptr<RegKey> root(OpenConfigKey());
  root->Create(false);
  root->SetDword("ChatConfigTime", 1000);
  // Both lists are written inside one transaction, which spares a commit for each of the many
  // thousand values.
  registry::Transaction batch;
  RegKey nickList(*root, "ChatNicks");
  nickList.Create(false);
  nickList.SetDword("ChatUseRegNicks", 1);
  nickList.SetDword("ChatConfigTime", 1);
  for (int i = 0; i < nicks; ++i) {
    const std::string name = Format("RN%05d", i);
    RegKey record(nickList, name.c_str());
    record.Create(false);
    SetText(record, "ChatUid", Format("User%05d", i));
    SetText(record, "ChatPasswd", Format("secret%d", i));
    SetText(record, "ChatEmail", Format("user%d@example.net", i));
    record.SetDword("ChatCreateTime", 1700000000);
    record.SetDword("ChatLastUsed", 1700000000);
    // Never changed afterwards, so main's last reload finds a newer list stamp above records that
    // are all as they were.
    record.SetDword("ChatConfigTime", 5);
    // Every tenth record also gets a host mask: 1000 of the 10,000.
    if (i % 10 == 0) {
      RegKey hosts(record, "ChatNicksHosts");
      RegKey host(hosts, "NH1");
      host.Create(false);
      SetText(host, "ChatUserid", "user");
      SetText(host, "ChatHostName", Format("*.pool%d.example.net", i));
    }
  }
  RegKey killList(*root, "ChatKills");
  killList.Create(false);
  for (int i = 0; i < kills; ++i) {
    RegKey line(killList, Format("k%04d", i).c_str());
    line.Create(false);
    // Every third kill line takes any user: with 1000 lines, 334 have "*" and the others a name of
    // their own.
    SetText(line, "ChatUid", i % 3 == 0 ? "*" : Format("bot%d", i));
    SetText(line, "ChatHostName", Format("*.spam%d.example.org", i));
    SetText(line, "ChatComment", "spam");
  }
  batch.Commit();
}

// Writes only the stamp and leaves the data below it alone. A null sub stands for the root key.
void Stamp(const char* sub, DWORD time) {
  std::unique_ptr<RegKey> key(OpenConfigKey(sub));
  key->Create(false);
  key->SetDword("ChatConfigTime", time);
}

void MatchRate(const char* label, const std::string& pattern, const std::string& text) {
  // Built before the clock starts, so the figure covers matching alone and not the parsing of the
  // pattern.
  const HostMask mask(pattern);
  long matches = 0;
  // Printed as match or no match, which also keeps the compiler from dropping the calls as unused.
  int hits = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    // The clock is read once per thousand matches, so that reading it hardly weighs on the rate.
    for (int i = 0; i < 1000; ++i) hits += mask.Match(text) ? 1 : 0;
    matches += 1000;
    elapsed = SecondsSince(start);
  } while (elapsed < 0.5);
  std::printf("  %-34s %12.0f matches/s  (%s)\n", label, double(matches) / elapsed,
              hits > 0 ? "match" : "no match");
}

}  // namespace

int main() {
  char folder[] = "/tmp/irc_config_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string store = std::string(folder) + "/registry.db";
  // Seed opens the first key, so the path has to be in place before it runs.
  setenv("LOQUORIUM_REGISTRY", store.c_str(), 1);

  constexpr int kNicks = 10000;
  constexpr int kKills = 1000;
  auto start = Clock::now();
  Seed(kNicks, kKills);
  std::printf("seed %d registered nicknames and %d kill lines: %.3f s\n", kNicks, kKills, SecondsSince(start));

  IrcConfig& config = theIrcConfig();
  start = Clock::now();
  config.Load(nullptr);
  // The counts come from the loaded configuration and should equal the seeded ones; a lower count
  // would make the time meaningless.
  std::printf("first load: %.3f s (%d nicknames, %zu kill lines)\n", SecondsSince(start),
              config.registeredNicks.GetCount(), config.kLines.size());

  // Only the root goes from 1000 to 1001; the nickname list keeps its stamp of 1.
  Stamp(nullptr, 1001);
  start = Clock::now();
  config.CheckReload();
  std::printf("reload, nickname list unchanged: %.3f s\n", SecondsSince(start));

  // The list goes from 1 to 2 and the root to 1002, both before the clock starts, so only
  // CheckReload is timed.
  Stamp("ChatNicks", 2);
  Stamp(nullptr, 1002);
  start = Clock::now();
  config.CheckReload();
  std::printf("reload, nickname list stamped, records unchanged: %.3f s\n", SecondsSince(start));

  std::printf("host-mask matches, one thread:\n");
  MatchRate("*!*@*.example.net", "*!*@*.example.net", "Nick!user@dial-7.pool.example.net");
  MatchRate("*!bob@10.0.*", "*!bob@10.0.*", "Bob!bob@10.0.3.4");
  MatchRate("nick*!*@* (miss)", "nick*!*@*", "Other!user@host.example.org");
  MatchRate("exact nick", "alice", "Alice");
  std::string stars;
  // Makes "*a" forty times over. The text is 500 times 'a' with no '!' in it, so a matcher that
  // backtracks would have very many ways to place the stars before giving up.
  for (int i = 0; i < 40; ++i) stars += "*a";
  MatchRate("40 stars vs 500 chars", stars + "*!*@*", std::string(500, 'a'));

  config.Clear();
  // The store is closed before its files are removed, and rmdir needs the folder empty.
  registry::CloseAll();
  unlink(store.c_str());
  unlink((store + "-wal").c_str());
  unlink((store + "-shm").c_str());
  rmdir(folder);
  return 0;
}
