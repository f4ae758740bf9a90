// A private corner of the machine for a test that runs the plug-in: the registry store, the port locks and the run
// history live in a temporary directory of the test's own, and the listener's port range is one free loopback port, so
// tests that run side by side never see each other (or a running IDE). Restores the environment when it goes. Make it
// after the IDE whose registry key the settings live under.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Quorvex.Settings.h"

namespace Sandbox {

inline std::uint16_t FreeLoopbackPort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class TPluginSandbox {
public:
  TPluginSandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-sandbox-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a temporary directory from " + pattern);
    Dir = pattern;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
      const char *old = std::getenv(name);
      FOldEnv.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      std::filesystem::create_directories(Dir / name);
      setenv(name, (Dir / name).c_str(), 1);
    }
    Quorvex::TQuorvexSettings settings;
    Quorvex::Load(settings);
    Port = FreeLoopbackPort();
    settings.PortMin = settings.PortMax = Port;
    Quorvex::Save(settings);
  }
  ~TPluginSandbox() {
    for (const auto &[name, value] : FOldEnv)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  TPluginSandbox(const TPluginSandbox &) = delete;
  TPluginSandbox &operator=(const TPluginSandbox &) = delete;

  std::filesystem::path Dir;
  std::uint16_t Port = 0; // the listener's whole port range

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> FOldEnv;
};

} // namespace Sandbox
