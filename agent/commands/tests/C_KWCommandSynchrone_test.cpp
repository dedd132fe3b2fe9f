/*
 * Checks the blocking request-and-answer call of C_KWCommandSynchrone and its mail variant against
 * a real switch and cancel manager. The test thread blocks in Send while the switch hands the
 * request to a receiver on its own dispatch thread; that receiver answers, stays silent or sends a
 * cancel. The call then ends with the answer, with a cancel message, with an error line in the
 * log, or, when no switch is installed, with plain false. The fixture installs its switch and
 * cancel manager as process-wide pointers, so these must be set before a send and cleared before
 * the objects go.
 */
#include "agent/commands/C_KWCommandSynchrone.h"

#include <gtest/gtest.h>

#include "agent/commands/C_KWCancelManager.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/commands/tests/CommandTestSupport.h"
#include "agent/foundation/VersionTag.h"

using namespace cmdtest;

namespace {

// Answers the server time request the way the far end does: 10244 with the
// request's sender id.
class TimeServer : public I_KWCommandReceive {
 public:
  // AddReceiver has to come first, as the switch refuses ids from a receiver it does not know. The
  // object must be destroyed before the switch, because its destructor calls back into it.
  explicit TimeServer(C_KWCommandSwitch& sw) : m_switch(sw) {
    sw.AddReceiver(this, 2);
    sw.RegisterCommandID(CMD_SERVER_TIME_REQUEST, static_cast<I_KWCommandReceive*>(this));
  }
  ~TimeServer() override { m_switch.RemoveReceiver(this); }
  bool Receive(const I_KWCommand* request) override {
    C_KWCommand answer(CMD_SERVER_TIME_ANSWER);
    // The sender id is the identity of the waiting object, so copying it is what ties this answer
    // to its request. The code added next takes index 0, which puts the time text at index 1.
    answer.SetSenderID(request->GetSenderID());
    answer.AddUShort(0);
    answer.AddString("2024-05-01 10:20:30");
    m_switch.Send(&answer);
    return true;
  }

 private:
  C_KWCommandSwitch& m_switch;
};

class SynchroneTest : public ::testing::Test {
 protected:
  // The version tag comes first because a message built while the default is 0 carries no valid
  // prefix and is refused when parsed.
  void SetUp() override {
    VersionTag::SetDefault(11, 0);
    KWSetCommandSwitch(&sw);
    KWSetCancelManager(&manager);
  }
  // Runs before the fixture's members are destroyed, so the process-wide pointers never refer to a
  // dead switch or manager.
  void TearDown() override {
    KWSetCommandSwitch(nullptr);
    KWSetCancelManager(nullptr);
  }
  // Makes `receiver` the one that takes the server time request for the life of
  // the returned object, which is declared after the receiver so that it ends
  // first. A send that gives up returns while its request may still be on its way
  // to the receiver: leaving the switch waits for such a delivery, and none comes
  // afterwards, so the receiver is never called once destroyed.
  struct Taking {
    C_KWCommandSwitch& sw;
    RecordingReceiver& receiver;
    // Runs once only: the object is built directly in the caller's variable, with no temporary
    // copy whose end would remove the receiver early.
    ~Taking() { sw.RemoveReceiver(&receiver); }
  };
  // Ignoring the result would destroy it at once and take the receiver out of the switch before
  // the test sends anything, hence nodiscard.
  [[nodiscard]] Taking TakeRequests(RecordingReceiver& receiver) {
    sw.AddReceiver(&receiver, 2);
    sw.RegisterCommandID(CMD_SERVER_TIME_REQUEST, static_cast<I_KWCommandReceive*>(&receiver));
    return Taking{sw, receiver};
  }
  // Members are destroyed in reverse order: the manager goes before the switch it points to, and
  // the error log outlives both.
  ErrorLog errors;
  C_KWCommandSwitch sw;
  C_KWCancelManager manager{&sw};
};

TEST_F(SynchroneTest, ReturnsTheAnswer) {
  TimeServer server(sw);
  C_KWCommandSynchrone sync;
  C_KWCommand request(CMD_SERVER_TIME_REQUEST);
  std::unique_ptr<C_KWCommand> answer;
  ASSERT_TRUE(sync.Send(&request, CMD_SERVER_TIME_ANSWER, answer, 180000));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetCommandID(), CMD_SERVER_TIME_ANSWER);
  QString when;
  EXPECT_TRUE(answer->GetString(1, when));
  EXPECT_EQ(when, "2024-05-01 10:20:30");
  // Send writes its identity into the caller's own message, in both places: TimeServer echoes the
  // sender id, and a cancel names the request id.
  EXPECT_EQ(request.GetSenderID(), sync.Identity());
  EXPECT_EQ(request.GetRequestID(), sync.Identity());
  // The object can send again, and nothing stays registered between sends.
  std::unique_ptr<C_KWCommand> second;
  EXPECT_TRUE(sync.Send(&request, CMD_SERVER_TIME_ANSWER, second, 180000));
  // False here means the object was no longer listed as a receiver, so Send had already taken
  // itself out of the switch.
  EXPECT_FALSE(sw.RemoveReceiver(&sync));
  EXPECT_TRUE(errors.Lines().empty());
}

TEST_F(SynchroneTest, NobodyTookTheCommand) {
  C_KWCommandSynchrone sync;
  C_KWCommand request(CMD_SERVER_TIME_REQUEST);
  std::unique_ptr<C_KWCommand> answer;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sync.Send(&request, CMD_SERVER_TIME_ANSWER, answer, 180000));
  // The switch tells the waiting sender that nobody took the command, so the call ends long before
  // its limit of 180000 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(answer);
  EXPECT_EQ(errors.Lines(),
            std::vector<QString>{"   -Error-C_KWCommandMailSynchrone::Send() CmdSwitch "
                                 "send error for cmdID 10243"});
}

TEST_F(SynchroneTest, TimesOutInWholePolls) {
  // A receiver that takes the request and never answers.
  Journal journal;
  RecordingReceiver silent(journal, "silent");
  Taking taking = TakeRequests(silent);
  C_KWCommandSynchrone sync;
  C_KWCommand request(CMD_SERVER_TIME_REQUEST);
  // An answer that is already filled before the call shows that a timeout neither resets nor
  // replaces it.
  auto kept = std::make_unique<C_KWCommand>(1);
  C_KWCommand* before = kept.get();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sync.Send(&request, CMD_SERVER_TIME_ANSWER, kept, 25));
  // The wait is made of whole polls, so a limit of 25 ms is rounded up and lasts at least 30 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(kept.get(), before);  // left as it was
  // A limit of 0 is a timeout like the other and logs its own line, which makes two in all.
  EXPECT_FALSE(sync.Send(&request, CMD_SERVER_TIME_ANSWER, kept, 0));
  auto lines = errors.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "   -Error-C_KWCommandSynchrone::Send() timeout for cmdID 10243");
}

TEST_F(SynchroneTest, CancelledWhileWaitingAndEverAfter) {
  Journal journal;
  RecordingReceiver silent(journal, "silent");
  Taking taking = TakeRequests(silent);
  // This runs on the dispatch thread while the test thread is blocked in Send. Sending from inside
  // a receiver is allowed; the cancel is queued behind the current delivery.
  silent.onReceive = [&](const I_KWCommand*) {
    C_KWCommand cancelAll(CMD_CANCEL_ALL);  // the client cancels every request
    sw.Send(&cancelAll);
  };
  C_KWCommandSynchrone sync;
  C_KWCommand request(CMD_SERVER_TIME_REQUEST);
  std::unique_ptr<C_KWCommand> answer;
  EXPECT_FALSE(sync.Send(&request, CMD_SERVER_TIME_ANSWER, answer, 180000));
  // A cancel returns false like a timeout, but it fills the answer with a CMD_CANCEL message
  // without fields. That is how a caller tells the two apart.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetCommandID(), CMD_CANCEL);
  EXPECT_EQ(answer->GetFieldCount(), 0u);

  // The identity stays cancelled: the next send ends at its first poll.
  silent.onReceive = nullptr;
  std::unique_ptr<C_KWCommand> again;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sync.Send(&request, CMD_SERVER_TIME_ANSWER, again, 180000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetCommandID(), CMD_CANCEL);
  EXPECT_TRUE(errors.Lines().empty());
}

TEST_F(SynchroneTest, CancelNamingTheRequest) {
  Journal journal;
  RecordingReceiver silent(journal, "silent");
  Taking taking = TakeRequests(silent);
  silent.onReceive = [&](const I_KWCommand* request) {
    C_KWCommand cancel(CMD_CANCEL);
    // The request id equals the identity of the waiting object, so this cancel is aimed at that
    // one request, unlike CMD_CANCEL_ALL.
    cancel.SetRequestID(request->GetRequestID());
    sw.Send(&cancel);
  };
  C_KWCommandSynchrone sync;
  C_KWCommand request(CMD_SERVER_TIME_REQUEST);
  std::unique_ptr<C_KWCommand> answer;
  EXPECT_FALSE(sync.Send(&request, CMD_SERVER_TIME_ANSWER, answer, 180000));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetCommandID(), CMD_CANCEL);
}

TEST_F(SynchroneTest, MailVariantPassesTheAnswerOn) {
  TimeServer server(sw);
  Journal journal;
  RecordingReceiver listener(journal, "listener");
  sw.AddReceiver(&listener, 2);
  sw.RegisterCommandID(CMD_SERVER_TIME_ANSWER, static_cast<I_KWCommandReceive*>(&listener));
  Flusher flusher(sw);
  C_KWCommand request(CMD_SERVER_TIME_REQUEST);
  std::unique_ptr<C_KWCommand> answer;

  C_KWCommandSynchrone plain;
  ASSERT_TRUE(plain.Send(&request, CMD_SERVER_TIME_ANSWER, answer, 180000));
  // Flushing first lets the queued deliveries finish, so an empty journal means the listener was
  // passed over and not merely late.
  ASSERT_TRUE(flusher.Flush());
  EXPECT_TRUE(journal.Names(CMD_SERVER_TIME_ANSWER).empty());

  C_KWCommandMailSynchrone mail;
  ASSERT_TRUE(mail.Send(&request, CMD_SERVER_TIME_ANSWER, answer, 180000));
  ASSERT_TRUE(flusher.Flush());
  EXPECT_EQ(journal.Names(CMD_SERVER_TIME_ANSWER), std::vector<std::string>{"listener"});
}

TEST(SynchroneWithoutSwitch, ReturnsFalseAndChangesNothing) {
  // Relies on the fixture's TearDown having cleared the pointer if other cases ran earlier in this
  // process.
  ASSERT_EQ(KWGetCommandSwitch(), nullptr);
  C_KWCommandSynchrone sync;
  C_KWCommand request(CMD_SERVER_TIME_REQUEST);
  std::unique_ptr<C_KWCommand> answer;
  EXPECT_FALSE(sync.Send(&request, CMD_SERVER_TIME_ANSWER, answer, 1000));
  EXPECT_FALSE(sync.Send(nullptr, CMD_SERVER_TIME_ANSWER, answer, 1000));
  // Still 0: without a switch, Send gives up before it writes its identity into the request.
  EXPECT_EQ(request.GetSenderID(), 0u);
  EXPECT_FALSE(answer);
}

TEST(CommandIds, MailAnswers) {
  // Two different requests share one answer id, and a command that expects no answer maps to 0.
  EXPECT_EQ(KWMailAnswerID(CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST), 15221u);
  EXPECT_EQ(KWMailAnswerID(CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_5), 15221u);
  EXPECT_EQ(KWMailAnswerID(CMD_STOP_MAILAGENT), 0u);
  EXPECT_EQ(KWMailAnswerID(CMD_MAILAGENT_ALIVE), 15002u);
  EXPECT_EQ(KWMailAnswerID(CMD_MAILAGENT_ASK_OUTLOOK_RESTOREMESSAGE), 15227u);
}

}  // namespace
