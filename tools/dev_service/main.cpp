// zelmor-dev-service: the service's API with in-memory data, on a loopback address, for demos
// and end-to-end tests. Makes a fresh CA at every start and writes its certificate to a file so
// that a demo build of the client can trust it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dev_service/dev_ca.hpp"
#include "tools/dev_service/dev_https_server.hpp"
#include "tools/dev_service/dev_service_state.hpp"

namespace {

struct Options {
  std::string address = "127.0.0.1";
  unsigned short port = 443;
  std::string caOut;
  std::string host = "localhost";
  std::string bot = "halzelmorbot";
  std::vector<std::string> nodes;
  std::map<std::string, std::vector<std::string>> accountNodes;
};

void usage() {
  std::cerr
      << "usage: zelmor-dev-service --ca-out FILE [--port N] [--address 127.0.0.1|::1]"
         " [--host NAME] [--bot NAME] [--node VLESS-LINK]... [--account-node ID=VLESS-LINK]...\n";
}

bool isLoopback(const boost::asio::ip::address& address) {
  return address.is_loopback();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      const int port = std::atoi(argv[++i]);
      if (port < 0 || port > 65535) {
        usage();
        return 2;
      }
      options.port = static_cast<unsigned short>(port);
    } else if (arg == "--ca-out" && hasValue) {
      options.caOut = argv[++i];
    } else if (arg == "--address" && hasValue) {
      options.address = argv[++i];
    } else if (arg == "--host" && hasValue) {
      options.host = argv[++i];
    } else if (arg == "--bot" && hasValue) {
      options.bot = argv[++i];
    } else if (arg == "--node" && hasValue) {
      options.nodes.emplace_back(argv[++i]);
    } else if (arg == "--account-node" && hasValue) {
      // ACCOUNT=LINK: the link belongs to that account's document alone.
      const std::string_view value = argv[++i];
      const std::size_t equals = value.find('=');
      if (equals == std::string_view::npos || equals == 0) {
        usage();
        return 2;
      }
      options.accountNodes[std::string(value.substr(0, equals))].emplace_back(
          value.substr(equals + 1));
    } else {
      usage();
      return 2;
    }
  }
  if (options.caOut.empty()) {
    usage();
    return 2;
  }
  try {
    boost::system::error_code parseError;
    const auto address = boost::asio::ip::make_address(options.address, parseError);
    if (parseError || !isLoopback(address)) {
      std::cerr << "the dev service listens on loopback addresses only\n";
      return 2;
    }
    const zelmor::dev::DevCertificates certificates =
        zelmor::dev::makeDevCertificates({options.host}, {"127.0.0.1", "::1"});
    boost::asio::io_context io;
    zelmor::dev::DevServiceSettings settings;
    settings.host = options.host;
    settings.botUsername = options.bot;
    settings.nodes = options.nodes;
    settings.accountNodes = options.accountNodes;
    zelmor::dev::DevServiceState service(
        settings, [](const std::string& line) { std::cout << line << std::endl; });
    zelmor::dev::DevHttpsServer server(io, {address, options.port}, certificates, service);
    // The port is known only now when 0 was asked for; links carry it when it is not 443.
    service.setPort(server.port());
    // Written once the port is bound, so a script that waits for the file finds a listener.
    {
      std::ofstream ca(options.caOut, std::ios::binary | std::ios::trunc);
      ca << certificates.caCertificatePem;
      if (!ca) {
        std::cerr << "cannot write " << options.caOut << "\n";
        return 1;
      }
    }

    server.start();
    std::cout << "listening on https://" << options.host << ':' << server.port()
              << "/api/app/v1/ (CA in " << options.caOut << ")" << std::endl;

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "dev service failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
