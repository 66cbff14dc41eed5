/*
 * Turns the backend's web-view events into calls to the window's hooks, using each hook's default
 * when it is absent: navigations and closes go ahead, downloads are refused, and the window's
 * title follows the document. An address that does not parse is refused or dropped without asking.
 */
#include "framework/window.h"

namespace framework {

Window::Window(App& app, WindowSpec spec)
    : app_(app), spec_(std::move(spec)), bridge_(app, *this) {}

Window::~Window() = default;

bool Window::on_navigation(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return false;
  return !spec_.hooks.navigation || spec_.hooks.navigation(*this, *parsed);
}

void Window::on_new_window(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (parsed && spec_.hooks.new_window) spec_.hooks.new_window(*this, *parsed);
}

void Window::on_page_load_started() {
  if (spec_.hooks.page_load_started) spec_.hooks.page_load_started(*this);
  // The hook runs first, so it still sees the bridge's documents before end_documents is called.
  bridge_.end_documents();
}

void Window::on_title_changed(const std::string& title) {
  if (spec_.hooks.title_changed) {
    spec_.hooks.title_changed(*this, title);
  } else {
    (void)set_title(title);
  }
}

bool Window::on_download(const DownloadEvent& event) {
  return spec_.hooks.download && spec_.hooks.download(*this, event);
}

bool Window::on_close_requested() {
  return !spec_.hooks.close_requested || spec_.hooks.close_requested(*this);
}

}  // namespace framework
