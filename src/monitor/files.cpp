/*
 * Reads whole history files under a 64 MiB ceiling and splits one JSON array or object into the
 * raw text of each element, so that a loader can read each entry alone and count those that fail.
 * for_each_stored_element chains read_history_file and array_elements and reports into a LoadNote,
 * while replace_file hands writes to write_atomic in the file's own folder.
 */
#include "monitor/files.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "store/data_dir.h"
#include "util/json_read.h"

namespace vorn {

Result<void> replace_file(const std::filesystem::path& path, std::string_view text) {
  // The file's own folder is passed as the directory, so write_atomic gets only the bare file
  // name.
  return write_atomic(path.parent_path(), path.filename().string(), text);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // 64u << 20 is 67,108,864 bytes; a size error, such as a missing file, gives nothing just as an
  // oversized file does.
  if (ec || size > (64u << 20)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() marks a read that broke off midway; reaching the end of the file alone does not set it.
  if (in.bad()) return std::nullopt;
  return text;
}

Result<std::optional<std::string>> read_history_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // Tested before ec so that a missing file always ends as an empty optional and never as a
  // failure.
  if (status.type() == std::filesystem::file_type::not_found) return std::optional<std::string>();
  if (ec) return fail(ec.message());
  // Directories and other entries that are not regular files are refused before their size is
  // asked.
  if (!std::filesystem::is_regular_file(status)) return fail("ce n'est pas un fichier");
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(ec.message());
  if (size > (64u << 20)) return fail("fichier trop volumineux (plus de 64 Mio)");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("ouverture impossible");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("lecture interrompue");
  return std::optional<std::string>(std::move(text));
}

// Each element's text is the span between the reader's offset before and after skip, so the views
// point into `text` and are valid only while it is.
Result<std::vector<std::string_view>> array_elements(std::string_view text) {
  std::vector<std::string_view> out;
  auto r = read_json_text(text, [&](JsonIn& in) {
    read_seq(in, [&] {
      std::size_t start = in.offset();
      in.skip();
      out.push_back(text.substr(start, in.offset() - start));
    });
  });
  if (!r) return std::move(r).take_error();
  return out;
}

// Keys are copied out while values stay views into `text`; a key repeated in the object gives two
// entries, left to the caller.
Result<std::vector<std::pair<std::string, std::string_view>>> object_members(std::string_view text) {
  std::vector<std::pair<std::string, std::string_view>> out;
  auto r = read_json_text(text, [&](JsonIn& in) {
    read_map(in, [&](std::string key) {
      std::size_t start = in.offset();
      in.skip();
      out.emplace_back(std::move(key), text.substr(start, in.offset() - start));
    });
  });
  if (!r) return std::move(r).take_error();
  return out;
}

void for_each_stored_element(const std::filesystem::path& path, LoadNote& note,
                             const std::function<bool(std::string_view element)>& take) {
  auto text = read_history_file(path);
  if (!text) {
    note.unreadable = text.error();
    return;
  }
  // A file that does not exist leaves the note as it was.
  if (!*text) return;
  auto elements = array_elements(**text);
  if (!elements) {
    note.unreadable = elements.error();
    return;
  }
  // A false from `take` is counted but does not stop the walk, so the later elements are still
  // offered.
  for (std::string_view element : *elements)
    if (!take(element)) ++note.skipped;
}

}  // namespace vorn
