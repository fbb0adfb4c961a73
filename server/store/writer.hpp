// The single writer. Every change to the database runs as a job on one thread that owns the only writing
// connection. Jobs that arrive while a transaction commits are gathered into the next transaction (group
// commit), so many concurrent creates share one commit; each job still runs under its own savepoint, so a
// failing job (a duplicate id) rolls back alone. A job's completion is called only after its transaction
// committed, which is what lets the HTTP layer acknowledge a create only once it is durable.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/db.hpp"

namespace quillo::server {

class Writer {
 public:
  // Runs inside the group transaction. Throwing rolls back this job's savepoint only.
  using Job = std::function<void(Db&)>;
  // Called on the writer thread after the commit (nullptr) or with the job's or the commit's error.
  using Done = std::function<void(std::exception_ptr)>;

  // `init` runs once on the writer connection before any job (creating tables, for example).
  Writer(const std::string& path, const std::function<void(Db&)>& init);
  ~Writer();  // stop()s

  void submit(Job job, Done done);
  // Finishes every job already submitted, commits, closes the connection. Later submits fail at once.
  void stop();

 private:
  struct Item {
    Job job;
    Done done;
  };
  void run();

  std::unique_ptr<Db> db_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quillo::server
