// Group-committing single writer.
#include "store/writer.hpp"

#include <vector>

namespace quillo::server {
namespace {
// A bound on one transaction keeps any single commit short when the queue is long.
constexpr std::size_t kMaxBatch = 512;
}  // namespace

Writer::Writer(const std::string& path, const std::function<void(Db&)>& init)
    : db_(std::make_unique<Db>(path)) {
  if (init) init(*db_);
  thread_ = std::thread([this] { run(); });
}

Writer::~Writer() {
  stop();
}

void Writer::submit(Job job, Done done) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      queue_.push_back({std::move(job), std::move(done)});
      cv_.notify_one();
      return;
    }
  }
  done(std::make_exception_ptr(std::runtime_error("the server is shutting down")));
}

void Writer::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  if (db_) {
    try {
      db_->exec("PRAGMA wal_checkpoint(TRUNCATE);");
    } catch (const std::exception&) {
      // A checkpoint is an optimisation; the WAL is replayed on the next open anyway.
    }
    db_.reset();
  }
}

void Writer::run() {
  std::vector<Item> batch;
  std::vector<std::exception_ptr> results;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    results.assign(batch.size(), nullptr);
    std::exception_ptr commit_error;
    try {
      db_->prepare("BEGIN IMMEDIATE").step();
      for (std::size_t i = 0; i < batch.size(); ++i) {
        // Prepared once and cached: a savepoint per job is the price of rolling back one job alone.
        db_->prepare("SAVEPOINT job").step();
        try {
          batch[i].job(*db_);
          db_->prepare("RELEASE job").step();
        } catch (...) {
          results[i] = std::current_exception();
          db_->prepare("ROLLBACK TO job").step();
          db_->prepare("RELEASE job").step();
        }
      }
      db_->prepare("COMMIT").step();
    } catch (...) {
      commit_error = std::current_exception();
      try {
        db_->exec("ROLLBACK");
      } catch (...) {
        // Nothing more to undo: the transaction is already gone.
      }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      try {
        batch[i].done(commit_error ? commit_error : results[i]);
      } catch (...) {
        // A completion must not take the writer down.
      }
    }
    batch.clear();
  }
}

}  // namespace quillo::server
