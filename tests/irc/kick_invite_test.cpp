// KICK, INVITE, KNOCK and AWAY: what crosses a server link, against a
// scripted peer connection, and end to end through the real executable
// with a room operator, ordinary members, an outsider and an administrator-
// operator, with the exact lines each of them receives (and, by Sync, that
// nobody else received anything).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "irc/host_mask.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "registry_fixture.h"
#include "runtime/hash_table.h"
#include "runtime/thread_context.h"
#include "tests/irc/irc_fixture.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- links

// alice (operator of "#room") and bob on client connections, rob behind the
// linked peer "peer.test", all three in "#room". The handlers take the IRC
// state lock themselves, so the test holds it only while it sets up and
// clears away.
class KickInviteLinkTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    aliceConn = OpenClient();
    bobConn = OpenClient();
    peerConn = OpenLink("peer.test");
    alice = AddUser("alice", {.via = aliceConn.get()});
    bob = AddUser("bob", {.via = bobConn.get()});
    rob = AddUser("rob", {.via = peerConn.get()});
    room = AddRoom("#room", {alice, bob, rob});
    TakeAll();
  }
  // Runs a handler as a line from source on connection would.
  template <class Handler>
  static void Run(CapturingConnection& connection, const std::string& source, Handler handler, std::string line) {
    connection.nick = source;
    EXPECT_EQ((connection.*handler)(line), 0);
  }

  std::unique_ptr<CapturingConnection> aliceConn, bobConn, peerConn;
  IrcUser* alice = nullptr;
  IrcUser* bob = nullptr;
  IrcUser* rob = nullptr;
  IrcChannel* room = nullptr;
};

TEST_F(KickInviteLinkTest, AnAdministratorIsSafeFromClientsButNotFromTheNetwork) {
  bob->isOperator = bob->isAdmin = true;
  Run(*aliceConn, "alice", &IrcConnection::OnKick, "#room bob");
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test NOTICE alice :*** Notice -- cannot kick a Server Administrator"});
  EXPECT_TRUE(peerConn->Take().empty());
  EXPECT_TRUE(room->IsMember("bob"));

  // The peer has decided already; the line is not sent back to it.
  Run(*peerConn, "rob", &IrcConnection::OnKick, "#room bob :network says so");
  const Lines kick{":rob!urob@host.example KICK #room bob :network says so"};
  EXPECT_EQ(aliceConn->Take(), kick);
  EXPECT_EQ(bobConn->Take(), kick);
  EXPECT_TRUE(peerConn->Take().empty());
  EXPECT_FALSE(room->IsMember("bob"));
  EXPECT_FALSE(bob->IsInChannel("#room"));

  // A local kick goes to the peer in its short form.
  Run(*aliceConn, "alice", &IrcConnection::OnKick, "#room rob");
  EXPECT_EQ(aliceConn->Take(), Lines{":alice!ualice@host.example KICK #room rob :alice"});
  EXPECT_EQ(peerConn->Take(), Lines{":alice KICK #room rob :alice"});
}

TEST_F(KickInviteLinkTest, AwayReachesTheOtherServersButNeverGoesBack) {
  Run(*aliceConn, "alice", &IrcConnection::OnAway, ":gone to lunch   ");
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test 306 alice :You have been marked as being away"});
  EXPECT_EQ(peerConn->Take(), Lines{":alice AWAY :gone to lunch"});
  Run(*aliceConn, "alice", &IrcConnection::OnAway, "");
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test 305 alice :You are no longer marked as being away"});
  EXPECT_EQ(peerConn->Take(), Lines{":alice AWAY :"});
  EXPECT_FALSE(alice->away);
  EXPECT_EQ(alice->awayText, "");

  // A remote user's AWAY: stored, no numeric, nothing sent back.
  Run(*peerConn, "rob", &IrcConnection::OnAway, ":" + std::string(100, 'r'));
  EXPECT_TRUE(rob->away);
  EXPECT_EQ(rob->awayText, std::string(80, 'r'));
  EXPECT_TRUE(peerConn->Take().empty());
  // Only the user's own connection speaks for it.
  Run(*bobConn, "rob", &IrcConnection::OnAway, "");
  EXPECT_TRUE(rob->away);
  EXPECT_TRUE(bobConn->Take().empty());
  EXPECT_TRUE(peerConn->Take().empty());
}

TEST_F(KickInviteLinkTest, KnocksSkipOperatorsWhoSilenceTheKnockerAndCrossTheLink) {
  alice->silenceMasks.emplace_back("bob!*@*");
  Run(*bobConn, "bob", &IrcConnection::OnKnock, "#room");
  EXPECT_EQ(bobConn->Take(),
            Lines{":irc.test 490 bob #room :There are currently no channel operators that can respond"});
  EXPECT_TRUE(aliceConn->Take().empty());

  room->GetMember("rob")->SetOp(true);
  Run(*bobConn, "bob", &IrcConnection::OnKnock, "#room");
  EXPECT_EQ(peerConn->Take(),
            Lines{":irc.test 495 rob #room bob :User has no invitation. Is requesting invitation."});
  EXPECT_EQ(bobConn->Take(), Lines{":irc.test 360 bob #room :Knocked on channel"});
  EXPECT_TRUE(aliceConn->Take().empty());
}

TEST_F(KickInviteLinkTest, OnlyInviteOnlyRoomsKeepInvitationsAndRemoteInvitersGetNoReceipt) {
  {
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    room->Part("bob");
  }
  Run(*peerConn, "rob", &IrcConnection::OnInvite, "bob #room");
  EXPECT_EQ(bobConn->Take(), Lines{":rob!urob@host.example INVITE bob :#room"});
  EXPECT_TRUE(peerConn->Take().empty());
  EXPECT_TRUE(room->invitations.empty());

  room->inviteOnly = true;
  for (const char* invited : {"bob", "bob", "BOB", "Bob"})
    Run(*aliceConn, "alice", &IrcConnection::OnInvite, std::string(invited) + " :#room");
  EXPECT_EQ(room->invitations, (Lines{"bob", "BOB", "Bob"}));
  EXPECT_EQ(aliceConn->Take(), Lines(4, ":irc.test 341 alice bob #room"));
  // A remote member who is no room operator is refused over its link.
  Run(*peerConn, "rob", &IrcConnection::OnInvite, "bob #room");
  EXPECT_EQ(peerConn->Take(), Lines{":irc.test 482 rob #room :You're not channel operator"});
}

class KickInviteTest : public IrcServerTest {
 protected:


  static std::string Kick(const std::string& kicker, const std::string& room, const std::string& target,
                          const std::string& reason) {
    return ":" + Prefix(kicker) + " KICK " + room + " " + target + " :" + reason;
  }
};

TEST_F(KickInviteTest, KickReachesTheRoomAndTheTargetWithItsReasonAndChecksEveryRight) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room", {alice.get()});
  Join(*carol, "carol", "#room", {alice.get(), bob.get()});
  const std::vector<LineClient*> all{alice.get(), bob.get(), carol.get()};

  // No reason: the kicker's nick.
  alice->SendLine("KICK #room bob");
  ExpectAll(all, Kick("alice", "#room", "bob", "alice"));
  SyncAll(all);

  // A long reason is cut to 80 characters; blanks inside it stay.
  Join(*bob, "bob", "#room", {alice.get(), carol.get()});
  const std::string reason = "out you go " + std::string(89, 'x');
  alice->SendLine("KICK #room bob :" + reason);
  ExpectAll(all, Kick("alice", "#room", "bob", reason.substr(0, 80)));
  SyncAll(all);

  struct Case {
    LineClient* client;
    std::string line;
    std::string answer;
  };
  const Case refusals[] = {
      {bob.get(), "KICK #room carol", ":irc.test 442 bob #room :You're not on that channel"},
      {alice.get(), "KICK #room bob", ":irc.test 441 alice bob #room :They aren't on that channel"},
      {alice.get(), "KICK #room nobody", ":irc.test 401 alice nobody :No such nick/channel"},
      {alice.get(), "KICK #nowhere carol", ":irc.test 403 alice #nowhere :No such channel"},
      {alice.get(), "KICK #room", ":irc.test 461 alice KICK :Not enough parameters"},
      {alice.get(), "KICK", ":irc.test 461 alice KICK :Not enough parameters"},
  };
  for (const Case& c : refusals) {
    c.client->SendLine(c.line);
    EXPECT_EQ(Next(*c.client), c.answer) << c.line;
  }
  // A member who is not a room operator may not kick, and the target stays.
  Join(*bob, "bob", "#room", {alice.get(), carol.get()});
  bob->SendLine("KICK #room carol :bye");
  EXPECT_EQ(Next(*bob), ":irc.test 482 bob #room :You're not channel operator");
  SyncAll({bob.get(), alice.get(), carol.get()});

  // A target that has just changed its nick is found under the new one.
  carol->SendLine("NICK carol2");
  ExpectAll(all, ":" + Prefix("carol") + " NICK :carol2");
  alice->SendLine("KICK #room carol :late");
  ExpectAll(all, Kick("alice", "#room", "carol2", "late"));
  SyncAll(all);

  // Kicking the last member of a room does away with the room.
  alice->SendLine("KICK #room bob");
  ExpectAll({alice.get(), bob.get()}, Kick("alice", "#room", "bob", "alice"));
  alice->SendLine("KICK #room alice :closing");
  EXPECT_EQ(Next(*alice), Kick("alice", "#room", "alice", "closing"));
  alice->SendLine("KICK #room bob");
  EXPECT_EQ(Next(*alice), ":irc.test 403 alice #room :No such channel");
  SyncAll(all);
}

TEST_F(KickInviteTest, AdministratorsCannotBeKickedAndTheirOwnKicksAreReportedAndAudited) {
  StartFastServer([](TempRegistry& reg) {
    SeedAdministrator(reg);
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatAudit", 1));
  });
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto boss = Administrator("boss");
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room", {alice.get()});
  Join(*boss, "boss", "#room", {alice.get(), bob.get()});
  const std::vector<LineClient*> all{alice.get(), bob.get(), boss.get()};

  // The room operator gets a notice and nothing else happens.
  alice->SendLine("KICK #room boss");
  EXPECT_EQ(Next(*alice), ":irc.test NOTICE alice :*** Notice -- cannot kick a Server Administrator");
  SyncAll(all);

  // The administrator, no room operator here, may kick; the wallops
  // readers (the administrator is one) hear of it.
  boss->SendLine("KICK #room bob :behave");
  ExpectAll(all, Kick("boss", "#room", "bob", "behave"));
  EXPECT_EQ(Next(*boss), ":irc.test WALLOPS :Server Admin boss kicked bob from #room");
  SyncAll({boss.get(), alice.get(), bob.get()});

  // A refused kick is audited as well.
  Join(*bob, "bob", "#room", {alice.get(), boss.get()});
  bob->SendLine("KICK #room alice");
  EXPECT_EQ(Next(*bob), ":irc.test 482 bob #room :You're not channel operator");
  SyncAll({bob.get(), alice.get(), boss.get()});
  EXPECT_TRUE(instance.WaitForLog("KICK alice 127.0.0.1 #room bob"));
  const std::string log = instance.Log();
  EXPECT_NE(log.find("KICK bob 127.0.0.1 #room boss"), std::string::npos);
  // The refused kick of the administrator never reached the room.
  EXPECT_EQ(log.find("KICK boss 127.0.0.1 #room alice"), std::string::npos);
}

TEST_F(KickInviteTest, NobodyButTheServerKicksReadersOutOfTheHiddenNoticeRooms) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  // alice reads wallops first and so holds the operator flag of the hidden
  // room; that flag must not let her cut bob off.
  const std::vector<std::pair<LineClient*, std::string>> readers{{alice.get(), "alice"}, {bob.get(), "bob"}};
  for (const auto& [client, nick] : readers) {
    client->SendLine("MODE " + nick + " +w");
    EXPECT_NE(Next(*client).find(" MODE " + nick + " "), std::string::npos);
  }
  alice->SendLine("KICK ~wallops bob");
  EXPECT_EQ(Next(*alice), ":irc.test 482 alice ~wallops :You're not channel operator");
  SyncAll({alice.get(), bob.get()});
  auto carol = Client("carol");
  carol->SendLine("KICK ~wallops bob");
  EXPECT_EQ(Next(*carol), ":irc.test 442 carol ~wallops :You're not on that channel");
  // Nor may a client talk to the readers there, or knock: to a client the
  // room is not there.
  carol->SendLine("PRIVMSG ~wallops :fake notice");
  carol->SendLine("KNOCK ~wallops");
  EXPECT_EQ(Next(*carol), ":irc.test 403 carol ~wallops :No such channel");
  alice->SendLine("PRIVMSG ~wallops :from a reader");
  Sync(*carol);
  Sync(*alice);
  SyncAll({alice.get(), bob.get()});
}

TEST_F(KickInviteTest, AnInvitationLetsOneJoinThroughAnInviteOnlyRoom) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  Join(*alice, "alice", "#inv");
  alice->SendLine("MODE #inv +i");
  EXPECT_EQ(Next(*alice), ":" + Prefix("alice") + " MODE #inv +i");
  const std::string closed = ":irc.test 473 bob #inv :Cannot join channel (+i)";
  bob->SendLine("JOIN #inv");
  EXPECT_EQ(Next(*bob), closed);

  // Invited: the inviter is told 341, the invitee gets the INVITE, and the
  // join goes through once.
  alice->SendLine("INVITE bob :#inv");
  EXPECT_EQ(Next(*alice), ":irc.test 341 alice bob #inv");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " INVITE bob :#inv");
  Join(*bob, "bob", "#inv", {alice.get()});
  bob->SendLine("PART #inv");
  ExpectAll({alice.get(), bob.get()}, ":" + Prefix("bob") + " PART #inv");
  bob->SendLine("JOIN #inv");
  EXPECT_EQ(Next(*bob), closed);
  SyncAll({alice.get(), bob.get(), carol.get()});

  // Entries are kept as written: "bob" twice is one entry, "BOB" a second
  // one, so two joins get in and the third does not.
  for (const std::string invited : {"bob", "bob", "BOB"}) {
    alice->SendLine("INVITE " + invited + " #inv");
    EXPECT_EQ(Next(*alice), ":irc.test 341 alice bob #inv");
    EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " INVITE bob :#inv");
  }
  for (int round = 0; round < 2; ++round) {
    Join(*bob, "bob", "#inv", {alice.get()});
    bob->SendLine("PART #inv");
    ExpectAll({alice.get(), bob.get()}, ":" + Prefix("bob") + " PART #inv");
  }
  bob->SendLine("JOIN #inv");
  EXPECT_EQ(Next(*bob), closed);
  SyncAll({alice.get(), bob.get()});

  // Refusals, each answered to the inviter alone.
  alice->SendLine("INVITE bob #inv");
  EXPECT_EQ(Next(*alice), ":irc.test 341 alice bob #inv");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " INVITE bob :#inv");
  Join(*bob, "bob", "#inv", {alice.get()});
  struct Case {
    LineClient* client;
    std::string line;
    std::string answer;
  };
  const Case refusals[] = {
      {alice.get(), "INVITE bob #inv", ":irc.test 443 alice #inv bob :is already on channel"},
      {bob.get(), "INVITE carol #inv", ":irc.test 482 bob #inv :You're not channel operator"},
      {carol.get(), "INVITE bob #inv", ":irc.test 442 carol #inv :You're not on that channel"},
      {alice.get(), "INVITE nobody #inv", ":irc.test 401 alice nobody :No such nick/channel"},
      {alice.get(), "INVITE carol", ":irc.test 461 alice INVITE :Not enough parameters"},
      {alice.get(), "INVITE", ":irc.test 461 alice INVITE :Not enough parameters"},
  };
  for (const Case& c : refusals) {
    c.client->SendLine(c.line);
    EXPECT_EQ(Next(*c.client), c.answer) << c.line;
  }
  SyncAll({alice.get(), bob.get(), carol.get()});

  // An open room takes invitations from any member, and a room that does
  // not exist gets the invitation delivered without a check.
  Join(*carol, "carol", "#open");
  Join(*alice, "alice", "#open", {carol.get()});
  alice->SendLine("INVITE bob #open");
  EXPECT_EQ(Next(*alice), ":irc.test 341 alice bob #open");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " INVITE bob :#open");
  carol->SendLine("INVITE bob #nowhere");
  EXPECT_EQ(Next(*carol), ":irc.test 341 carol bob #nowhere");
  EXPECT_EQ(Next(*bob), ":" + Prefix("carol") + " INVITE bob :#nowhere");
  SyncAll({alice.get(), bob.get(), carol.get()});
}

TEST_F(KickInviteTest, AKnockReachesTheRoomOperatorsOnly) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  Join(*alice, "alice", "#k");
  Join(*bob, "bob", "#k", {alice.get()});

  carol->SendLine("KNOCK #k");
  EXPECT_EQ(Next(*alice), ":irc.test 495 alice #k carol :User has no invitation. Is requesting invitation.");
  EXPECT_EQ(Next(*carol), ":irc.test 360 carol #k :Knocked on channel");
  SyncAll({carol.get(), alice.get(), bob.get()});

  // The whole text is the room's name.
  carol->SendLine("KNOCK #k :please");
  EXPECT_EQ(Next(*carol), ":irc.test 403 carol #k :please :No such channel");
  carol->SendLine("KNOCK #none");
  EXPECT_EQ(Next(*carol), ":irc.test 403 carol #none :No such channel");
  carol->SendLine("KNOCK");
  SyncAll({carol.get(), alice.get(), bob.get()});

  // Once the only operator has left, nobody can answer.
  alice->SendLine("PART #k");
  ExpectAll({alice.get(), bob.get()}, ":" + Prefix("alice") + " PART #k");
  carol->SendLine("KNOCK #k");
  EXPECT_EQ(Next(*carol), ":irc.test 490 carol #k :There are currently no channel operators that can respond");
  SyncAll({carol.get(), alice.get(), bob.get()});
}

TEST_F(KickInviteTest, AwayIsSetCutShownToSendersAndCleared) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  const std::string marked = ":irc.test 306 alice :You have been marked as being away";
  const std::string back = ":irc.test 305 alice :You are no longer marked as being away";

  alice->SendLine("AWAY :gone fishing   ");
  EXPECT_EQ(Next(*alice), marked);
  bob->SendLine("PRIVMSG alice :hello");
  EXPECT_EQ(Next(*bob), ":irc.test 301 bob alice :gone fishing");
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " PRIVMSG alice :hello");

  const std::string longText(200, 'z');
  alice->SendLine("AWAY " + longText);
  EXPECT_EQ(Next(*alice), marked);
  bob->SendLine("PRIVMSG alice :again");
  EXPECT_EQ(Next(*bob), ":irc.test 301 bob alice :" + longText.substr(0, 80));
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " PRIVMSG alice :again");

  for (const std::string clear : {"AWAY", "AWAY :", "AWAY    "}) {
    alice->SendLine(clear);
    EXPECT_EQ(Next(*alice), back) << clear;
  }
  bob->SendLine("PRIVMSG alice :here?");
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " PRIVMSG alice :here?");
  SyncAll({alice.get(), bob.get()});
}

}  // namespace
