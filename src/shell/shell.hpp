#pragma once
// The window shell: one window with a webview showing the embedded page. Every
// toolkit-specific piece lives behind this interface (gtk/ for Linux).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ta::shell {

struct WindowSettings {
  std::string label;
  std::string title;
  int width = 0;  // initial inner size in logical points
  int height = 0;
  std::string icon_png;  // bytes of the window icon
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs `task` on the main thread. Callable from any thread.
  virtual void post_to_main(std::function<void()> task) = 0;

  // Evaluates script in the page. Main thread only.
  virtual void evaluate_script(const std::string& script) = 0;

  // Asks for an orderly exit of the event loop; the process then ends with
  // `status`. Callable from any thread.
  virtual void exit(int status) = 0;
};

struct ShellConfig {
  WindowSettings window;
  // Where the page comes from: the embedded assets, or a development server.
  std::string start_url;
  // Origins whose main frame may talk to the bridge, and the only ones the
  // window shows.
  std::vector<std::string> trusted_origins;
  // Script injected at document start into the trusted page.
  std::string bridge_script;
  // Lets WebKitWebDriver drive the window.
  bool automation = false;

  // Called once when the loop is ready and the window exists.
  std::function<void(Shell&)> on_ready;
  // A message posted by the trusted page through the bridge.
  std::function<void(Shell&, std::string_view message)> on_bridge_message;
  // An address the window refused to show: a navigation to an origin that is
  // not trusted (a link, a script setting `location`), or a link that asks for
  // a new window. The page stays where it is. (A script's window.open() gets a
  // browser window of its own for a web address, and nothing otherwise.)
  std::function<void(std::string_view url)> on_external_link;
};

// Builds the window shell, runs its event loop and returns the exit status.
// Start-up failures are fatal panics.
int run_shell(const ShellConfig& config);

}  // namespace ta::shell
