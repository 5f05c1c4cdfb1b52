/*
 * Builds the fixed application context from compile-time constants, and compilation stops if the
 * build does not define the version macro. generate_context fills in the names, the main window,
 * the updater settings and the package details. It parses the version text into a SemVer and fails
 * if that text is malformed, then attaches the expanded command permissions and a pointer to the
 * icon. make_icon computes the icon pixels at compile time, and the permission map is expanded
 * from a table of shell groups and their operations.
 */
#include "app/context.h"

#include "updater/version.h"

#ifndef VANTREL_VERSION
#error "VANTREL_VERSION must name the package version"
#endif

namespace app {
namespace {

// The pixels of the default icon: a dark square with rounded corners holding a
// grey disc with a light highlight. Each pixel is sampled 4 x 4 times so that
// the edges are soft.
constexpr IconPixels make_icon() {
  IconPixels px{};
  // With 4 samples per axis, each coverage count runs from 0 to 16, so alpha and colour blends
  // move in sixteenths.
  constexpr int S = 4;  // samples per axis
  for (int y = 0; y < ICON_SIZE; ++y) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      int square = 0, disc = 0, light = 0;
      for (int sy = 0; sy < S; ++sy) {
        for (int sx = 0; sx < S; ++sx) {
          // Sample position in units of 1/(2S) pixel, so that centres are exact.
          int ux = x * 2 * S + 2 * sx + 1;
          int uy = y * 2 * S + 2 * sy + 1;
          const int full = ICON_SIZE * 2 * S;
          const int r = 3 * 2 * S;  // corner radius: 3 px
          // Clamping the sample into the inner rectangle and measuring the distance back gives a
          // rounded square. Sample (1,1) lies 23·√2 ≈ 32.5 units from the corner centre (24,24),
          // beyond r = 24, so it is outside; (1,64) is only 23 units off, so it is inside.
          int cx = ux < r ? r : (ux > full - r ? full - r : ux);
          int cy = uy < r ? r : (uy > full - r ? full - r : uy);
          if ((ux - cx) * (ux - cx) + (uy - cy) * (uy - cy) <= r * r) ++square;
          const int mid = full / 2;
          const int dr = 5 * 2 * S;  // disc radius: 5 px
          if ((ux - mid) * (ux - mid) + (uy - mid) * (uy - mid) <= dr * dr) ++disc;
          const int hx = mid - 2 * 2 * S, hy = mid - 2 * 2 * S, hr = 3 * S;  // 1.5 px
          if ((ux - hx) * (ux - hx) + (uy - hy) * (uy - hy) <= hr * hr) ++light;
        }
      }
      const int n = S * S;
      // Background #17191e, disc #8b9099, highlight #e8eaee; the disc and the
      // highlight lie inside the square, so only the square sets alpha.
      int rc = 0x17, gc = 0x19, bc = 0x1e;
      // Each channel moves from the background towards the disc colour by the covered fraction,
      // then towards the highlight, with truncating division. For a half-covered pixel (disc = 8),
      // red is 23 + (139 − 23)·8/16 = 81.
      rc += (0x8b - rc) * disc / n;
      gc += (0x90 - gc) * disc / n;
      bc += (0x99 - bc) * disc / n;
      rc += (0xe8 - rc) * light / n;
      gc += (0xea - gc) * light / n;
      bc += (0xee - bc) * light / n;
      // Pixels are stored row by row, four bytes each in R, G, B, A order, so pixel (x, y) starts
      // at byte (y·16 + x)·4.
      auto* p = &px[static_cast<std::size_t>((y * ICON_SIZE + x) * 4)];
      p[0] = static_cast<std::uint8_t>(rc);
      p[1] = static_cast<std::uint8_t>(gc);
      p[2] = static_cast<std::uint8_t>(bc);
      // Full coverage (16 of 16 samples) gives alpha 255, and 8 samples give 255·8/16 = 127.
      p[3] = static_cast<std::uint8_t>(255 * square / n);
    }
  }
  return px;
}

constexpr IconPixels ICON = make_icon();

struct Group {
  std::string_view name;
  std::vector<std::string_view> operations;
};

// The default sets of the shell's core groups and of start at login.
std::vector<Group> granted_groups() {
  return {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "shell_version", "version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      // The window group's default set, plus close, which it does not hold.
      {"window",
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
}

WindowSettings main_window() {
  WindowSettings w;
  w.label = std::string(MAIN_WINDOW_LABEL);
  w.url = std::string(MAIN_PAGE);
  w.title = std::string(PRODUCT_NAME);
  w.width = 420;
  w.height = 560;
  return w;
}

base::OrderedJson plugin_settings() {
  base::OrderedJson plugins = base::OrderedJson::object();
  plugins["updater"] = updater_plugin_settings();
  return plugins;
}

}  // namespace

// Only the pre-release and build identifier lists are joined with dots, so ["beta","2"] becomes
// "beta.2". Errors from parse_version are returned unchanged.
base::Result<SemVer> parse_semver(std::string_view text) {
  auto v = updater::parse_version(text);
  if (!v) return base::error(v.error());
  auto joined = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ".") + p;
    return out;
  };
  return SemVer{v->major, v->minor, v->patch, joined(v->pre), joined(v->build)};
}

CommandPermissions command_permissions() {
  CommandPermissions p;
  CommandGrant grant;
  grant.local = true;
  // Every operation gets this same single grant: the program's own pages, in the window labelled
  // main or any window matching "ask-*".
  grant.window_patterns = {"ask-*", "main"};
  for (const auto& group : granted_groups()) {
    for (auto op : group.operations) {
      // For example, group "tray" with operation "set_icon" becomes "plugin:tray|set_icon". denied
      // stays empty and own_command_check stays false.
      std::string name = "plugin:" + std::string(group.name) + "|" + std::string(op);
      p.allowed[name].push_back(grant);
    }
  }
  return p;
}

const IconPixels& default_window_icon() { return ICON; }

base::Result<AppContext> generate_context() {
  AppContext ctx;
  ctx.product_name = std::string(PRODUCT_NAME);
  ctx.version = VANTREL_VERSION;
  ctx.identifier = std::string(APP_IDENTIFIER);
  ctx.windows = {main_window()};
  ctx.plugins = plugin_settings();
  // If the parser rejects the built-in version text, the whole context fails instead of producing
  // a package with a zero version.
  auto version = parse_semver(ctx.version);
  if (!version) return base::error(version.error());
  ctx.package = PackageDetails{std::string(PRODUCT_NAME), *version, "",
                               std::string(APP_DESCRIPTION), std::string(PACKAGE_NAME)};
  ctx.permissions = command_permissions();
  // The pointer refers to the static ICON, so it stays valid after the context is returned.
  ctx.default_icon = &ICON;
  return ctx;
}

base::Result<AppContext> context_entry() { return generate_context(); }

}  // namespace app
