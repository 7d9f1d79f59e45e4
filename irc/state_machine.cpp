/*
 * Writes a debug line when dispatch finds no handler or gives up.
 */
#include "irc/state_machine.h"

#include "runtime/log.h"

void LogMissingStateEntry(int state, int event) {
  Log(kLogDebug, "No handler for event %i in state %i", event, state);
}
