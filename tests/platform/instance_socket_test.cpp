/*
 * Exercises the socket by which one running instance holds a title and later ones reach it.
 * Claim() either takes the title or reports that another holder answers; SendInstanceCommand()
 * then carries a command to the holder, which accepts it, replies and so releases the sender. As
 * the sender waits for that reply, the tests send from a second thread and serve on their own. The
 * socket file's life is checked too: taken over when stale, removed on close, and left alone when
 * it belongs to someone else.
 */
#include "platform/instance_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/temp_dir.h"

namespace {

// Gives each test a runtime folder of its own, so that sockets of other tests or of a real
// instance are not met. dir must stay declared before runtimeDir, whose initializer uses its path.
class InstanceSocketTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", dir.path()};
};

// Serves one command on the listening socket: waits for it (bounded) and
// answers with answer.
// Probe connections of a second Claim() carry no command and are skipped.
std::string ServeOne(InstanceSocket& socket, const std::string& answer) {
  // Ten rounds leave room for several probes before the real command; a single poll that times out
  // ends the wait at once.
  for (int attempt = 0; attempt < 10; ++attempt) {
    pollfd waitFor{socket.fd(), POLLIN, 0};
    if (poll(&waitFor, 1, 20000) != 1) return "<no client>";
    std::string command;
    int client = socket.AcceptCommand(command);
    if (client < 0) continue;
    InstanceSocket::Reply(client, answer);
    return command;
  }
  return "<no command>";
}

TEST_F(InstanceSocketTest, SecondClaimFindsTheFirstAndTalksToIt) {
  InstanceSocket first;
  ASSERT_EQ(first.Claim("Loquorium Controls", ""), InstanceSocket::kClaimed) << first.error();
  struct stat folder {};
  // The folder did not exist before the claim, so its mode is the one Claim() gave it: open to the
  // owner alone.
  ASSERT_EQ(stat((dir.path() + "/loquorium").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  InstanceSocket second;
  EXPECT_EQ(second.Claim("Loquorium Controls", ""), InstanceSocket::kOtherRunning);
  EXPECT_EQ(second.fd(), -1);

  std::string answer;
  std::thread client([&] { EXPECT_TRUE(SendInstanceCommand("Loquorium Controls", "", "32771", &answer)); });
  // The probe that second.Claim() made may still be queued ahead of the command; ServeOne passes
  // over it.
  EXPECT_EQ(ServeOne(first, "ok"), "32771");
  // Join before reading answer, which the other thread writes.
  client.join();
  EXPECT_EQ(answer, "ok");
}

TEST_F(InstanceSocketTest, TitlesNameSocketsWithoutRegardToCase) {
  EXPECT_EQ(InstanceSocket::PathFor("Loquorium Controls - Alpha", ""),
            InstanceSocket::PathFor("Loquorium Controls - ALPHA", ""));
  EXPECT_NE(InstanceSocket::PathFor("Loquorium Controls - Alpha", ""),
            InstanceSocket::PathFor("Loquorium Controls - Alpha_", ""));
  InstanceSocket alpha, beta;
  EXPECT_EQ(alpha.Claim("Loquorium Controls - Alpha", ""), InstanceSocket::kClaimed);
  EXPECT_EQ(beta.Claim("Loquorium Controls - Beta", ""), InstanceSocket::kClaimed);
}

TEST_F(InstanceSocketTest, LongTitleStillFitsASocketAddress) {
  const std::string title = "Loquorium Controls - " + std::string(300, 'x');
  // Strictly less, because the terminating NUL needs a place in sun_path as well.
  EXPECT_LT(InstanceSocket::PathFor(title, "").size(), sizeof(sockaddr_un{}.sun_path));
  InstanceSocket socket;
  EXPECT_EQ(socket.Claim(title, ""), InstanceSocket::kClaimed) << socket.error();
}

TEST_F(InstanceSocketTest, StaleSocketIsTakenOver) {
  InstanceSocket probe;
  const std::string path = InstanceSocket::PathFor("Loquorium Controls", "");
  ASSERT_EQ(probe.Claim("Loquorium Controls", ""), InstanceSocket::kClaimed);
  // Claiming and closing leaves the folder in place but frees the path, which the bind below
  // needs.
  probe.Close();
  // A process that died leaves its bound socket file with nobody listening.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  ASSERT_TRUE(FileExists(path));
  // The file exists, yet a connection to a socket that nobody listens on is refused.
  EXPECT_FALSE(SendInstanceCommand("Loquorium Controls", "", "show"));

  InstanceSocket socket;
  EXPECT_EQ(socket.Claim("Loquorium Controls", ""), InstanceSocket::kClaimed) << socket.error();
  std::thread client([] { EXPECT_TRUE(SendInstanceCommand("Loquorium Controls", "", "show")); });
  EXPECT_EQ(ServeOne(socket, "ok"), "show");
  client.join();
}

TEST_F(InstanceSocketTest, CloseRemovesOnlyItsOwnFile) {
  const std::string path = InstanceSocket::PathFor("Loquorium Controls", "");
  {
    InstanceSocket socket;
    ASSERT_EQ(socket.Claim("Loquorium Controls", ""), InstanceSocket::kClaimed);
    EXPECT_TRUE(FileExists(path));
  }
  EXPECT_FALSE(FileExists(path));

  InstanceSocket old;
  ASSERT_EQ(old.Claim("Loquorium Controls", ""), InstanceSocket::kClaimed);
  // Someone replaced the file (took over what looked stale); closing the old
  // one must not remove the new listener's file.
  unlink(path.c_str());
  InstanceSocket replacement;
  // With the file unlinked there is nothing to probe, so this claim succeeds although old is still
  // open.
  ASSERT_EQ(replacement.Claim("Loquorium Controls", ""), InstanceSocket::kClaimed);
  old.Close();
  EXPECT_TRUE(FileExists(path));
}

TEST_F(InstanceSocketTest, FallbackFolderWithoutRuntimeDir) {
  ScopedEnv noRuntime("XDG_RUNTIME_DIR");
  TempDir fallback;
  InstanceSocket socket;
  ASSERT_EQ(socket.Claim("Loquorium Controls", fallback.path()), InstanceSocket::kClaimed) << socket.error();
  // rfind from position 0 is a prefix test: the socket lies somewhere below the fallback folder.
  EXPECT_EQ(socket.path().rfind(fallback.path() + "/", 0), 0u);
}

TEST_F(InstanceSocketTest, NoListenerMeansNoAnswer) {
  EXPECT_FALSE(SendInstanceCommand("Loquorium Controls - Nobody", "", "show", nullptr, 1000));
}

}  // namespace
