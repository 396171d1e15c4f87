#pragma once
// The process-wide asynchronous runtime: one io_context served by a pool of worker threads, where every
// background task and every slow command runs as a coroutine, and a separate pool for blocking work
// (files, cryptography, the key vault).
#include <functional>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace vorn {

// Created on first use; lives until the process ends (its threads until shutdown_runtime()).
boost::asio::io_context& runtime();
boost::asio::thread_pool& blocking_pool();

// Stops both pools and joins their threads; pending tasks are dropped and nothing runs afterwards. Safe to
// call more than once.
void shutdown_runtime();

}  // namespace vorn
