// The link to the terminal: LinkGate counts how far the terminal is behind what was sent (after
// a frame the frontend asks for the device attributes, which a terminal answers only once it has
// drawn everything sent before; the bytes past the last answered request are still on their
// way), without I/O; TerminalOutput queues the bytes for the tty, writes them without blocking
// and holds the next frame back by the gate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class LinkGate {
 public:
  // A new frame goes out while at most this many bytes are unanswered: a link carries the
  // newest screen at its own rate instead of a queue of stale frames, and a key's echo waits
  // behind little more than the frame on its way (a few kilobytes would hold it for half a
  // second at 56 kbit/s).
  static constexpr uint64_t kSlackBytes = 1024;
  // Requests outstanding at once; past that no more are sent until one is answered.
  static constexpr size_t kMaxRequests = 16;
  // A request unanswered this long is taken as lost (read by someone else, say), so that the
  // screen never stands still for good.
  static constexpr uint64_t kLostMicros = 10000000;

  // `n` more bytes were queued for the terminal.
  void Queued(size_t n) { queued_ += n; }
  // A device attributes request was queued just now, after every byte counted so far.
  void Asked(uint64_t now) { requests_.push_back({queued_, now}); }
  // Whether another request may be queued after the next frame.
  bool MayAsk() const { return !no_answers_ && requests_.size() < kMaxRequests; }
  // A device attributes answer came: everything up to the oldest outstanding request is drawn.
  void Answered();
  // The terminal has not answered the first request within its time: it never answers, and
  // only the pseudo-terminal's own backpressure paces the frames from now on.
  void NeverAnswers();
  // Everything queued so far counts as drawn (after a stop, when answers may have gone astray).
  void Forget();
  // Drops requests unanswered for kLostMicros.
  void ExpireLost(uint64_t now);
  // Whether a new frame may go out: always until the terminal has answered once, and after
  // that while the unanswered bytes are within kSlackBytes.
  bool MaySend() const { return !answers_seen_ || no_answers_ || InFlight() <= kSlackBytes; }
  // Bytes queued after the last answered request.
  uint64_t InFlight() const { return queued_ - answered_; }
  // When the oldest outstanding request will be taken as lost; UINT64_MAX with none.
  uint64_t LostAt() const;
  bool AnswersSeen() const { return answers_seen_; }
  bool NoAnswers() const { return no_answers_; }
  size_t Outstanding() const { return requests_.size(); }

 private:
  struct Request {
    uint64_t offset;  // bytes queued before it, itself included
    uint64_t asked_micros;
  };
  std::deque<Request> requests_;
  uint64_t queued_ = 0;
  uint64_t answered_ = 0;
  bool answers_seen_ = false;
  bool no_answers_ = false;
};

// What the frontend writes to the terminal: queued, written as far as the tty takes it without
// blocking, and paced by a LinkGate, so that a terminal that stops reading never holds the
// program and a slow one gets the newest frame instead of a queue of stale ones.
class TerminalOutput {
 public:
  // At the end, or before a stop, what is still queued is written while the terminal takes it;
  // one that takes nothing for this long is not reading, and is given up on.
  static constexpr int kStallMs = 400;
  // A terminal that has not answered the start-up device attributes request this long after it
  // went out never answers: its frames are paced by the pseudo-terminal alone.
  static constexpr uint64_t kFirstAnswerMicros = 1000000;

  // Writes to `fd` (non-blocking) from now on, starting with `queries`, which end in a device
  // attributes request sent at `now`; they are not written before the next Send, so that they
  // go out in one write with it.
  void Start(int fd, const std::string& queries, uint64_t now);
  // Queues bytes for the terminal and writes what the tty takes now.
  void Send(const char* data, size_t len);
  void Send(const std::string& s) { Send(s.data(), s.size()); }
  // Queues a frame as Send does, followed by a device attributes request, whose answer says the
  // frame is drawn, while the gate lets another request be outstanding.
  void SendFrame(const std::string& frame);
  // Writes what is queued as far as the tty takes it without blocking; once the terminal is
  // gone (a write fails), drops the rest.
  void Flush();
  // Writes everything queued, waiting while the terminal takes it; false when it took nothing
  // for stall_ms (it is not reading) and the rest is still queued.
  bool Drain(int stall_ms);
  // Drops what is still queued, unwritten.
  void Discard();
  // Whether the next frame may go out now: what was queued has been taken by the tty, and the
  // terminal has drawn all but the last LinkGate::kSlackBytes sent; before saying no for the
  // latter it calls `read_answers` to take the answers already in.
  bool MaySendFrame(uint64_t now, const std::function<void()>& read_answers);
  // When a frame held back for the terminal may go without a further answer: the oldest request
  // taken as lost, or the terminal as one that never answers; UINT64_MAX for neither.
  uint64_t HeldFrameWakeAt() const;
  // The descriptor to wait on for room (POLLOUT) while something is queued; -1 while nothing
  // is, which poll ignores.
  int WaitFd() const { return pending_.empty() ? -1 : fd_; }
  // A device attributes answer came (LinkGate::Answered).
  void Answered() { gate_.Answered(); }
  // Everything sent so far counts as drawn (LinkGate::Forget).
  void Forget() { gate_.Forget(); }
  // When the start-up queries went out (Start's `now`).
  uint64_t StartedAt() const { return first_asked_; }
  // Requests sent and not yet answered.
  size_t Outstanding() const { return gate_.Outstanding(); }
  // Bytes sent after the last answered request.
  uint64_t InFlight() const { return gate_.InFlight(); }

 private:
  int fd_ = -1;               // the tty's non-blocking frames output
  std::string pending_;       // queued for the terminal, not yet taken by the tty
  size_t pending_from_ = 0;   // where in pending_ the next write starts
  uint64_t first_asked_ = 0;  // when the start-up request went out
  LinkGate gate_;
};
