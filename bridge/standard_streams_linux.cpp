/*
 * Points standard error at /dev/null, leaving it unchanged if opening fails.
 */
#include <fcntl.h>
#include <unistd.h>

#include "standard_streams.hpp"

namespace zelmor::bridge {

void prepareStandardStreams() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

}  // namespace zelmor::bridge
