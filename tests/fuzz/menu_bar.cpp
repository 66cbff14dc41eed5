// The menu-bar message reader (set_menu_bar_state's payload) and what the
// status item shows for what it read:
//   - writing the message back to JSON and reading that gives the same message;
//   - at moments around the event, the title, the tooltip and the menu are
//     made without fault, the menu's item ids are unique, and a shortened
//     event title is at most 20 wide and begins the title it shortens.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "lib/json/writer.h"
#include "lib/utf8/utf8.h"
#include "src/menu_bar.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/words_json.h"

namespace {

void check_shortened(std::string_view title) {
  const std::string shortened = pelko::shorten_title(title);
  FUZZ_CHECK(utf8::is_valid(shortened), shortened);
  FUZZ_CHECK(pelko::display_width(shortened) <= 20 || shortened == title, shortened);
  if (shortened == title) return;
  constexpr std::string_view kEllipsis = "\u2026";
  FUZZ_CHECK(shortened.ends_with(kEllipsis), shortened);
  FUZZ_CHECK(
      title.starts_with(std::string_view(shortened).substr(0, shortened.size() - kEllipsis.size())),
      shortened);
}

void check_shown(const pelko::MenuBar& bar, int64_t now) {
  const std::string title = bar.title(now);
  const std::string label = bar.label(now);
  FUZZ_CHECK(utf8::is_valid(title) && utf8::is_valid(label), title);
  std::set<std::string> ids;
  for (const auto& entry : pelko::menu_entries(bar.rows(now))) {
    if (const auto* item = std::get_if<pelko::MenuItem>(&entry)) {
      FUZZ_CHECK(ids.insert(item->id).second, "menu id twice: " + item->id);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = pelko::read_payload(text);
  if (!message) return 0;
  const std::string written = json::write(pelko_fuzz::payload_object(*message));
  const auto again = pelko::read_payload(written);
  FUZZ_CHECK(again.ok(), written);
  FUZZ_CHECK(*again == *message, written);

  pelko::MenuBar bar = pelko::MenuBar::initial();
  bar.receive(*message);
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  std::set<int64_t> moments = {kMin, -1, 0, 1, kMax};
  if (const auto* next = std::get_if<pelko::payload::Next>(&*message)) {
    const pelko::NextEvent& e = next->event;
    check_shortened(e.title.str());
    for (int64_t at : {e.starts_at, e.ends_at, e.today_ends_at}) {
      for (int64_t step : {int64_t{-7'200'001}, int64_t{-60'000}, int64_t{-1}, int64_t{0},
                           int64_t{1}, int64_t{60'000}}) {
        int64_t moment = 0;
        if (!__builtin_add_overflow(at, step, &moment)) moments.insert(moment);
      }
    }
  }
  for (int64_t now : moments)
    check_shown(bar, now);
  return 0;
}
