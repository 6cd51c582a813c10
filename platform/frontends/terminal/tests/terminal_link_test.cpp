// Tests of the terminal link's in-flight accounting (the requests after frames, their answers,
// and a fake terminal behind a slow link that answers each request once it has drawn up to it)
// and of its output queue, written to a pipe in place of the tty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "terminal_link.h"

namespace {

TEST(LinkGate, SendsFreelyUntilTheTerminalHasAnswered) {
  LinkGate g;
  g.Queued(100000);
  g.Asked(0);
  EXPECT_TRUE(g.MaySend());
  g.Queued(100000);
  g.Asked(1);
  EXPECT_TRUE(g.MaySend());
  g.Answered();  // the first request: 100000 bytes past it are still on their way
  EXPECT_EQ(g.InFlight(), 100000u);
  EXPECT_FALSE(g.MaySend());
  g.Answered();
  EXPECT_EQ(g.InFlight(), 0u);
  EXPECT_TRUE(g.MaySend());
}

TEST(LinkGate, HoldsFramesWhileMoreThanTheSlackIsUnanswered) {
  struct Case {
    uint64_t after_request;  // bytes queued after the last answered request
    bool may_send;
  };
  for (Case c : {Case{0, true}, Case{LinkGate::kSlackBytes, true}, Case{LinkGate::kSlackBytes + 1, false}}) {
    LinkGate g;
    g.Queued(50);
    g.Asked(0);
    g.Answered();
    g.Queued(c.after_request);
    EXPECT_EQ(g.MaySend(), c.may_send) << c.after_request;
  }
}

TEST(LinkGate, AnAnswerWithoutARequestCountsNothing) {
  LinkGate g;
  g.Queued(10);
  g.Asked(0);
  g.Answered();
  g.Queued(9000);
  g.Answered();  // nobody asked: the 9000 bytes are still unanswered
  EXPECT_EQ(g.InFlight(), 9000u);
  EXPECT_FALSE(g.MaySend());
}

TEST(LinkGate, ATerminalThatNeverAnswersIsPacedByThePtyAlone) {
  LinkGate g;
  g.Queued(100);
  g.Asked(0);
  g.NeverAnswers();
  EXPECT_FALSE(g.MayAsk());
  EXPECT_EQ(g.Outstanding(), 0u);
  g.Queued(1 << 20);
  EXPECT_TRUE(g.MaySend());
  // One that has answered once is not taken for one that never does.
  LinkGate h;
  h.Queued(100);
  h.Asked(0);
  h.Answered();
  h.Queued(9000);
  h.Asked(1);
  h.NeverAnswers();
  EXPECT_TRUE(h.MayAsk());
  EXPECT_FALSE(h.MaySend());
}

TEST(LinkGate, ALostAnswerFreesTheScreenAfterItsTime) {
  LinkGate g;
  g.Queued(10);
  g.Asked(0);
  g.Answered();
  g.Queued(20000);
  g.Asked(5);
  EXPECT_EQ(g.LostAt(), 5 + LinkGate::kLostMicros);
  g.ExpireLost(4 + LinkGate::kLostMicros);
  EXPECT_FALSE(g.MaySend());
  g.ExpireLost(5 + LinkGate::kLostMicros);
  EXPECT_TRUE(g.MaySend());
  EXPECT_EQ(g.LostAt(), UINT64_MAX);
}

TEST(LinkGate, NoMoreRequestsThanItsLimitOutstanding) {
  LinkGate g;
  for (size_t i = 0; i < LinkGate::kMaxRequests; ++i) {
    EXPECT_TRUE(g.MayAsk());
    g.Queued(10);
    g.Asked(i);
  }
  EXPECT_FALSE(g.MayAsk());
  g.Answered();
  EXPECT_TRUE(g.MayAsk());
  g.Forget();
  EXPECT_EQ(g.Outstanding(), 0u);
  EXPECT_EQ(g.InFlight(), 0u);
}

// A terminal behind a link of `bytes_per_ms`: it draws the bytes in order and answers each
// request as soon as it has drawn up to it.
struct FakeTerminal {
  uint64_t bytes_per_ms = 0;
  uint64_t drawn = 0;
  std::deque<uint64_t> requests;  // offsets of the requests not yet answered
  void Tick(uint64_t queued, LinkGate* g) {
    drawn = std::min(queued, drawn + bytes_per_ms);
    while (!requests.empty() && requests.front() <= drawn) {
      requests.pop_front();
      g->Answered();
    }
  }
};

// A fade of 10 KB frames at 70 a second for two seconds of program time, over 56 kbit/s and a
// fast link: the slow one gets a frame only while at most the slack is unanswered, so what is on
// its way stays within a frame and the slack, and the last frame (sent once the program stands
// still) reaches it within the time the link needs for one frame after the fade.
TEST(LinkGate, AFakeTerminalBehindASlowLinkGetsTheNewestFrame) {
  struct Case {
    uint64_t bytes_per_ms;
    int min_frames, max_frames;
  };
  constexpr uint64_t kFrame = 10000;
  for (Case c : {Case{7, 2, 4}, Case{1000, 144, 144}}) {
    LinkGate g;
    FakeTerminal t;
    t.bytes_per_ms = c.bytes_per_ms;
    // The start-up queries, with the request that ends them.
    uint64_t queued = 100;
    g.Queued(queued);
    g.Asked(0);
    t.requests.push_back(queued);
    int sent = 0;
    bool pending = false;
    uint64_t max_in_flight = 0;
    uint64_t last_sent_ms = 0;
    for (uint64_t ms = 0; ms < 10000; ++ms) {
      // A frame every 14 ms of the fade, and its end state once more when it stands still.
      if ((ms < 2000 && ms % 14 == 0) || ms == 2000) pending = true;
      if (pending && g.MaySend()) {
        queued += kFrame;
        g.Queued(kFrame);
        g.Asked(ms * 1000);
        t.requests.push_back(queued);
        ++sent;
        pending = false;
        last_sent_ms = ms;
      }
      t.Tick(queued, &g);
      max_in_flight = std::max(max_in_flight, g.InFlight());
    }
    EXPECT_FALSE(pending) << c.bytes_per_ms;
    EXPECT_GE(sent, c.min_frames) << c.bytes_per_ms;
    EXPECT_LE(sent, c.max_frames) << c.bytes_per_ms;
    // Until the start-up answer comes, a second frame may go out; never more after it.
    EXPECT_LE(max_in_flight, 2 * kFrame + 100) << c.bytes_per_ms;
    EXPECT_EQ(t.drawn, queued) << c.bytes_per_ms;  // everything sent, the last frame too, drawn
    EXPECT_LE(last_sent_ms, 2000 + kFrame / c.bytes_per_ms + 1) << c.bytes_per_ms;
  }
}

// Bytes sent to a pipe come out whole and in order, however the pipe takes them: what it has no
// room for stays queued, and a reader that takes nothing ends the drain with false after the
// stall, the rest still queued for when it reads again.
TEST(TerminalOutput, QueuedBytesComeOutInOrderAndStayQueuedWhileThePipeIsFull) {
  struct Case {
    const char* what;
    std::vector<size_t> sends;  // the sizes of the Sends, in order
    bool reading;               // a reader takes the bytes while the output drains
    bool drained;               // what the first drain gives
  };
  const Case cases[] = {
      {"a few bytes, read", {3, 0, 5}, true, true},
      {"a few bytes, nobody reading: the pipe holds them", {3, 0, 5}, false, true},
      {"more than the pipe holds, read", {40000, 70000, 1, 30000}, true, true},
      {"more than the pipe holds, nobody reading", {40000, 70000, 1, 30000}, false, false},
  };
  constexpr int kShortStallMs = 50;
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);  // as the tty's frames output is
    size_t capacity = static_cast<size_t>(fcntl(fds[1], F_GETPIPE_SZ));
    TerminalOutput out;
    out.Start(fds[1], "", 0);  // no start-up queries here
    std::string sent;
    for (size_t n : c.sends) {
      std::string chunk;
      for (size_t i = 0; i < n; ++i) chunk += static_cast<char>(rng() & 0xFF);
      out.Send(chunk);
      sent += chunk;
    }
    EXPECT_EQ(out.WaitFd() != -1, sent.size() > capacity) << c.what;

    std::string got;
    std::thread reader;
    auto start_reader = [&] {
      reader = std::thread([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
      });
    };
    if (c.reading) start_reader();
    EXPECT_EQ(out.Drain(c.reading ? TerminalOutput::kStallMs : kShortStallMs), c.drained) << c.what;
    EXPECT_EQ(out.WaitFd() == -1, c.drained) << c.what;
    if (!c.reading) start_reader();
    EXPECT_TRUE(out.Drain(TerminalOutput::kStallMs)) << c.what;
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(got.size(), sent.size()) << c.what;
    EXPECT_TRUE(got == sent) << c.what << ": bytes reordered or changed";
  }
}

}  // namespace
