// The terminal link: the in-flight accounting (requests queued after frames, their answers, and
// whether the next frame may go out) and the output queue written to the tty by it.
#include "terminal_link.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "escape_sequences.h"
#include "host.h"

void LinkGate::Answered() {
  answers_seen_ = true;
  if (requests_.empty()) return;  // an answer to a request of someone else's
  answered_ = requests_.front().offset;
  requests_.pop_front();
}

void LinkGate::NeverAnswers() {
  if (answers_seen_) return;
  no_answers_ = true;
  requests_.clear();
}

void LinkGate::Forget() {
  requests_.clear();
  answered_ = queued_;
}

void LinkGate::ExpireLost(uint64_t now) {
  while (!requests_.empty() && now - requests_.front().asked_micros >= kLostMicros) {
    answered_ = requests_.front().offset;
    requests_.pop_front();
  }
}

uint64_t LinkGate::LostAt() const {
  return requests_.empty() ? UINT64_MAX : requests_.front().asked_micros + kLostMicros;
}

void TerminalOutput::Start(int fd, const std::string& queries, uint64_t now) {
  fd_ = fd;
  first_asked_ = now;
  gate_.Queued(queries.size());
  gate_.Asked(now);
  // Counted already: the accounting starts with the request at the queries' end.
  pending_ = queries;
}

void TerminalOutput::Send(const char* data, size_t len) {
  if (len == 0) return;
  pending_.append(data, len);
  gate_.Queued(len);
  Flush();
}

void TerminalOutput::SendFrame(const std::string& frame) {
  if (!gate_.MayAsk()) {
    Send(frame);
    return;
  }
  Send(frame + kDeviceAttributesRequest);
  gate_.Asked(MonotonicMicros());
}

void TerminalOutput::Flush() {
  while (pending_from_ < pending_.size()) {
    ssize_t n = write(fd_, pending_.data() + pending_from_, pending_.size() - pending_from_);
    if (n > 0) {
      pending_from_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      break;  // the terminal is gone: nothing more can be shown
    }
  }
  pending_.clear();
  pending_from_ = 0;
}

bool TerminalOutput::Drain(int stall_ms) {
  Flush();
  while (!pending_.empty()) {
    pollfd p = {fd_, POLLOUT, 0};
    int r = poll(&p, 1, stall_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    Flush();
  }
  return true;
}

void TerminalOutput::Discard() {
  pending_.clear();
  pending_from_ = 0;
}

bool TerminalOutput::MaySendFrame(uint64_t now, const std::function<void()>& read_answers) {
  Flush();
  if (!pending_.empty()) return false;
  if (!gate_.AnswersSeen() && !gate_.NoAnswers() && now - first_asked_ >= kFirstAnswerMicros) gate_.NeverAnswers();
  gate_.ExpireLost(now);
  if (!gate_.MaySend()) read_answers();
  return gate_.MaySend();
}

uint64_t TerminalOutput::HeldFrameWakeAt() const {
  uint64_t wake = gate_.LostAt();
  if (!gate_.AnswersSeen() && !gate_.NoAnswers()) wake = std::min(wake, first_asked_ + kFirstAnswerMicros);
  return wake;
}
