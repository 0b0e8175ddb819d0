#include <fcntl.h>
#include <unistd.h>

#include "standard_error.hpp"

namespace zelmor::bridge {

void discardStandardError() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

}  // namespace zelmor::bridge
