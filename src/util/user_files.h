#pragma once
// Calls on the user's own files and folders (a download's destination and the part files beside it) run
// here, not on the blocking pool: such a folder may sit on a network mount whose server is gone, where a call
// never returns. Every job gets a thread of its own for as long as it runs (the threads grow in number
// whenever none is free, and end after a while without work), so a call that never returns holds only its
// own thread, never one that other work, such as the strand of the page's inline commands, waits for.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/asio_fwd.h"

namespace vorn {

// A callable that may hold what cannot be copied.
class FileJob {
 public:
  FileJob() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FileJob>>>
  FileJob(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
  explicit operator bool() const { return impl_ != nullptr; }
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : f(std::move(f)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// Runs `job` on a free thread of the user-files threads; never waits.
void post_user_files(FileJob job);

// Every call on one of the user's folders, or on a file in it, goes through this first. Only tests set it:
// they stand a folder that never answers in for a network mount whose server is gone.
using FolderProbe = std::function<void(const std::string& folder)>;
void set_folder_probe(FolderProbe probe);
void probe_folder(const std::string& folder);

// Jobs that run one after the other, in the order they were posted, on the user-files threads.
class FileLane : public std::enable_shared_from_this<FileLane> {
 public:
  static std::shared_ptr<FileLane> make();
  void post(FileJob job);

 private:
  FileLane() = default;
  void drain();
  std::mutex mu_;
  std::deque<FileJob> jobs_;
  bool running_ = false;
};

namespace detail {

// Hands `f` to `post` and resumes the awaiting coroutine, on its own executor, with f's value (or exception).
template <class Post, class F>
Task<std::invoke_result_t<F&>> await_file_job(Post post, F f) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto init = [&post, &f](auto handler) {
    auto work =
        asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    post(FileJob([handler = std::move(handler), work = std::move(work), f = std::move(f)]() mutable {
      std::optional<Value> value;
      std::exception_ptr error;
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          value.emplace();
        } else {
          value.emplace(f());
        }
      } catch (...) {
        error = std::current_exception();
      }
      asio::post(work, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    }));
  };
  auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                             void(std::exception_ptr, std::optional<Value>)>(
      std::move(init), asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace detail

// Runs `f` on the user-files threads and gives its value back to the awaiting coroutine.
template <class F>
Task<std::invoke_result_t<F&>> on_user_files(F f) {
  return detail::await_file_job([](FileJob job) { post_user_files(std::move(job)); }, std::move(f));
}

// The same, after every job posted to `lane` before it.
template <class F>
Task<std::invoke_result_t<F&>> on_lane(std::shared_ptr<FileLane> lane, F f) {
  return detail::await_file_job([lane = std::move(lane)](FileJob job) { lane->post(std::move(job)); },
                                std::move(f));
}

}  // namespace vorn
