#include "irc/irc_tables.h"

namespace {

HashTable* MakeTable() {
  // Never destroyed: server threads, workers and the web server may still
  // take the lock while static destructors run at exit.
  HashTable* table = new HashTable(2053, true, true);
  table->Init();
  return table;
}

}  // namespace

HashTable& UserTable() {
  static HashTable* table = MakeTable();
  return *table;
}

HashTable& ChanTable() {
  static HashTable* table = MakeTable();
  return *table;
}

RWLock* IrcStateLock() { return UserTable().GetLock(); }
