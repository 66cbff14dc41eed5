// The words reader (a catalogue as a JSON object or array):
//   - every word read is valid UTF-8 of at most 500 characters;
//   - writing the catalogue back as an object, and as an array, and reading
//     that gives the same catalogue.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/json/writer.h"
#include "lib/utf8/utf8.h"
#include "src/words.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/words_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto words = pelko::read_words(text);
  if (!words) return 0;
  for (const auto& key : pelko::kWordsKeys) {
    const std::string& word = ((*words).*key.field).str();
    const auto count = utf8::count_scalar_values(word);
    FUZZ_CHECK(count && *count <= pelko::Text::kMaxChars, word);
  }
  const std::string as_object = json::write(pelko_fuzz::words_object(*words));
  const auto from_object = pelko::read_words(as_object);
  FUZZ_CHECK(from_object.ok(), as_object);
  FUZZ_CHECK(*from_object == *words, as_object);
  const std::string as_array = json::write(pelko_fuzz::words_array(*words));
  const auto from_array = pelko::read_words(as_array);
  FUZZ_CHECK(from_array.ok(), as_array);
  FUZZ_CHECK(*from_array == *words, as_array);
  return 0;
}
