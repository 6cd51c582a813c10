// The in-flight accounting of the terminal link: requests queued after frames, their answers,
// and whether the next frame may go out.
#include "terminal_link.h"

#include <cstdint>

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
