// Unit tests of the shell's rules that need no window: the application context, the icon, the app protocol's
// answers from a real generated table, and the context-creation thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app_context.hpp"
#include "app_icon.hpp"
#include "app_protocol.hpp"
#include "context_thread.hpp"

namespace quillo {
namespace {

// Reads a fixture from the directory compiled in as QUILLO_SHELL_FIXTURE_DIR. A missing file
// yields an empty string rather than an error.
std::string fixture_file(const std::string& name) {
  std::ifstream in(std::string(QUILLO_SHELL_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The switch is cleared first so that a failing-context test run earlier cannot leave the build
// failing here.
TEST(AppContext, HoldsTheIdentityWindowSettingsAndPermissions) {
  unsetenv("QUILLO_TEST_FAIL_CONTEXT");
  const AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.identity.product_name, "quillo-gestion");
  EXPECT_EQ(ctx.identity.version, "0.1.0");
  EXPECT_EQ(ctx.identity.identifier, "com.quillo.gestion");

  const host::WindowSettings& w = ctx.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quillo Gestion");
  EXPECT_EQ(w.url, "app://localhost/index.html");
  EXPECT_EQ(w.inner_width, 1200);
  EXPECT_EQ(w.inner_height, 850);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.shadow);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);
  EXPECT_FALSE(w.maximized);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_TRUE(w.drag_drop);

  EXPECT_EQ(ctx.permissions.window_actions,
            (std::vector<std::string>{"close", "minimize", "maximize", "toggle_maximize", "start_dragging"}));
  EXPECT_EQ(ctx.permissions.commands, std::vector<std::string>{"print_pdf"});
  EXPECT_EQ(ctx.bridge_origins(), std::vector<std::string>{"app://localhost"});
  EXPECT_FALSE(ctx.dev.enabled);
  EXPECT_EQ(ctx.dev.url, "http://127.0.0.1:9002/");
  // A 32 by 32 RGBA icon takes 32 * 32 * 4 = 4096 bytes.
  EXPECT_EQ(ctx.default_icon.width, 32);
  EXPECT_EQ(ctx.default_icon.height, 32);
  EXPECT_EQ(ctx.default_icon.rgba.size(), 4096u);
  // The context refers to the embedded asset bundle itself, compared by address.
  EXPECT_EQ(ctx.assets, &bundle::embedded_assets());
}

// Names are matched exactly, so case, a trailing space or an empty name all fail. Each name is
// granted by at most one of the two lists.
TEST(Permissions, GrantOnlyTheirOwnNames) {
  unsetenv("QUILLO_TEST_FAIL_CONTEXT");
  const Permissions p = build_app_context().permissions;
  struct Case {
    const char* name;
    bool window_action;
    bool command;
  };
  const Case cases[] = {
      {"close", true, false},
      {"minimize", true, false},
      {"maximize", true, false},
      {"toggle_maximize", true, false},
      {"start_dragging", true, false},
      {"print_pdf", false, true},
      {"destroy", false, false},
      {"exit", false, false},
      {"set_title", false, false},
      {"Close", false, false},
      {"", false, false},
      {"print_pdf ", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.allows_window_action(c.name), c.window_action) << c.name;
    EXPECT_EQ(p.allows_command(c.name), c.command) << c.name;
  }
}

// With QUILLO_TEST_FAIL_CONTEXT set, build_app_context throws. EXPECT_THROW does not abort the
// test, so the unset below still runs and later tests are unaffected.
TEST(AppContext, TheTestSwitchMakesItsBuildFail) {
  setenv("QUILLO_TEST_FAIL_CONTEXT", "1", 1);
  EXPECT_THROW(build_app_context(), std::exception);
  unsetenv("QUILLO_TEST_FAIL_CONTEXT");
}

TEST(AppIcon, IsARoundedSquareWithAWhiteLetter) {
  const IconPixels& icon = app_icon();
  ASSERT_EQ(icon.size(), 4096u);
  // Pixel (x, y) starts at byte (y * kIconSize + x) * 4, and byte 3 is alpha.
  auto px = [&](int x, int y) { return &icon[static_cast<std::size_t>(y * kIconSize + x) * 4]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
  EXPECT_EQ(px(16, 2)[3], 255);  // top edge, inside the square
  const std::uint8_t* green = px(3, 16);
  EXPECT_EQ(green[3], 255);
  EXPECT_GT(green[1], green[0]);
  const std::uint8_t* letter = px(8, 15);  // left side of the ring
  EXPECT_EQ(letter[0], 255);
  EXPECT_EQ(letter[1], 255);
  EXPECT_EQ(letter[2], 255);
  EXPECT_LT(px(15, 15)[0], 100);  // the ring's hole shows the background
  // app_icon hands back the same buffer on every call.
  EXPECT_EQ(&app_icon(), &icon);  // drawn once
}

// A query string and fragment are ignored. "/" and a directory path serve that directory's
// index.html, and an unknown path like "/clients" falls back to the root index.html. Each answer
// carries exactly two headers: the content type first, then an allow-origin header echoing the
// origin passed in.
TEST(AppProtocol, AnswersFromTheTableWithTheTwoHeaders) {
  const std::string index = fixture_file("index.html");
  const std::string article = fixture_file("stock/new/index.html");
  const std::string bonjour = fixture_file("bonjour.txt");
  struct Case {
    const char* target;
    const char* type;
    const std::string& body;
  };
  const Case cases[] = {
      {"/", "text/html", index},
      {"/index.html", "text/html", index},
      {"/stock/new", "text/html", article},
      {"/stock/new/?onglet=1#haut", "text/html", article},
      {"/clients", "text/html", index},
      {"/bonjour.txt", "text/plain", bonjour},
      {"/bonjour.txt?v=2", "text/plain", bonjour},
  };
  for (const Case& c : cases) {
    host::SchemeResponse r = serve_app_request(bundle::embedded_assets(), c.target, "app://localhost");
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(std::string(r.body), c.body) << c.target;
    ASSERT_NE(r.body_owner, nullptr) << c.target;
    ASSERT_EQ(r.headers.size(), 2u) << c.target;
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.type})) << c.target;
    EXPECT_EQ(r.headers[1],
              (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "app://localhost"}))
        << c.target;
  }
}

// The body is a view into storage kept alive by body_owner. The copy of the owner held here must
// keep those bytes valid after r is overwritten.
TEST(AppProtocol, TheBodyLivesAsLongAsItsOwner) {
  host::SchemeResponse r = serve_app_request(bundle::embedded_assets(), "/bonjour.txt", "app://localhost");
  const std::string_view body = r.body;
  std::shared_ptr<const void> owner = r.body_owner;
  r = serve_app_request(bundle::embedded_assets(), "/", "app://localhost");  // the first answer is dropped
  EXPECT_EQ(std::string(body), fixture_file("bonjour.txt"));
}

// run_on_thread runs the work on a new thread with the given name and stack size. 8388608 bytes is
// 8 * 1024 * 1024, which is 8 MiB. The stack is checked with GE because the system may round the
// size up.
TEST(ContextThread, RunsTheWorkOnANamedThreadWithAn8MiBStack) {
  std::size_t stack = 0;
  char name[16] = {};
  std::exception_ptr failure;
  const ThreadOutcome outcome = run_on_thread(
      "app-context", kContextThreadStack,
      [&] {
        pthread_attr_t attr;
        // An ASSERT inside the lambda only returns from the lambda, so its failure shows up in the
        // checks after the call.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
      },
      failure);
  EXPECT_EQ(outcome, ThreadOutcome::Finished);
  EXPECT_EQ(kContextThreadStack, 8388608u);
  EXPECT_GE(stack, kContextThreadStack);
  EXPECT_STREQ(name, "app-context");
}

// An exception thrown by the work is caught on that thread, stored in failure and reported as
// Failed, so the caller can rethrow it with its message intact.
TEST(ContextThread, ReportsAFailureOfTheWork) {
  std::exception_ptr failure;
  const ThreadOutcome outcome = run_on_thread(
      "app-context", kContextThreadStack, [] { throw std::runtime_error("raté"); }, failure);
  ASSERT_EQ(outcome, ThreadOutcome::Failed);
  try {
    std::rethrow_exception(failure);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "raté");
  }
}

// When the thread cannot be created, the outcome is NotCreated and the work never runs.
TEST(ContextThread, ReportsAThreadThatCannotBeCreated) {
  std::exception_ptr failure;
  bool ran = false;
  // No system can map a stack of half the address space.
  const ThreadOutcome outcome = run_on_thread(
      "app-context", std::numeric_limits<std::size_t>::max() / 2, [&] { ran = true; }, failure);
  EXPECT_EQ(outcome, ThreadOutcome::NotCreated);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillo
