// What a FIFO's reader gets, for the tests of the writers: read on a thread
// of its own until the writer closes it. Opened at once without waiting for a
// writer, so that a writer that never comes (one that replaced the FIFO)
// ends it when Join is called.
#pragma once

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

class TFifoReader {
  public:
    explicit TFifoReader(const std::string& path)
        : Fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), Reader([this] {
              char buffer[4096];
              while (Fd >= 0) {
                  pollfd p{Fd, POLLIN, 0};
                  if (poll(&p, 1, 50) > 0) {
                      const ssize_t n = read(Fd, buffer, sizeof buffer);
                      if (n > 0)
                          Got.append(buffer, size_t(n));
                      else if (n == 0 || errno != EAGAIN)
                          break; // the writer came and went
                  } else if (Done.load()) {
                      break;
                  }
              }
          }) {}
    ~TFifoReader() {
        if (Reader.joinable())
            Join();
    }
    // What was read, once the writer is done.
    std::string Join() {
        Done.store(true);
        Reader.join();
        if (Fd >= 0)
            close(Fd);
        Fd = -1;
        return Got;
    }

  private:
    int Fd;
    std::atomic<bool> Done{false};
    std::string Got;
    std::thread Reader;
};
