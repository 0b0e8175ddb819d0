/*
 * Compiles the "routing" section of a configuration into a Router. Each configured rule becomes a
 * RoutingRule: its tags, network, ports and outbound are copied, its domain patterns are gathered
 * into one DomainMatcher, and its address blocks go into an IpRangeSet. Patterns of the external
 * kind are expanded from list files in the asset directory, and ListFiles loads each file at most
 * once for the whole build. Every error names the rule by index, as in "routing.rules[2].domain".
 */
#include "routing/router_builder.hpp"

#include "config/config_parser.hpp"
#include "geodata/domain_list_file.hpp"

#include <map>

namespace zelmor::engine::routing {

namespace {

using config::ConfigError;
using config::DomainPattern;

// Maps a list file entry type onto the pattern kind of the same name; a value outside the four
// cases falls through to keyword.
DomainPattern::Kind pattern_kind(geodata::EntryType type) {
  switch (type) {
    case geodata::EntryType::domain:
      return DomainPattern::Kind::domain;
    case geodata::EntryType::full:
      return DomainPattern::Kind::full;
    case geodata::EntryType::keyword:
      return DomainPattern::Kind::keyword;
    case geodata::EntryType::regexp:
      return DomainPattern::Kind::regexp;
  }
  return DomainPattern::Kind::keyword;
}

// Caches loaded list files by name for one build, so rules that name the same file share one load;
// returned references stay valid because std::map does not move its elements when it inserts.
class ListFiles {
 public:
  explicit ListFiles(const std::optional<std::filesystem::path>& dir) : dir_(dir) {}

  const geodata::DomainListFile& open(const std::string& file, const std::string& where) {
    if (auto it = files_.find(file); it != files_.end()) return it->second;
    // Checked only when a file is first needed, so a configuration without external patterns needs
    // no asset directory.
    if (!dir_) throw ConfigError(where + ": no asset directory for domain list files");
    try {
      return files_.emplace(file, geodata::DomainListFile::load(*dir_ / file)).first->second;
    } catch (const geodata::DomainListFileError& error) {
      throw ConfigError(where + ": " + error.what());
    }
  }

 private:
  std::optional<std::filesystem::path> dir_;
  std::map<std::string, geodata::DomainListFile> files_;
};

}  // namespace

Router build_router(const config::Config& config) {
  // With no outbounds the default tag is the empty string.
  std::string default_outbound = config.outbounds.empty() ? std::string() : config.outbounds[0].tag;
  std::optional<std::filesystem::path> assets;
  // Configuration text is UTF-8; on Windows a plain std::string path would be read in the
  // local code page instead.
  if (config.assets_dir) {
    assets =
        std::filesystem::path(std::u8string(config.assets_dir->begin(), config.assets_dir->end()));
  }
  return build_router(config.routing, std::move(default_outbound), assets);
}

Router build_router(const std::optional<config::RoutingConfig>& routing,
                    std::string default_outbound,
                    const std::optional<std::filesystem::path>& assets_dir) {
  // No routing section gives no rules and the as_is strategy, so route() never resolves and every
  // connection gets the default outbound.
  if (!routing) return Router(DomainStrategy::as_is, {}, std::move(default_outbound));
  ListFiles files(assets_dir);
  std::vector<RoutingRule> rules;
  rules.reserve(routing->rules.size());
  for (std::size_t i = 0; i < routing->rules.size(); ++i) {
    const config::RoutingRule& source = routing->rules[i];
    const std::string where = "routing.rules[" + std::to_string(i) + "].domain";
    RoutingRule rule;
    rule.inbound_tags = source.inbound_tags;
    rule.network = source.network;
    rule.ports = source.port;
    rule.outbound_tag = source.outbound_tag;
    if (!source.domain.empty()) {
      DomainMatcher matcher;
      for (const DomainPattern& pattern : source.domain) {
        // Inline patterns go straight to the matcher; a false from add() is reported as a bad
        // regular expression.
        if (pattern.kind != DomainPattern::Kind::external) {
          if (!matcher.add(pattern)) throw ConfigError(where + ": bad regular expression");
          continue;
        }
        // Turns an error raised while reading the named list into a ConfigError that names the
        // rule; open() already does the same for errors while loading the file.
        const auto entries = [&] {
          try {
            return files.open(pattern.file, where).list(pattern.value);
          } catch (const geodata::DomainListFileError& error) {
            throw ConfigError(where + ": " + error.what());
          }
        }();
        // An empty result means the file has no list of that name.
        if (!entries) {
          throw ConfigError(where + ": list \"" + pattern.value + "\" is not in \"" + pattern.file +
                            "\"");
        }
        for (const geodata::DomainEntry& entry : *entries) {
          // Each entry becomes a pattern of the matching kind with no file name, so it is never
          // treated as external again.
          if (!matcher.add(DomainPattern{pattern_kind(entry.type), entry.value, {}})) {
            throw ConfigError(where + ": bad regular expression in \"" + pattern.file + "\"");
          }
        }
      }
      rule.domains = std::move(matcher);
    }
    // An empty address list leaves rule.ips absent, so that condition holds for every destination.
    if (!source.ip.empty()) rule.ips = IpRangeSet(source.ip);
    rules.push_back(std::move(rule));
  }
  return Router(routing->domain_strategy, std::move(rules), std::move(default_outbound));
}

}  // namespace zelmor::engine::routing
