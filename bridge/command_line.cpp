/*
 * Chooses the program's mode from exact argument patterns. Serve mode routes log lines into the
 * in-process buffer, reads and checks the bootstrap file, then runs the control session against
 * the app's loopback port. Probe mode reads a bounded request from input, probes the payloads and
 * writes one result line. Version mode prints the bridge and engine names.
 */
#include "command_line.hpp"

#include <istream>
#include <ostream>
#include <string>

#include <zelmor/engine/log.hpp>

#include "bootstrap_file.hpp"
#include "control_session.hpp"
#include "log_buffer.hpp"
#include "probe_mode.hpp"

namespace zelmor::bridge {
namespace {

int serveMode(std::string_view bootstrapPath, const ProgramSources& sources) {
  // Serve mode keeps its standard streams silent; lines wait for the app's "log" request.
  engine::log::set_sink(processLog().sink(), engine::log::Level::info);
  const auto bootstrap = readBootstrapFile(std::filesystem::path(bootstrapPath));
  // A missing, unreadable or malformed bootstrap file, or a token that is not 64 lowercase hex
  // characters, ends with exit 1 before any connection.
  if (!bootstrap || !validToken(bootstrap->token)) return kExitFailure;
  // The port goes over as decimal text; serve() refuses values below 1024 or above 65535.
  const auto failure =
      serve(std::to_string(bootstrap->port), bootstrap->token, sources.configuration);
  return failure ? kExitFailure : kExitOk;
}

int probeMode(std::istream& input, std::ostream& output, const ProgramSources& sources) {
  // At most kProbeInputLimit bytes are read; anything past that is never consumed.
  std::string bytes(kProbeInputLimit, '\0');
  input.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Shrinking to gcount keeps exactly the bytes that arrived when input ends early.
  bytes.resize(static_cast<std::size_t>(input.gcount()));
  const auto request = decodeProbeInput(bytes);
  if (!request) return kExitUsage;
  output << probeOutputLine(
      probesWithKind(request->payloads, request->proofKind, sources.configuration));
  output.flush();
  return kExitOk;
}

}  // namespace

int runCommandLine(std::span<const std::string_view> arguments, std::istream& input,
                   std::ostream& output, const ProgramSources& sources) {
  // Argument counts must match exactly, so "--serve" without a path or "--version extra" falls
  // through to exit 2.
  if (arguments.size() == 2 && arguments[0] == "--serve") return serveMode(arguments[1], sources);
  if (arguments.size() == 1 && arguments[0] == "--probe") return probeMode(input, output, sources);
  if (arguments.size() == 1 && arguments[0] == "--version") {
    output << "zelmor-desktop-bridge/1 " << sources.engineName << '/' << sources.engineVersion
           << '\n';
    output.flush();
    return kExitOk;
  }
  return kExitUsage;
}

}  // namespace zelmor::bridge
