// Request paths of the gRPC and XHTTP transports, as the servers expect them.
#include "transport/grpc_stream.hpp"
#include "transport/xhttp_stream.hpp"

#include <gtest/gtest.h>

namespace zelmor::engine {
namespace {

// Each case gives the configured service, whether the multi-stream method is wanted, and the
// expected path. Plain names are percent-escaped and get Tun or TunMulti appended. A name starting
// with a slash is taken as the whole path, split at '|' into its single and multi forms.
TEST(GrpcPathTest, ServiceNameBecomesTheTunnelMethodsPath) {
  struct Case {
    const char* service;
    bool multi;
    const char* path;
  };
  const Case cases[] = {
      {"tun", false, "/tun/Tun"},
      {"tun", true, "/tun/TunMulti"},
      {"my svc/x", false, "/my%20svc%2Fx/Tun"},
      {"/custom/path/Stream", false, "/custom/path/Stream"},
      {"/custom/Up|Multi", false, "/custom/Up"},
      {"/custom/Up|Multi", true, "/custom/Multi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    EXPECT_EQ(grpc_path(c.service, c.multi), c.path);
  }
}

// The configured value is split at '?'. The part before it gets a leading and trailing slash even
// when empty, and the rest is kept as the query without the '?'.
TEST(XhttpPathTest, PathStartsAndEndsWithASlashAndKeepsItsQuery) {
  struct Case {
    const char* configured;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"", "/", ""},
      {"/", "/", ""},
      {"xh", "/xh/", ""},
      {"/xh/", "/xh/", ""},
      {"/xh?ed=2048&a=b", "/xh/", "ed=2048&a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    const auto path = xhttp_path(c.configured);
    EXPECT_EQ(path.path, c.path);
    EXPECT_EQ(path.query, c.query);
  }
}

}  // namespace
}  // namespace zelmor::engine
