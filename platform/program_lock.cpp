#include "platform/program_lock.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/paths.h"

namespace platform {

#ifdef _WIN32

ProgramLock::ProgramLock() {
    // One name per installation: the program's folder, without the characters a mutex name
    // may not hold.
    std::string name = "Local\\DataUpload-" + executableDir();
    for (std::size_t i = std::string("Local\\").size(); i < name.size(); ++i) {
        if (name[i] == '\\' || name[i] == ':') name[i] = '_';
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) return;
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return;
    }
    mutex_ = mutex;
}

ProgramLock::~ProgramLock() {
    if (mutex_ == nullptr) return;
    ReleaseMutex(static_cast<HANDLE>(mutex_));
    CloseHandle(static_cast<HANDLE>(mutex_));
}

#else

ProgramLock::ProgramLock() {
    // The executable itself is the lock file: nothing new is written beside it.
    const int fd = open(executablePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return;
        }
    }
    fd_ = fd;
}

ProgramLock::~ProgramLock() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    close(fd_);
}

#endif

}  // namespace platform
