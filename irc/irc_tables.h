// The process-wide tables of the IRC server: users by nickname and rooms by
// name. The user table's reader/writer lock is the lock over all IRC state
// (users, rooms, links, the configuration); the room table's own lock is
// taken only by configuration loads, after the user table's.
#pragma once

#include "runtime/hash_table.h"

// Both tables have 2053 buckets, a sorted list of all entries and a lock of
// their own. They are ready (Init done) from their first use on and live
// until the process exits, so that their locks stay valid for every thread
// that may still take them.
HashTable& UserTable();
HashTable& ChanTable();

// The IRC state lock: UserTable()'s lock.
RWLock* IrcStateLock();
