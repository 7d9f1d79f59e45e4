// Per-thread current objects, read by logging and the socket code instead of
// being passed along. The frame sets them as it dispatches work.
#pragma once

class Thread;
class ServerThread;
class Listener;
class WorkerThread;
class Connection;

inline constinit thread_local Thread* tlsCurrentThread = nullptr;
inline constinit thread_local ServerThread* tlsCurrentServer = nullptr;
inline constinit thread_local Listener* tlsCurrentListener = nullptr;
inline constinit thread_local WorkerThread* tlsCurrentWorker = nullptr;
inline constinit thread_local Connection* tlsCurrentConnection = nullptr;

// What a debug log line shows of the current context: the server's name (or
// null for "*") and the connection id (0 when none).
inline constinit thread_local const char* tlsCurrentServerName = nullptr;
inline constinit thread_local long tlsCurrentConnectionId = 0;
