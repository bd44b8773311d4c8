// While an ExpectTraps lives, reaching an unprovided host service does not fail
// the running test (the trap still logs and fails the call).
#pragma once

namespace qel::test {

class ExpectTraps {
 public:
  ExpectTraps();
  ~ExpectTraps();
  ExpectTraps(const ExpectTraps&) = delete;
  ExpectTraps& operator=(const ExpectTraps&) = delete;
};

}  // namespace qel::test
