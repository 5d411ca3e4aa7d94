// Mutual exclusion between running copies of this program on one machine.
#pragma once

namespace platform {

// Waits until no other running copy of the program holds the lock, then holds it until the
// object goes. Where no lock can be had (the executable cannot be opened), it does not wait.
class ProgramLock {
  public:
    ProgramLock();
    ~ProgramLock();
    ProgramLock(const ProgramLock&) = delete;
    ProgramLock& operator=(const ProgramLock&) = delete;

  private:
#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace platform
