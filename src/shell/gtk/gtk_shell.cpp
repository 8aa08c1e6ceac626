// The window shell on GTK 3 and WebKitGTK 4.1.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

namespace ta::shell {
namespace {

constexpr const char* asset_scheme = "tarnvale";
// The page posts to window.webkit.messageHandlers under this name. The signal detail and the
// registration in create_content_manager must both use it.
constexpr const char* bridge_handler = "nativeBridge";

// Owns a pointer from GLib, GTK or WebKit and gives it back with `Release`.
template <auto Release>
struct Releaser {
  // unique_ptr calls its deleter only for a non-null pointer, so `Release` is not handed null.
  template <class T>
  void operator()(T* object) const {
    Release(object);
  }
};
template <class T, auto Release>
using GlibPtr = std::unique_ptr<T, Releaser<Release>>;
template <class T>
using GObjectPtr = GlibPtr<T, g_object_unref>;
using ApplicationInfoPtr = GlibPtr<WebKitApplicationInfo, webkit_application_info_unref>;

// "scheme://host[:port]" of a URI, or "" when it has none.
std::string origin_of(const char* uri) {
  if (!uri) return {};
  GlibPtr<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed || !g_uri_get_host(parsed.get())) return {};
  std::string origin = std::string(g_uri_get_scheme(parsed.get())) + "://" + g_uri_get_host(parsed.get());
  if (const int port = g_uri_get_port(parsed.get()); port != -1) origin += ":" + std::to_string(port);
  return origin;
}

// An iframe's inline document (its srcdoc), written by the page itself: never
// the address of the window's own page.
bool is_inline_frame_document(const char* uri) { return uri && g_str_equal(uri, "about:srcdoc"); }

// An address a web view can show from the web: http or https, in any letter case.
bool is_web_address(const char* uri) {
  // GLib answers the scheme in lower case, which is why plain comparison is enough. The string is
  // interned and must not be freed.
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  return scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https"));
}

// Without a GPU, compositing costs ~60 MB and start-up time a page of cards never repays; revisit if it animates.
void draw_without_compositing(WebKitWebView* view) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Drives the GTK application: startup installs the menu, activate builds the window and then calls
// on_ready, and run() returns when the loop ends. post_to_main and exit may be called from other
// threads, while everything else belongs on the main thread. GTK owns the window and the view, so
// the class keeps only plain pointers to them.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(const ShellConfig& config) : config_(config) {}

  int run();

  void post_to_main(std::function<void()> task) override {
    // The source's destroy callback frees the task, whether it ran or the source was dropped
    // first. G_PRIORITY_DEFAULT is higher than the usual idle priority, so tasks do not wait
    // behind redraws.
    auto* heap_task = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap_task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void evaluate_script(const std::string& script) override {
    // The view is null before create_window and after the window's destruction, and scripts are
    // dropped then. No callback is given, so a script's result or error is not reported back.
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void exit(int status) override {
    // Posted even from the main thread, so the callback that asked can finish before the loop
    // stops. It also keeps exit_status_ on the main thread, where run() reads it.
    post_to_main([this, status] {
      exit_status_ = status;
      g_application_quit(G_APPLICATION(app_.get()));
    });
  }

 private:
  GtkWindow* window() const;
  void install_menu();
  void create_window();
  void set_icon();
  WebKitWebContext* create_web_context();
  WebKitUserContentManager* create_content_manager();
  void on_script_message(WebKitJavascriptResult* result);
  bool is_trusted(const char* uri) const;
  void keep_to_the_page();
  void refuse(const char* uri) const;
  void open_browsing_window(const char* uri) const;

  static void serve_asset(WebKitURISchemeRequest* request, gpointer);

  // Held by reference: the caller's configuration must live as long as the shell does, which is
  // until the process ends.
  const ShellConfig& config_;
  GObjectPtr<GtkApplication> app_;
  GtkWidget* window_ = nullptr;
  // Cleared by the window's "destroy" handler, because the widget dies with its window.
  WebKitWebView* view_ = nullptr;
  // Empty unless exit() was called; when set, it takes precedence over the status of
  // g_application_run.
  std::optional<int> exit_status_;
};

void GtkShell::serve_asset(WebKitURISchemeRequest* request, gpointer) {
  // Only the path counts: the host and a query string play no part in the lookup.
  const auto asset = find_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GlibPtr<GError, g_error_free> error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded file %s",
                                                    webkit_uri_scheme_request_get_path(request)));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The bytes are part of the executable, so the stream may point at them directly.
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
  // The MIME type is a view, while WebKit wants a null-terminated string.
  const std::string content_type(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  // WebKit takes its own reference, so the smart pointers may drop theirs on return.
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The caller owns the returned reference. The scheme has to be registered before the view loads,
// or the page's first request would find no handler.
WebKitWebContext* GtkShell::create_web_context() {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, asset_scheme, &GtkShell::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure keeps WebKit from treating the page as insecure content; marking it
  // CORS-enabled lets it be the target of CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);

  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       // WebKit accepts the application info only while "automation-started" is
                       // being emitted.
                       ApplicationInfoPtr info(webkit_application_info_new());
                       webkit_application_info_set_name(info.get(), std::string(app_info::product_name).c_str());
                       webkit_application_info_set_version(info.get(), app_info::version_major, app_info::version_minor,
                                                           app_info::version_patch);
                       webkit_automation_session_set_application_info(session, info.get());
                       // An automation client asking for a view gets the window's existing one.
                       // WebKit requires that view to have been built as controlled by automation,
                       // which create_window does from the same setting.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) -> WebKitWebView* {
                                          return static_cast<GtkShell*>(shell)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }
  return context;
}

// The caller owns the returned reference. What is set up here must be in place before the page
// loads, since the script is injected when a document starts.
WebKitUserContentManager* GtkShell::create_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::vector<std::string> patterns;
  for (const auto& origin : config_.trusted_origins) patterns.push_back(origin + "/*");
  // Filled in a second loop on purpose: while `patterns` still grows its strings may move, which
  // would leave these pointers dangling.
  std::vector<const char*> allow_list;
  for (const auto& pattern : patterns) allow_list.push_back(pattern.c_str());
  allow_list.push_back(nullptr);

  // Injected at document start, so the bridge exists before the page's own scripts run. Frames
  // inside the page do not get it.
  GlibPtr<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(config_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr));
  webkit_user_content_manager_add_script(manager, script.get());

  // Connected before the handler is registered below, so that no message can arrive without a
  // listener.
  const std::string signal = std::string("script-message-received::") + bridge_handler;
  g_signal_connect(manager, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     static_cast<GtkShell*>(self)->on_script_message(result);
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(manager, bridge_handler);
  return manager;
}

bool GtkShell::is_trusted(const char* uri) const {
  const std::string origin = origin_of(uri);
  for (const auto& allowed : config_.trusted_origins)
    if (origin == allowed) return true;
  return false;
}

// The window shows the application's page and nothing else: a navigation to any
// other origin, and a link that asks for a new window, is refused and its
// address handed out.
void GtkShell::keep_to_the_page() {
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     // FALSE leaves the decision to WebKit's default, as for response decisions,
                     // which are not navigations.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                       return FALSE;
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     auto* shell = static_cast<GtkShell*>(self);
                     // Navigations inside frames come through here too, hence the exception for
                     // inline documents. A request for a new window is refused even for a trusted
                     // origin.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         (shell->is_trusted(uri) || is_inline_frame_document(uri)))
                       return FALSE;
                     // The decision has to be settled before returning TRUE, which tells WebKit
                     // that it was handled.
                     webkit_policy_decision_ignore(decision);
                     shell->refuse(uri);
                     return TRUE;
                   }),
                   this);
  // window.open() asks for a new view directly. The page does that only when
  // the system's handler would not take an address, so asking the handler
  // again is no use: the address gets a window of its own instead.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                     static_cast<GtkShell*>(self)->open_browsing_window(
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
                     // Null means no view was made for the page, so its window.open() gets no
                     // window object back.
                     return nullptr;
                   }),
                   this);
}

// A plain browser window for a web address. It shares nothing with the page:
// its own ephemeral context (no bridge, no asset scheme, nothing kept on disk)
// and no opener to reach back through. Other addresses (files, other schemes)
// open nowhere. The application does not wait for these windows: closing the
// main window still ends it.
void GtkShell::open_browsing_window(const char* uri) const {
  if (!uri) return;
  if (!is_web_address(uri)) {
    log::write(log::commands_target, log::Level::Warn,
               std::string("window: opened no window for ") + uri + "; only web addresses get one");
    return;
  }
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  // The context can only be set at construction. The view takes its own reference, so the context
  // lives on with it after this method returns.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr));
  draw_without_compositing(view);

  // Not an application window: GtkApplication does not count it, which is why it cannot keep the
  // loop running. The address serves as its title until the page supplies a non-empty one.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), uri);
  gtk_window_set_default_size(GTK_WINDOW(window), config_.window.width, config_.window.height);
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer window) {
                     const char* title = webkit_web_view_get_title(view);
                     if (title && *title) gtk_window_set_title(GTK_WINDOW(window), title);
                   }),
                   window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, uri);
  gtk_widget_show_all(window);
  log::write(log::commands_target, log::Level::Info, std::string("window: opened ") + uri + " in a window of its own");
}

void GtkShell::refuse(const char* uri) const {
  // Without an address or a configured callback, the refusal passes silently.
  if (uri && config_.on_external_link) config_.on_external_link(uri);
}

void GtkShell::on_script_message(WebKitJavascriptResult* result) {
  // Only our own page may call: the view must be showing a trusted origin.
  // (The bridge also checks the token only our injected script carries.)
  if (!is_trusted(webkit_web_view_get_uri(view_))) return;

  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The page has to serialise its message itself; an object or a number posted directly is
  // dropped.
  if (!jsc_value_is_string(value)) return;
  // A copy that is freed when this method returns, so the callback must copy whatever it wants to
  // keep beyond the call.
  GlibPtr<char, g_free> text(jsc_value_to_string(value));
  config_.on_bridge_message(*this, text.get());
}

GtkWindow* GtkShell::window() const { return GTK_WINDOW(window_); }

// The standard application menu: application, File, Edit, View, Window, Help.
void GtkShell::install_menu() {
  using Handler = void (*)(GSimpleAction*, GVariant*, gpointer);
  // Handler(...) turns each captureless lambda into the plain function pointer that GActionEntry
  // needs. The shell reaches them as the user data given when the entries are added.
  const GActionEntry actions[] = {
      {"quit",
       Handler([](GSimpleAction*, GVariant*, gpointer self) { static_cast<GtkShell*>(self)->exit(0); }),
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"about",
       Handler([](GSimpleAction*, GVariant*, gpointer self) {
         // The name and value pairs end with null. The temporary strings live until the call
         // returns, which is long enough.
         gtk_show_about_dialog(static_cast<GtkShell*>(self)->window(), "program-name",
                               std::string(app_info::product_name).c_str(), "version",
                               std::string(app_info::version).c_str(), nullptr);
       }),
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"close",
       Handler(
           [](GSimpleAction*, GVariant*, gpointer self) { gtk_window_close(static_cast<GtkShell*>(self)->window()); }),
       nullptr,
       nullptr,
       nullptr,
       {}},
      // Editing goes to the webview, so the page's text fields work with the menu too.
      {"edit",
       Handler([](GSimpleAction*, GVariant* command, gpointer self) {
         // The parameter comes from the part of the action name after "::": "app.edit::Cut"
         // arrives here as "Cut", which is WebKit's name for the command. The action is declared
         // with type "s", so the parameter is a string.
         webkit_web_view_execute_editing_command(static_cast<GtkShell*>(self)->view_,
                                                 g_variant_get_string(command, nullptr));
       }),
       "s",
       nullptr,
       nullptr,
       {}},
      {"fullscreen",
       Handler([](GSimpleAction*, GVariant*, gpointer self) {
         GtkWindow* window = static_cast<GtkShell*>(self)->window();
         // Null until the window is realized, in which case full screen is requested. GTK 3 has no
         // query for this state, so it is read from GDK.
         GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
         if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN))
           gtk_window_unfullscreen(window);
         else
           gtk_window_fullscreen(window);
       }),
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"minimize",
       Handler([](GSimpleAction*, GVariant*, gpointer self) {
         gtk_window_iconify(static_cast<GtkShell*>(self)->window());
       }),
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"zoom",
       Handler([](GSimpleAction*, GVariant*, gpointer self) {
         GtkWindow* window = static_cast<GtkShell*>(self)->window();
         if (gtk_window_is_maximized(window))
           gtk_window_unmaximize(window);
         else
           gtk_window_maximize(window);
       }),
       nullptr,
       nullptr,
       nullptr,
       {}},
  };
  // Actions of the application get the prefix "app.", so "quit" is what the menu items call
  // "app.quit".
  g_action_map_add_action_entries(G_ACTION_MAP(app_.get()), actions, G_N_ELEMENTS(actions), this);

  // One menu entry. Entries of the same menu must stand next to each other, because a change of
  // menu name is what starts a new submenu.
  struct Item {
    const char* menu;
    const char* label;
    const char* action;
    const char* accelerator;
  };
  // Named variables because the items keep pointers into these strings until the menu is built.
  const std::string about = "About " + std::string(app_info::product_name);
  const std::string quit = "Quit " + std::string(app_info::product_name);
  const Item items[] = {
      {app_info::product_name.data(), about.c_str(), "app.about", nullptr},
      {app_info::product_name.data(), quit.c_str(), "app.quit", "<Primary>q"},
      {"File", "Close Window", "app.close", "<Primary>w"},
      {"Edit", "Undo", "app.edit::Undo", "<Primary>z"},
      {"Edit", "Redo", "app.edit::Redo", "<Primary><Shift>z"},
      {"Edit", "Cut", "app.edit::Cut", "<Primary>x"},
      {"Edit", "Copy", "app.edit::Copy", "<Primary>c"},
      {"Edit", "Paste", "app.edit::Paste", "<Primary>v"},
      {"Edit", "Select All", "app.edit::SelectAll", "<Primary>a"},
      {"View", "Toggle Full Screen", "app.fullscreen", "F11"},
      {"Window", "Minimize", "app.minimize", "<Primary>m"},
      {"Window", "Zoom", "app.zoom", nullptr},
      {"Help", about.c_str(), "app.about", nullptr},
  };

  GObjectPtr<GMenu> bar(g_menu_new());
  GObjectPtr<GMenu> current;
  const char* current_name = nullptr;
  for (const Item& item : items) {
    // When the name changes, the finished menu goes to the bar and a new one starts: reaching
    // "File" appends the application menu with its two entries. Names are compared as text, not as
    // pointers.
    if (!current_name || !g_str_equal(current_name, item.menu)) {
      if (current) g_menu_append_submenu(bar.get(), current_name, G_MENU_MODEL(current.get()));
      current.reset(g_menu_new());
      current_name = item.menu;
    }
    // GMenu splits a detailed name itself: "app.edit::Undo" becomes the action "app.edit" with the
    // target "Undo".
    g_menu_append(current.get(), item.label, item.action);
    if (item.accelerator) {
      // Keyed by the detailed action name, so Undo and Redo keep separate shortcuts although they
      // share one action. The list must end with null.
      const char* accelerators[] = {item.accelerator, nullptr};
      gtk_application_set_accels_for_action(app_.get(), item.action, accelerators);
    }
  }
  // The loop appends a menu only when the next one begins, so the last one, Help, is added here.
  g_menu_append_submenu(bar.get(), current_name, G_MENU_MODEL(current.get()));
  gtk_application_set_menubar(app_.get(), G_MENU_MODEL(bar.get()));
}

// Order matters here: context and content manager come first because the view takes them only at
// construction, and loading comes after the handlers are connected. The view holds its own
// references, so the two local pointers may let go on return.
void GtkShell::create_window() {
  GObjectPtr<WebKitWebContext> context(create_web_context());
  GObjectPtr<WebKitUserContentManager> content(create_content_manager());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                       content.get(), "is-controlled-by-automation", config_.automation, nullptr));
  draw_without_compositing(view_);
  // Connected before loading, so the start address goes through the same policy: its origin must
  // be among the trusted ones, or the window would refuse its own page.
  keep_to_the_page();

  window_ = gtk_application_window_new(app_.get());
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
  gtk_window_set_title(window(), config_.window.title.c_str());
  gtk_window_set_default_size(window(), config_.window.width, config_.window.height);
  gtk_widget_set_name(window_, config_.window.label.c_str());
  set_icon();
  // Answers that arrive while the loop winds down find no view to talk to.
  g_signal_connect(window_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<GtkShell*>(self)->view_ = nullptr; }), this);
  // The page (or an automation session) asking to close ends the window, and with it the app.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     // Destroying the window runs the handler above, which clears view_. The
                     // application then has no window left, and its loop ends.
                     gtk_widget_destroy(GTK_WIDGET(static_cast<GtkShell*>(self)->window()));
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, config_.start_url.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(window());
}

void GtkShell::set_icon() {
  const std::string& png = config_.window.icon_png;
  if (png.empty()) return;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // Closing tells the loader that the data is complete, and it fails on a truncated image. Data
  // that cannot be decoded leaves the window without this icon and is not an error.
  if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    // The loader owns the pixbuf; the window takes its own reference before the loader goes.
    gtk_window_set_icon(window(), gdk_pixbuf_loader_get_pixbuf(loader.get()));
  }
}

int GtkShell::run() {
  // The system decides placement and appearance; a display must exist though.
  if (!gtk_init_check(nullptr, nullptr)) panic("error while running application: cannot open a display");

  // Set before a window exists, because GTK takes the window class from the program name.
  g_set_prgname(app_info::identifier.data());
  g_set_application_name(app_info::product_name.data());
  // NON_UNIQUE: every launch runs on its own, as the self-update relies on.
  app_.reset(gtk_application_new(app_info::identifier.data(), G_APPLICATION_NON_UNIQUE));
  // GApplication emits startup before activate, so the menu bar is in place when the window is
  // created.
  g_signal_connect(app_.get(), "startup",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->install_menu(); }),
                   this);
  g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->create_window();
                     // Called once the window and view exist, so the callback may already post
                     // tasks. The page may still be loading.
                     if (shell->config_.on_ready) shell->config_.on_ready(*shell);
                   }),
                   this);
  // No arguments are passed, so GApplication does not interpret the command line. The call blocks
  // until the last application window is gone or exit() quits the loop.
  const int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
  return exit_status_.value_or(status);
}

}  // namespace

int run_shell(const ShellConfig& config) {
  // Workers may still post to the shell while the process ends, so it is never destroyed.
  auto* shell = new GtkShell(config);
  return shell->run();
}

}  // namespace ta::shell
