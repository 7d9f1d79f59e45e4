// The table-driven dispatcher of a protocol connection. A static table says,
// for each state, which member handler runs for which event; the machine
// keeps calling handlers until one says the event is done (0) or the
// connection must close (-1). Any other result dispatches again with the
// state and event the handler left behind, on the same line.
#pragma once

#include <string>
#include <vector>

// Logs the one case the tables never produce: an event without an entry.
void LogMissingStateEntry(int state, int event);

template <class Owner>
class StateTable {
 public:
  using Handler = int (Owner::*)(std::string& line);
  static constexpr int kMaxEntries = 85;

  struct Entry {
    int event = 0;  // 0 ends a row
    Handler handler = nullptr;
  };
  struct Row {
    int state = 0;  // 0 ends the table
    Entry entries[kMaxEntries + 1];
  };

  StateTable() { rows.push_back(Row{}); }

  // Appends a row for state; entries beyond the row's capacity are refused
  // (false), so a row always keeps its end entry.
  bool AddRow(int state, const std::vector<Entry>& entries) {
    if (state < 1 || entries.size() > static_cast<std::size_t>(kMaxEntries)) return false;
    Row row;
    row.state = state;
    for (std::size_t i = 0; i < entries.size(); ++i) row.entries[i] = entries[i];
    rows.insert(rows.end() - 1, row);
    return true;
  }

  // The first row of that state, or null.
  const Row* FindRow(int state) const {
    for (const Row& row : rows) {
      if (row.state == 0) break;
      if (row.state == state) return &row;
    }
    return nullptr;
  }
  // The first entry of row for event, or null.
  static const Entry* FindEntry(const Row& row, int event) {
    for (const Entry& entry : row.entries) {
      if (entry.event == 0) break;
      if (entry.event == event) return &entry;
    }
    return nullptr;
  }

  const std::vector<Row>& GetRows() const { return rows; }

 private:
  std::vector<Row> rows;  // ends with a row of state 0
};

template <class Owner>
class StateMachine {
 public:
  // A handler that keeps asking to be dispatched again without ever finishing
  // would hold its worker for ever; past this many rounds the event counts as
  // done.
  static constexpr int kMaxRounds = 64;

  Owner* owner = nullptr;
  int argument = 0;
  const StateTable<Owner>* table = nullptr;
  int state = 0;
  int event = 0;

  bool Start(Owner* startOwner, int startArgument, const StateTable<Owner>* startTable) {
    owner = startOwner;
    argument = startArgument;
    table = startTable;
    state = 1;
    event = 1;
    std::string line;
    return Loop(line);
  }

  bool Run(int runEvent, const char* text) {
    std::string line = text != nullptr ? text : "";
    event = runEvent;
    return Loop(line);
  }

 private:
  bool Loop(std::string& line) {
    if (owner == nullptr || table == nullptr) return false;
    for (int round = 0; round < kMaxRounds; ++round) {
      const typename StateTable<Owner>::Row* row = table->FindRow(state);
      const typename StateTable<Owner>::Entry* entry =
          row != nullptr ? StateTable<Owner>::FindEntry(*row, event) : nullptr;
      if (entry == nullptr || entry->handler == nullptr) {
        // Nothing raises such an event; treat it as handled rather than
        // closing a connection over it.
        LogMissingStateEntry(state, event);
        return true;
      }
      int result = (owner->*(entry->handler))(line);
      if (result == -1) return false;
      if (result == 0) return true;
    }
    LogMissingStateEntry(state, event);
    return true;
  }
};
