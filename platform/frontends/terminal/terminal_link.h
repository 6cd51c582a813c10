// How far the terminal is behind what the frontend has sent: after a frame the frontend asks
// for the device attributes, which a terminal answers only once it has drawn everything sent
// before; the bytes past the last answered request are still on their way. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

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
