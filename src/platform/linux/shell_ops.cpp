// The shell's own operations that pages may use: the open and save dialogs, keeping the calling window on
// top, and opening an address in the system browser.
#include <nlohmann/json.hpp>

#include "platform/linux/page_requests.h"
#include "platform/linux/scheme.h"
#include "platform/linux/shell.h"

namespace vorn::platform {

using nlohmann::json;

namespace {

// Gives the file's local path as a JSON string, or JSON null when the file has no local path;
// bytes that are not valid UTF-8 are replaced rather than making the dump throw.
std::string path_text(GFile* file) {
  gchar* path = g_file_get_path(file);
  json j = path ? json(std::string(path)) : json(nullptr);
  g_free(path);
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Carries the page's pending answer from show_dialog to the response handler, which takes
// ownership and deletes it.
struct DialogWait {
  ShellAnswer answer;
  bool multiple;
};

// Every response answers 200: cancel gives "null", a multiple choice gives an array of paths
// (files without a local path are dropped), and a single choice gives a path or null. The dialog's
// creation reference is released before answering.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogWait> wait(static_cast<DialogWait*>(data));
  std::string text = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (wait->multiple) {
      json paths = json::array();
      GSList* files = gtk_file_chooser_get_files(chooser);
      for (GSList* f = files; f; f = f->next) {
        gchar* path = g_file_get_path(G_FILE(f->data));
        if (path) paths.push_back(std::string(path));
        g_free(path);
      }
      g_slist_free_full(files, g_object_unref);
      text = paths.dump(-1, ' ', false, json::error_handler_t::replace);
    } else if (GFile* file = gtk_file_chooser_get_file(chooser)) {
      text = path_text(file);
      g_object_unref(file);
    }
  }
  g_object_unref(dialog);
  wait->answer(200, std::move(text));
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The answer is not sent here but kept until the dialog's response arrives, so the caller returns
// at once while the modal dialog stays open.
void show_dialog(GtkFileChooserNative* dialog, bool multiple, ShellAnswer answer) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* wait = new DialogWait{std::move(answer), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), wait);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open_dialog(const OpenDialogRequest& r, GtkWindow* parent, ShellAnswer answer) {
  auto action = r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // No title or button labels are given, so the dialog uses its defaults.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), r.multiple);
  // Name patterns would hide the folders themselves.
  if (!r.directory) add_filters(GTK_FILE_CHOOSER(dialog), r.filters);
  show_dialog(dialog, r.multiple, std::move(answer));
}

void save_dialog(const SaveDialogRequest& r, GtkWindow* parent, ShellAnswer answer) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // An existing absolute folder only sets where the dialog starts. Anything else is split:
  // "/tmp/a.txt" starts in /tmp with the name a.txt, while "notes/a.txt" or "a.txt" give a
  // relative folder ("notes" or "."), so only the name a.txt is set.
  if (r.default_path) {
    const std::string& p = *r.default_path;
    if (g_path_is_absolute(p.c_str()) && g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      gchar* dir = g_path_get_dirname(p.c_str());
      gchar* name = g_path_get_basename(p.c_str());
      if (g_path_is_absolute(dir)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(dir);
      g_free(name);
    }
  }
  add_filters(chooser, r.filters);
  show_dialog(dialog, false, std::move(answer));
}

// Wraps an error text as a JSON string, the body of every 400 and 404 answer.
std::string message(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Arguments that fail to read answer 400 with the reader's reason, and unknown ops answer 404. The
// dialog ops answer later from the dialog's response; the others answer before returning.
void run_shell_op(GtkShell& shell, const std::string& op, const json& args, GtkWindow* parent,
                  ShellAnswer answer) {
  if (op == "dialog_open") {
    auto r = read_open_dialog(args);
    if (!r) return answer(400, message(r.error()));
    return open_dialog(*r, parent, std::move(answer));
  }
  if (op == "dialog_save") {
    auto r = read_save_dialog(args);
    if (!r) return answer(400, message(r.error()));
    return save_dialog(*r, parent, std::move(answer));
  }
  if (op == "set_always_on_top") {
    auto r = read_always_on_top(args);
    if (!r) return answer(400, message(r.error()));
    // Without a calling window nothing changes, yet the answer is still 200.
    if (parent) gtk_window_set_keep_above(parent, *r);
    return answer(200, "null");
  }
  if (op == "open_url") {
    auto r = read_open_url(args);
    if (!r) return answer(400, message(r.error()));
    auto opened = shell.open_url(*r);
    if (!opened) return answer(400, message(opened.error()));
    return answer(200, "null");
  }
  answer(404, message("opération inconnue"));
}

}  // namespace vorn::platform
