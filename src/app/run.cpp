#include "app/run.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/worker_pool.hpp"
#include "bridge/bridge.hpp"
#include "engine/engine.hpp"
#include "net/cancellation.hpp"
#include "shell/shell.hpp"

extern "C" const unsigned char ta_window_icon_png[];
extern "C" const unsigned long ta_window_icon_png_size;

namespace ta {
namespace {

constexpr unsigned worker_threads = 4;

#ifdef TA_DEV_SERVER_URL
// Development build: the page comes from the Vite dev server.
constexpr std::string_view page_origin = TA_DEV_SERVER_URL;
const std::string start_url = std::string(page_origin) + "/";
#else
constexpr std::string_view page_origin = "tarnvale://app";
const std::string start_url = std::string(page_origin) + "/index.html";
#endif

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == flag) return true;
  return false;
}

}  // namespace

void run(int argc, char** argv) {
  // A closed standard output (the log's echo) must not end the process: writes
  // to it fail instead, and the log file still gets every line. GTK ignores
  // SIGPIPE too once it starts; this covers what runs before and every backend.
  std::signal(SIGPIPE, SIG_IGN);

  engine::Engine engine(engine::Places::from_environment());
  if (auto started = engine.start({.log_to_stdout = true}); !started)
    panic("error while running application: " + started.error().message);

  WorkerPool workers(worker_threads);
  const std::string token = bridge::random_token();
  bridge::Bridge bridge(token, workers, engine);

  shell::ShellConfig config;
  config.window = {.label = "main",
                   .title = std::string(app_info::product_name),
                   .width = 1100,
                   .height = 700,
                   .icon_png = std::string(reinterpret_cast<const char*>(ta_window_icon_png), ta_window_icon_png_size)};
  config.start_url = start_url;
  config.trusted_origins = {std::string(page_origin)};
  config.bridge_script = bridge::bridge_script(token);
  config.automation = has_flag(argc, argv, "--automation");
  config.on_ready = [&engine](shell::Shell&) { engine.log_start("manager starting"); };
  config.on_bridge_message = [&bridge](shell::Shell& shell, std::string_view message) {
    bridge.handle_message(shell, message);
  };
  config.on_external_link = bridge::open_external_link;

  const int status = shell::run_shell(config);
  // Quitting: running transfers stop, the workers finish what they hold (what
  // waits for the network now fails at once) and end. Nothing of ours runs any
  // more; the shell's toolkit objects are never torn down, so end without
  // static destructors.
  net::cancel_transfers();
  workers.join();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ta
